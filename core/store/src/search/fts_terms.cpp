// Typed terms as FTS5 strings and LIKE patterns.
#include "velmorant/store/search/terms.hpp"

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/search/parse.hpp"

namespace velmorant::search::parse {

std::string fts_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\0') continue;  // FTS5 reads its expression up to the first NUL
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> fts_term(const SearchTerm& term) {
  const std::string text = trim_white_space(term.text);
  if (!has_word_char(text)) return std::nullopt;
  std::string out = fts_string(text);
  if (term.kind == SearchTerm::Kind::Word) out += '*';
  return out;
}

std::vector<std::string> exclusion_terms(const std::vector<SearchTerm>& words, const std::vector<SearchTerm>& subject) {
  std::vector<std::string> out;
  for (const auto* list : {&words, &subject})
    for (const SearchTerm& t : *list)
      if (t.kind == SearchTerm::Kind::Exclude)
        if (auto e = fts_term(t)) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> column_prefix_terms(std::string_view column, std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  bool has_word = false;
  const auto flush = [&] {
    if (has_word) out.push_back("{" + std::string(column) + "} : " + fts_string(piece) + "*");
    piece.clear();
    has_word = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    i += d.len;
    const bool word = is_word_char(d.cp);
    if (word || d.cp == U'@' || d.cp == U'.') {
      utf8::append(piece, d.cp);
      has_word = has_word || word;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string containing_pattern(std::string_view text) {
  std::vector<std::size_t> at;  // where each character starts, then the end
  for (std::size_t i = 0; i < text.size(); i += utf8::decode(text, i).len) at.push_back(i);
  const std::size_t n = at.size();
  at.push_back(text.size());
  const auto three = [&](std::size_t from) { return std::string(text.substr(at[from], at[from + 3] - at[from])); };
  if (n < 6) return "%" + std::string(text) + "%";
  if (n < 9) return "%" + three(0) + "%" + three(n - 3) + "%";
  return "%" + three(0) + "%" + three(n / 2 - 1) + "%" + three(n - 3) + "%";
}

std::string containing_match(std::string_view text) {
  std::vector<std::size_t> at;  // where each character starts, then the end
  for (std::size_t i = 0; i < text.size(); i += utf8::decode(text, i).len) at.push_back(i);
  const std::size_t n = at.size();
  at.push_back(text.size());
  std::vector<std::size_t> starts;
  if (n < 3) return {};
  if (n < 6) {
    for (std::size_t i = 0; i + 3 <= n; ++i) starts.push_back(i);
  } else if (n < 9) {
    starts = {0, n - 3};
  } else {
    starts = {0, n / 2 - 1, n - 3};
  }
  std::string out;
  for (const std::size_t from : starts) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (const char c : text.substr(at[from], at[from + 3] - at[from])) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace velmorant::search::parse
