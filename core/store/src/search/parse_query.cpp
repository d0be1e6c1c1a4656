// Cutting typed search text into tokens, reading chips from them and turning the rest into free
// terms; the assembled query.
#include <algorithm>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/bytestream.h>

#include "search/parse_internal.hpp"
#include "velmorant/sanitize/fold.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/trim.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::search {

FolderRef folder_term(std::optional<ContainerRole> role, std::string_view text) {
  if (role) return *role;
  return std::string(text);
}

namespace parse {
namespace {

// Opening and closing marks are treated alike, so a phrase may open with a curly quote and close
// with a straight one.
bool is_quote(char32_t c) { return c == U'"' || c == U'\u201C' || c == U'\u201D'; }

// Includes the Arabic comma, semicolon and question mark. The colon is left out, so "from:" with
// no value keeps its colon.
bool is_trailing_punct(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U';' || c == U'?' || c == U'\u060C' || c == U'\u061B' ||
         c == U'\u061F';
}

// Tokenizing works on code points, which makes token and chip positions counts of code points and
// not of bytes. The byte length is enough to reserve, as no character takes less than one byte.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    cps.push_back(d.cp);
    i += d.len;
  }
  return cps;
}

// Encodes the half-open range from first up to last. The reserved size is exact for ASCII, and
// other text makes the string grow.
std::string encode(const char32_t* first, const char32_t* last) {
  std::string out;
  out.reserve(static_cast<std::size_t>(last - first));
  for (; first != last; ++first) utf8::append(out, *first);
  return out;
}

// The last code point of well-formed UTF-8 text (0 for empty text).
char32_t last_code_point(std::string_view text) {
  if (text.empty()) return 0;
  // Steps back over continuation bytes, which have the form 10xxxxxx, to the first byte of the
  // last character.
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return utf8::decode(text, i).cp;
}

// Keys outside this list leave the token an ordinary word, so 12:30 or a web address is not split.
// A key added to field_chip has no effect until it is listed here too.
constexpr std::string_view kFieldKeys[] = {"to",      "in",       "is",         "has",       "from",      "after",
                                           "before",  "subject",  "filename",   "newer_than", "older_than"};

bool starts_with_quote(std::string_view text) {
  return !text.empty() && is_quote(utf8::decode(text, 0).cp);
}

// Decides the kind of one token; the order of the checks matters. A leading quote wins, then a
// leading hyphen, then a known key, so -from:sara excludes the text "from:sara" and does not
// become a field.
Token classify(std::string token_text, std::uint32_t start, std::uint32_t end) {
  Token t;
  t.start = start;
  t.end = end;
  if (starts_with_quote(token_text)) {
    t.kind = Token::Kind::Phrase;
    t.text = unquote(token_text);
    t.raw = std::move(token_text);
    return t;
  }
  if (token_text.size() > 1 && token_text[0] == '-') {
    const std::string_view rest = std::string_view(token_text).substr(1);
    std::string candidate = starts_with_quote(rest) ? unquote(rest) : trim_trailing_punctuation(rest);
    // A hyphen with nothing to search after it, as in "--", is no exclusion and goes on to the
    // checks below.
    if (has_word_char(candidate)) {
      t.kind = Token::Kind::Negated;
      t.text = std::move(candidate);
      t.raw = std::move(token_text);
      return t;
    }
  }
  if (const auto colon = token_text.find(':'); colon != std::string::npos && colon > 0) {
    std::string key = ascii_lower(std::string_view(token_text).substr(0, colon));
    const std::string_view value_text = std::string_view(token_text).substr(colon + 1);
    const bool quoted = starts_with_quote(value_text);
    // The value becomes its own string here, as the view points into token_text, which is moved
    // into raw a few lines down.
    std::string value = quoted ? unquote(value_text) : trim_trailing_punctuation(value_text);
    // A key with an empty value stays a word, so "from:" makes no chip while it is still being
    // typed.
    if (!value.empty() && std::find(std::begin(kFieldKeys), std::end(kFieldKeys), key) != std::end(kFieldKeys)) {
      t.kind = Token::Kind::Field;
      t.key = std::move(key);
      t.text = std::move(value);
      t.quoted = quoted;
      t.raw = std::move(token_text);
      return t;
    }
  }
  t.kind = Token::Kind::Word;
  t.raw = trim_trailing_punctuation(token_text);
  if (t.raw.size() != token_text.size()) {
    // Looks at the last character of the untrimmed text, as raw has lost its punctuation.
    // people_phrase uses the flag to end a name.
    const char32_t last = last_code_point(token_text);
    t.ends_with_comma = last == U',' || last == U'\u060C';
  }
  t.folded = fold::fold_text(lower(t.raw));
  return t;
}

