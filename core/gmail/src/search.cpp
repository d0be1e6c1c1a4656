#include "search.hpp"

#include <unicode/uchar.h>

#include "model.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/search/parse.hpp"

namespace velmorant::gmail {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = utf8::decode(text, i);
    const std::string_view ch = text.substr(i, d.len);
    if (model::trim(ch).empty()) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(ch);
    }
    i += d.len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::optional<std::string> quote_term(std::string_view text, bool phrase) {
  std::string cleaned;
  for (char c : text) {
    if (c != '"' && c != '\\') cleaned.push_back(c);
  }
  const std::string term(model::trim(cleaned));
  bool any_alnum = false;
  bool plain = true;
  for (std::size_t i = 0; i < term.size();) {
    const auto d = utf8::decode(term, i);
    const bool alnum = u_isalnum(static_cast<UChar32>(d.cp)) != 0;
    any_alnum = any_alnum || alnum;
    plain = plain && (alnum || d.cp == '.' || d.cp == '@' || d.cp == '_');
    i += d.len;
  }
  if (term.empty() || !any_alnum) return std::nullopt;
  const bool op = term == "OR" || term == "AND" || term == "AROUND";
  if (phrase || !plain || op) return "\"" + term + "\"";
  return term;
}

std::optional<GmailQuery> write_query(const SearchQuery& q) {
  GmailQuery out;
  std::vector<std::string> pieces;
  bool narrowing = false;
  for (const auto& t : q.words) {
    auto term = quote_term(t.text, t.kind == SearchTerm::Kind::Phrase);
    if (!term) continue;
    if (t.kind == SearchTerm::Kind::Exclude) {
      pieces.push_back("-" + *term);
    } else {
      pieces.push_back(*term);
      narrowing = true;
    }
  }
  for (const auto& t : q.subject) {
    auto term = quote_term(t.text, t.kind == SearchTerm::Kind::Phrase);
    if (!term) continue;
    if (t.kind == SearchTerm::Kind::Exclude) {
      pieces.push_back("-subject:" + *term);
    } else {
      pieces.push_back("subject:" + *term);
      narrowing = true;
    }
  }
  for (const auto& from : q.from) {
    for (const auto& w : split_words(from)) {
      if (auto term = quote_term(w, false)) {
        pieces.push_back("from:" + *term);
        narrowing = true;
      }
    }
  }
  for (const auto& to : q.to) {
    for (const auto& w : split_words(to)) {
      if (auto term = quote_term(w, false)) {
        pieces.push_back("{to:" + *term + " cc:" + *term + " bcc:" + *term + "}");
        narrowing = true;
      }
    }
  }
  if (q.has_attachment || q.file_kind) {
    pieces.push_back("has:attachment");
    narrowing = true;
  }
  if (q.file_kind) {
    // The same extensions the store's own search matches file names by.
    std::string group = "{";
    bool first = true;
    for (auto ext : search::parse::extensions_of(*q.file_kind)) {
      group += (first ? "" : " ") + std::string("filename:") + std::string(ext);
      first = false;
    }
    pieces.push_back(group + "}");
    out.unapplied.push_back(search_filter::kFileKind);
  }
  if (q.dates) {
    if (q.dates->start) {
      pieces.push_back("after:" + std::to_string(floor_div(*q.dates->start, 1000) - 1));
      narrowing = true;
    }
    if (q.dates->end) {
      pieces.push_back("before:" + std::to_string(floor_div(*q.dates->end, 1000) + 1));
      narrowing = true;
    }
  }
  if (q.folder) {
    const ContainerRole* role = std::get_if<ContainerRole>(&*q.folder);
    std::string_view name;
    if (role != nullptr) {
      switch (*role) {
        case ContainerRole::inbox: name = "inbox"; break;
        case ContainerRole::sent: name = "sent"; break;
        case ContainerRole::drafts: name = "drafts"; break;
        case ContainerRole::trash: name = "trash"; break;
        case ContainerRole::junk: name = "spam"; break;
        default: break;
      }
    }
    if (!name.empty()) {
      pieces.push_back("in:" + std::string(name));
      out.include_spam_trash = *role == ContainerRole::trash || *role == ContainerRole::junk;
    } else {
      out.unapplied.push_back(search_filter::kFolder);
    }
  }
  if (q.unread) pieces.push_back(*q.unread ? "is:unread" : "is:read");
  if (q.flagged) pieces.push_back("is:starred");
  if (!narrowing) return std::nullopt;
  for (std::size_t i = 0; i < pieces.size(); ++i) out.text += (i > 0 ? " " : "") + pieces[i];
  return out;
}

}  // namespace velmorant::gmail
