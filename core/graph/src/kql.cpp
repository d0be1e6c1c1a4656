#include "velmorant/graph/kql.hpp"

#include "text_util.hpp"
#include "velmorant/graph/time.hpp"

namespace velmorant::graph {
namespace {

std::string without_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '"' && c != '\\') out += c;
  }
  return out;
}

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t floor_day(std::int64_t ms) {
  std::int64_t q = ms / kDayMs;
  if (ms % kDayMs < 0) --q;
  return q * kDayMs;
}

}  // namespace

namespace kql {

std::optional<std::string> value(std::string_view input) {
  const std::string cleaned = without_quotes(input);
  const std::string_view t = text::trim(cleaned);
  bool any_letter = false;
  bool bare = true;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    const char32_t cp = text::decode(t, i, len);
    if (text::is_letter_or_digit(cp)) {
      any_letter = true;
    } else if (cp != '-' && cp != '.' && cp != '@' && cp != '_') {
      bare = false;
    }
    i += len;
  }
  if (!any_letter) return std::nullopt;
  if (bare && t != "AND" && t != "OR" && t != "NOT" && t != "NEAR") return std::string(t);
  return "\\\"" + std::string(t) + "\\\"";
}

std::string day_text(std::int64_t ms) { return format_rfc3339_ms(ms).substr(0, 10); }

}  // namespace kql

SearchPlan plan_search(const SearchQuery& q) {
  std::vector<std::string> terms;
  SearchPlan plan;
  for (const SearchTerm& w : q.words) {
    auto v = kql::value(w.text);
    if (!v) continue;
    if (w.kind == SearchTerm::Kind::Exclude) {
      terms.push_back("NOT " + *v);
    } else {
      terms.push_back("(" + *v + " OR recipients:" + *v + ")");
    }
  }
  for (const SearchTerm& w : q.subject) {
    auto v = kql::value(w.text);
    if (!v) continue;
    terms.push_back((w.kind == SearchTerm::Kind::Exclude ? "NOT subject:" : "subject:") + *v);
  }
  for (const std::string& from : q.from) {
    text::for_each_token(from, [&](std::string_view token) {
      if (auto v = kql::value(token)) terms.push_back("from:" + *v);
    });
  }
  for (const std::string& to : q.to) {
    text::for_each_token(to, [&](std::string_view token) {
      if (auto v = kql::value(token)) terms.push_back("(to:" + *v + " OR cc:" + *v + ")");
    });
  }
  if (q.has_attachment || q.file_kind) terms.emplace_back("hasAttachments:true");
  if (q.file_kind) plan.unapplied.push_back(search_filter::kFileKind);
  if (q.dates) {
    bool loose = false;
    if (q.dates->start) {
      const std::int64_t start = floor_day(*q.dates->start);
      loose = loose || start != *q.dates->start;
      terms.push_back("received>=" + kql::day_text(start));
    }
    if (q.dates->end) {
      std::int64_t end = floor_day(*q.dates->end);
      if (end != *q.dates->end) {
        end += kDayMs;
        loose = true;
      }
      terms.push_back("received<" + kql::day_text(end));
    }
    if (loose) plan.unapplied.push_back(search_filter::kDateRange);
  }
  if (q.folder) plan.unapplied.push_back(search_filter::kFolder);
  if (q.unread) plan.unapplied.push_back(search_filter::kReadState);
  if (q.flagged) plan.unapplied.push_back(search_filter::kFlagged);

  bool any_positive = false;
  for (const std::string& t : terms) {
    if (t.compare(0, 4, "NOT ") != 0) any_positive = true;
  }
  if (!any_positive) return SearchPlan{};
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) plan.kql += " AND ";
    plan.kql += terms[i];
  }
  return plan;
}

std::string people_search_value(std::string_view query) {
  const std::string q = without_quotes(query);
  return "\"displayName:" + q + "\" OR \"mail:" + q + "\"";
}

}  // namespace velmorant::graph