// Cuts at white space outside quotes. A quote that is not closed runs to the end of the text, and
// a closing quote does not end the token: characters joined to it belong to the same token.
std::vector<Token> tokenize(const std::vector<char32_t>& cps) {
  std::vector<Token> tokens;
  const std::size_t n = cps.size();
  std::size_t i = 0;
  while (i < n) {
    if (is_white_space(cps[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool in_quotes = false;
    while (i < n) {
      const char32_t c = cps[i];
      if (in_quotes) {
        if (is_quote(c)) in_quotes = false;
        ++i;
        continue;
      }
      if (is_white_space(c)) break;
      // A quote opens a phrase only at the start of a token, after a leading hyphen or after a
      // colon, so the mark in 15" does not swallow the words after it. The first test also keeps
      // cps[i - 1] inside the token.
      if (is_quote(c) && (i == start || (i == start + 1 && cps[start] == U'-') || cps[i - 1] == U':')) in_quotes = true;
      ++i;
    }
    tokens.push_back(classify(encode(cps.data() + start, cps.data() + i), static_cast<std::uint32_t>(start),
                              static_cast<std::uint32_t>(i)));
  }
  return tokens;
}

// Words that show the text is a request when they come first. parse_query then drops filler words
// even if no chip was found.
bool is_lead_word(std::string_view folded) {
  return one_of(folded, {"get", "find", "show", "look", "list", "where", "about", "search", "regarding", "هات", "دور",
                         "حول", "ابحث", "اوجد", "اعرض", "اظهر", "بخصوص"});
}

// The free term a token gives, if any.
std::optional<SearchTerm> term_of(const Token& t) {
  switch (t.kind) {
    case Token::Kind::Word:
      if (has_word_char(t.raw)) return SearchTerm{SearchTerm::Kind::Word, t.raw};
      return std::nullopt;
    case Token::Kind::Phrase:
      if (has_word_char(t.text)) return SearchTerm{SearchTerm::Kind::Phrase, t.text};
      return std::nullopt;
    case Token::Kind::Negated:
      // Needs no check for word characters, as classify made sure of them before it chose this
      // kind.
      return SearchTerm{SearchTerm::Kind::Exclude, t.text};
    case Token::Kind::Field:
      // Reached when field_chip refused the value or the chip is switched off; the whole text with
      // its key is then searched as a word.
      return SearchTerm{SearchTerm::Kind::Word, trim_trailing_punctuation(t.raw)};
  }
  return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }

// ASCII is settled without ICU: letters and digits count, underscore and hyphen do not. Values
// beyond the Unicode range are refused before the cast to ICU's signed type.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c > 0x10FFFF) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string trim_white_space(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    if (is_white_space(d.cp)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it must be cleared before the next piece
      // is collected.
      piece.clear();
    } else {
      piece.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

// Breaks at each character that is not a word character and drops it, so e-mail gives e and mail.
std::vector<std::string> word_runs(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    i += d.len;
    if (is_word_char(d.cp)) {
      utf8::append(cur, d.cp);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8::decode(text, i).len) ++n;
  return n;
}

bool has_word_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    if (is_word_char(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// Plain ASCII takes the short way. Other text is repaired first if it is not valid UTF-8, and ICU
// then lowers it under the root locale, so the result does not depend on the language of the
// device. If ICU fails, the repaired text comes back with its case unchanged.
std::string lower(std::string_view s) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ascii_lower(s);
  const std::string valid = utf8::valid(s) ? std::string(s) : utf8::repair(s);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return valid;
  return out;
}

// Removes marks one whole character at a time from the end, so "budget?!," becomes budget. Text
// made up of nothing but such marks becomes empty.
std::string trim_trailing_punctuation(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    const auto d = utf8::decode(text, i);
    if (i + d.len != end) break;  // not one whole character
    if (!is_trailing_punct(d.cp)) break;
    end = i;
  }
  return std::string(text.substr(0, end));
}

// Punctuation after the closing quote goes first, since that quote could not be found at the end
// otherwise. Marks inside the quotes stay: "done!", with a comma after it gives done! without the
// comma. A missing opening or closing quote is accepted.
std::string unquote(std::string_view text) {
  std::string s(text);
  if (starts_with_quote(s)) s.erase(0, utf8::decode(s, 0).len);
  s = trim_trailing_punctuation(s);
  if (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    const auto d = utf8::decode(s, i);
    if (i + d.len == s.size() && is_quote(d.cp)) s.erase(i);
  }
  return trim_white_space(s);
}

// Words that carry no meaning in a request. parse_query drops them only when the text reads as
// one, and people_phrase ends a name at them, so an addition here affects both.
bool is_filler_word(std::string_view f) {
  return one_of(f, {"find",      "search",     "show",       "me",          "get",      "look",     "list",
                    "for",       "all",        "any",        "every",       "the",      "a",        "an",
                    "my",        "email",      "emails",     "e-mail",      "e-mails",  "mail",     "mails",
                    "message",   "messages",   "thread",     "threads",     "conversation", "conversations",
                    "that",      "which",      "have",       "has",         "had",      "with",     "sent",
                    "received",  "got",        "please",     "about",       "regarding", "re",      "concerning",
                    "from",      "to",         "by",         "of",          "in",       "on",       "and",
                    "i",         "some",       "where",      "is",          "are",      "was",      "were",
                    "can",       "you",        "ابحث",       "عن",          "اوجد",     "اعرض",     "اظهر",
                    "هات",       "دور",        "كل",         "جميع",        "الرسايل",  "رساله",    "رسايل",
                    "الرساله",   "الايميل",    "ايميل",      "الايميلات",   "ايميلات",  "بريد",     "البريد",
                    "التي",      "الذي",       "لي",         "بخصوص",       "حول",      "في",       "من",
                    "الي",       "و",          "مع"});
}

// Compares whole words exactly, so callers must bring the word into the form the list is written
// in. An empty word, which Context::folded gives past the end, matches none of the lists in use,
// and the loops that skip words depend on that to stop.
bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list)
    if (w.size() == word.size() && w == word) return true;
  return false;
}

// Adds one chip to the query. People and subjects pile up, the first file kind and the first
// folder win, date ranges are combined, and of read and unread the later one counts. The order of
// calls therefore matters.
void apply_chip(SearchQuery& q, const SearchChipValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, chip::From>) {
          q.from.push_back(v.text);
        } else if constexpr (std::is_same_v<V, chip::To>) {
          q.to.push_back(v.text);
        } else if constexpr (std::is_same_v<V, chip::Subject>) {
          const std::string& s = v.text;
          // Undoes the quoting that field_chip put around a subject of several words. The length
          // check keeps a lone quote mark from being taken as both ends.
          if (s.size() > 1 && s.front() == '"' && s.back() == '"')
            q.subject.push_back({SearchTerm::Kind::Phrase, s.substr(1, s.size() - 2)});
          else
            q.subject.push_back({SearchTerm::Kind::Word, s});
        } else if constexpr (std::is_same_v<V, chip::HasAttachment>) {
          q.has_attachment = true;
        } else if constexpr (std::is_same_v<V, chip::OfFileKind>) {
          if (!q.file_kind) q.file_kind = v.kind;
        } else if constexpr (std::is_same_v<V, chip::Date>) {
          const DateRange range{v.start, v.end};
          q.dates = q.dates ? DateRange::narrow(*q.dates, range) : range;
        } else if constexpr (std::is_same_v<V, chip::Folder>) {
          if (!q.folder) q.folder = v.folder;
        } else if constexpr (std::is_same_v<V, chip::Unread>) {
          q.unread = true;
        } else if constexpr (std::is_same_v<V, chip::Read>) {
          q.unread = false;
        } else if constexpr (std::is_same_v<V, chip::Flagged>) {
          q.flagged = true;
        }
      },
      value);
}

