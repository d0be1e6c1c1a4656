// A typed word longer than the prefixes the message index keeps lists of (two and three letters)
// is read as the OR of the words it begins, each word's list a match at a time, instead of as a
// prefix: FTS5 reads such a prefix by merging the lists of every word beginning with it, whole,
// before its first match comes out, and the relevance merges them all again to count the rows of
// the prefix. The words come from the index's own vocabulary (temp.message_words, made on each
// reader connection); the relevance scores the matches as the prefix's (vl_word_relevance), with
// the prefix's rows counted once, and only when the match has more than one phrase. A prefix that
// begins too many words for the index's segments (each word is looked up in each) is read as
// written.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "search/run_internal.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/search/terms.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::search::run {
namespace {

// The prefix's words after the prefix itself, in the index's order, with the rows holding each.
// Read from the index's vocabulary, which reads every match of each word it lists (to count them)
// but merges nothing.
constexpr std::string_view kWords =
    "SELECT term, doc FROM temp.message_words WHERE term >= ?1 AND term < ?2 ORDER BY term LIMIT ?3";
// The highest id the index may hold, for its size.
constexpr std::string_view kHighest = "SELECT max(id) FROM message_text";
// The rows a prefix matches, as the relevance counts them for its inverse document frequency.
constexpr std::string_view kPrefixRows = "SELECT count(*) FROM message_fts WHERE message_fts MATCH ?1";
// The weights of the index's columns, the same for both scores.
constexpr std::string_view kColumnWeights = "10.0, 5.0, 3.0, 1.0";

std::atomic<std::int64_t> fewest_messages{PrefixWordsLimits{}.fewest_messages};
std::atomic<std::int64_t> rows_per_lookup{PrefixWordsLimits{}.rows_per_lookup};
std::atomic<std::int64_t> most_lookups{PrefixWordsLimits{}.most_lookups};

// The shortest prefix the index keeps no list of.
constexpr std::size_t kUnlistedPrefix = 4;

// A word the index and the query tokenizer both keep exactly as it is: ASCII lower-case letters and
// digits (folding leaves ASCII alone, and the tokenizer splits or adds nothing there). Two such
// words never share a position, so a prefix's instances are its words' instances.
bool plain_word(std::string_view w) {
  for (char c : w)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return !w.empty();
}

// One phrase of a match expression as this search writes them: a quoted string ("" inside stands
// for a quote), a prefix when a star follows it; filtered when a column filter applies to it.
struct Phrase {
  std::size_t begin = 0;  // the opening quote
  std::size_t end = 0;    // past the closing quote, and past the star of a prefix
  std::string text;
  bool prefix = false;
  bool filtered = false;
};

// The phrases of `expression`, in the order FTS5 numbers them; nothing when the expression holds
// anything but quoted phrases, operators, parentheses and column filters.
std::optional<std::vector<Phrase>> phrases_of(std::string_view expression) {
  std::vector<Phrase> out;
  std::vector<bool> filtered_groups{false};  // per open parenthesis, whether a filter applies to it
  bool next_filtered = false;                // a column filter's colon came
  for (std::size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (c == '"') {
      Phrase p;
      p.begin = i;
      for (++i;; ++i) {
        if (i >= expression.size()) return std::nullopt;
        if (expression[i] == '"') {
          if (i + 1 < expression.size() && expression[i + 1] == '"') {
            p.text += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        p.text += expression[i];
      }
      p.prefix = i < expression.size() && expression[i] == '*';
      if (p.prefix) ++i;
      p.end = i;
      p.filtered = next_filtered || filtered_groups.back();
      next_filtered = false;
      out.push_back(std::move(p));
    } else if (c == '(') {
      filtered_groups.push_back(next_filtered || filtered_groups.back());
      next_filtered = false;
      ++i;
    } else if (c == ')') {
      if (filtered_groups.size() < 2) return std::nullopt;
      filtered_groups.pop_back();
      ++i;
    } else if (c == '{') {
      const std::size_t close = expression.find('}', i);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else if (c == ':') {
      next_filtered = true;
      ++i;
    } else if (c == ' ') {
      ++i;
    } else {
      std::size_t j = i;
      while (j < expression.size() && expression[j] >= 'A' && expression[j] <= 'Z') ++j;
      const std::string_view op = expression.substr(i, j - i);
      if (op != "OR" && op != "AND" && op != "NOT") return std::nullopt;
      i = j;
    }
  }
  return out;
}

// The words after a prefix that begin with it, and the rows holding them (a row counted once a word).
struct Words {
  std::vector<std::string> words;
  std::int64_t rows = 0;
};

// The words after `prefix` that begin with it (at most `most` + 1), or nothing when this
// connection has no vocabulary table.
Result<std::optional<Words>> words_after(db::Connection& conn, const std::string& prefix, std::int64_t most) {
  auto st = conn.prepare(kWords);
  if (!st) return std::optional<Words>{};
  // Past the prefix itself (no word holds a control character), up to the last word it begins.
  st->bind(1, prefix + '\x01').bind(2, prefix + '\xff').bind(3, most + 1);
  Words out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.words.push_back(st->text(0));
    out.rows += st->int64(1);
  }
  return std::optional{std::move(out)};
}

}  // namespace

Result<TextMatch> text_match(db::Connection& conn, const std::string& expression) {
  TextMatch plain{expression, std::nullopt};
  const auto phrases = phrases_of(expression);
  if (!phrases) return plain;
  if (std::none_of(phrases->begin(), phrases->end(), [](const Phrase& p) { return p.prefix; })) return plain;
  auto highest = conn.query_int64(kHighest);
  if (!highest) return std::unexpected(highest.error());
  if (highest->value_or(0) < fewest_messages.load()) return plain;
  auto levels = index_merge::levels(conn);
  if (!levels) return std::unexpected(levels.error());
  std::int64_t segments = 0;
  for (int n : *levels) segments += n;
  // The prefix itself is one of the OR's words.
  const std::int64_t most_words = most_lookups.load() / std::max<std::int64_t>(segments, 1) - 1;
  std::string rewritten;
  std::string as_written;
  std::size_t copied = 0;
  bool spelled = false;
  for (const Phrase& p : *phrases) {
    std::string written = "1";
    const std::string word = ascii_lower(p.text);
    if (p.prefix && !p.filtered && word.size() >= kUnlistedPrefix && plain_word(word) && most_words >= 0) {
      auto words = words_after(conn, word, most_words);
      if (!words) return std::unexpected(words.error());
      const bool fits = *words && (*words)->words.size() <= static_cast<std::size_t>(most_words) &&
                        (*words)->rows >= rows_per_lookup.load() *
                                              static_cast<std::int64_t>((*words)->words.size() + 1) *
                                              std::max<std::int64_t>(segments, 1) &&
                        std::all_of((*words)->words.begin(), (*words)->words.end(), plain_word);
      if (fits) {
        std::string any = "(";
        any += parse::fts_string(word);
        for (const std::string& w : (*words)->words) {
          any += " OR ";
          any += parse::fts_string(w);
        }
        any += ')';
        rewritten += expression.substr(copied, p.begin - copied);
        rewritten += any;
        copied = p.end;
        written = std::to_string((*words)->words.size() + 1);
        // Its rows, for its inverse document frequency, when the match has other phrases.
        if (phrases->size() > 1) {
          auto rows = conn.query_int64(kPrefixRows, parse::fts_string(word) + "*");
          if (!rows) return std::unexpected(rows.error());
          written += ':';
          written += std::to_string(rows->value_or(0));
        }
        spelled = true;
      }
    }
    if (!as_written.empty()) as_written += ' ';
    as_written += written;
  }
  if (!spelled) return plain;
  rewritten += expression.substr(copied);
  return TextMatch{std::move(rewritten), std::move(as_written)};
}

void set_prefix_words_limits(const PrefixWordsLimits& limits) {
  fewest_messages = limits.fewest_messages;
  rows_per_lookup = limits.rows_per_lookup;
  most_lookups = limits.most_lookups;
}

std::string score_sql(const TextMatch& match, int as_written_parameter) {
  if (!match.as_written) return "vl_relevance(message_fts, " + std::string(kColumnWeights) + ")";
  return "vl_word_relevance(message_fts, ?" + std::to_string(as_written_parameter) + ", " +
         std::string(kColumnWeights) + ")";
}

}  // namespace velmorant::search::run
