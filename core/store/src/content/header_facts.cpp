#include "velmorant/store/content/header_facts.hpp"

#include <array>

#include "velmorant/store/content/mail_text.hpp"

namespace velmorant {

namespace {
bool present(const std::optional<std::string>& v) { return v && !mail_text::trim(*v).empty(); }
}  // namespace

namespace headers {

bool bulk_header(const MessageHeaders& h) { return present(h.list_unsubscribe) || present(h.list_id); }

bool auto_submitted(const MessageHeaders& h) {
  if (h.auto_submitted) {
    const std::string_view v = mail_text::trim(*h.auto_submitted);
    if (!v.empty() && !mail_text::iequals_ascii(v, "no")) return true;
  }
  if (h.precedence) {
    const std::string_view v = mail_text::trim(*h.precedence);
    for (std::string_view word : {"bulk", "list", "junk"}) {
      if (mail_text::iequals_ascii(v, word)) return true;
    }
  }
  return false;
}

std::optional<std::string> list_id(const MessageHeaders& h) {
  if (!h.list_id) return std::nullopt;
  std::string_view v = mail_text::trim(*h.list_id);
  const std::size_t open = v.find('<');
  if (open != std::string_view::npos) {
    const std::size_t close = v.find('>', open + 1);
    if (close != std::string_view::npos) v = v.substr(open + 1, close - open - 1);
  }
  v = mail_text::trim(v);
  if (v.empty()) return std::nullopt;
  return mail_text::lower(v);
}

}  // namespace headers

namespace sender {

bool looks_automated(std::string_view email) {
  constexpr std::array<std::string_view, 5> kStarts = {"noreply", "donotreply", "notification", "mailerdaemon",
                                                       "postmaster"};
  std::string_view local = email.substr(0, email.find('@'));
  std::string kept;
  for (char c : local) {
    if (c != '-' && c != '.' && c != '_') kept += c;
  }
  const std::string lowered = mail_text::lower(kept);
  for (std::string_view start : kStarts) {
    if (lowered.starts_with(start)) return true;
  }
  return false;
}

}  // namespace sender

}  // namespace velmorant