// Claims chips from left to right, then turns the tokens left over into terms. The switched_off
// values are the start positions of chips the caller wants read as plain words; they hold only for
// the same text.
ParsedSearch parse_query(std::string_view text, std::int64_t now_ms, std::int32_t utc_offset_minutes,
                         const std::vector<std::uint32_t>& switched_off) {
  Context ctx;
  ctx.now_ms = now_ms;
  ctx.offset_ms = static_cast<std::int64_t>(utc_offset_minutes) * 60'000;
  ctx.tokens = tokenize(code_points(text));
  const std::size_t n = ctx.tokens.size();

  std::vector<bool> used(n, false);
  std::vector<bool> off(n, false);
  ParsedSearch out;
  bool chip_seen = false;
  for (std::size_t j = 0; j < n;) {
    const auto found = recognise_at(ctx, j, true);
    if (!found) {
      ++j;
      continue;
    }
    // Takes at least one token, so the loop moves on, and does not reach past the last one
    // whatever count a recogniser gives.
    const std::size_t last = std::min(j + std::max<std::size_t>(found->count, 1), n) - 1;
    const std::uint32_t start = ctx.tokens[j].start;
    // Set even for a chip that is switched off, so that turning one off does not bring back filler
    // words elsewhere in the text.
    chip_seen = true;
    const bool is_off = std::find(switched_off.begin(), switched_off.end(), start) != switched_off.end();
    // Tokens of a switched-off chip are marked apart from used ones: they become search terms, and
    // the filler check below spares them. With "from sara" switched off, both words are searched.
    for (std::size_t k = j; k <= last; ++k) (is_off ? off : used)[k] = true;
    if (!is_off) out.chips.push_back(SearchChip{start, ctx.tokens[last].end, found->value});
    // Skips the whole run in both cases, so the words inside a switched-off chip are not read
    // again as a different chip.
    j = last + 1;
  }

  bool request = chip_seen;
  if (!request) {
    for (const Token& t : ctx.tokens) {
      if (t.kind != Token::Kind::Word) continue;
      // Only the first plain word decides. "find the invoice" is a request and leaves invoice,
      // while "the invoice" keeps both words.
      request = is_lead_word(t.folded);
      break;
    }
  }

  std::vector<SearchTerm> terms;
  for (std::size_t k = 0; k < n; ++k) {
    if (used[k]) continue;
    const Token& t = ctx.tokens[k];
    if (request && !off[k] && t.kind == Token::Kind::Word && is_filler_word(t.folded)) continue;
    if (auto term = term_of(t)) terms.push_back(std::move(*term));
  }
  // All the words were filler, as in "show all". They are taken back as terms, so that typed words
  // do not end in an empty query.
  if (terms.empty() && out.chips.empty()) {
    for (std::size_t k = 0; k < n; ++k)
      if (!used[k])
        if (auto term = term_of(ctx.tokens[k])) terms.push_back(std::move(*term));
  }

  out.query.words = std::move(terms);
  // Runs in text order, which is what makes the first folder and the first file kind in the text
  // win in apply_chip.
  for (const SearchChip& c : out.chips) apply_chip(out.query, c.value);
  return out;
}

// True for three or more plain words with at least one that hints at time or an action, such as
// "contract sara forwarded". Phrases and exclusions do not count, and words already claimed by
// chips are not in query.words.
bool reads_as_sentence(const SearchQuery& query) {
  std::vector<std::string> words;
  for (const SearchTerm& t : query.words)
    if (t.kind == SearchTerm::Kind::Word) words.push_back(fold::fold_text(lower(t.text)));
  if (words.size() < 3) return false;
  return std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return one_of(w, {"before", "after",  "since", "sent",   "shared", "forwarded", "replied", "attached",
                      "ago",    "earlier", "recent", "recently", "week", "month",     "year",    "yesterday",
                      "between", "during", "قبل",   "بعد",    "منذ",    "ارسل",      "ارسلت",   "ارسلها",
                      "شارك",   "الماضي", "الماضيه", "امس"});
  });
}

}  // namespace parse
}  // namespace velmorant::search
