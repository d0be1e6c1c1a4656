#include "velmorant/store/content/address_list.hpp"

#include <string>

#include "velmorant/store/content/mail_text.hpp"

namespace velmorant::addresses {

std::vector<Address> parse_list(std::string_view text) {
  std::vector<Address> out;
  std::vector<std::string_view> pending;
  bool after_comma = true;
  for (std::string_view word : mail_text::split_words(text)) {
    if (word.find('@') == std::string_view::npos) {
      if (word.starts_with(',')) after_comma = true;
      pending.push_back(word);
      continue;
    }
    const bool ends_with_comma = word.ends_with(',');
    std::string_view email = word;
    while (email.ends_with(',')) email.remove_suffix(1);
    if (pending.empty() && !after_comma && !out.empty() && !out.back().name &&
        mail_text::iequals_ascii(out.back().email, email)) {
      // The address half of an item whose name was the address itself.
      out.back().name = out.back().email;
    } else {
      std::string name;
      for (std::string_view p : pending) {
        if (!name.empty()) name += ' ';
        name += p;
      }
      std::string_view trimmed = name;
      while (trimmed.starts_with(',')) trimmed.remove_prefix(1);
      trimmed = mail_text::trim(trimmed);
      Address a;
      a.email = std::string(email);
      if (!trimmed.empty()) a.name = std::string(trimmed);
      out.push_back(std::move(a));
      pending.clear();
    }
    after_comma = ends_with_comma;
  }
  return out;
}

std::optional<Address> first_address(std::string_view text) {
  std::vector<Address> all = parse_list(text);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace velmorant::addresses
