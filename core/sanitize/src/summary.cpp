/*
 * Turns text written by a model into a one-line summary of at most 220 characters, or gives the
 * reason for refusing it. clean_summary drives everything: it strips markup, joins the lines,
 * drops preambles and quotes, removes words that look like links, mends the punctuation that
 * leaves, caps the length and then judges the finished string. For the number check, summary and
 * source both go through numbers_in, which brings digits and number words to one spelling, so that
 * the test is plain set inclusion. The helpers keep no state between calls, and the tables are
 * constants whose entries must be written in the form their lookup produces, often lower case. The
 * order of the cleaning steps matters, since several of them rely on what an earlier one has
 * undone.
 */
#include "velmorant/sanitize/summary.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "text_chars.hpp"
#include "velmorant/sanitize/lines.hpp"

namespace velmorant::summary {
namespace {

// Counted in characters, not bytes. When cap_length cuts at a word it keeps at most 219
// characters, so that the ellipsis fits as the 220th.
constexpr std::size_t kMaxChars = 220;
// The shortest result cap_length accepts when it cuts at a sentence end; with nothing that long it
// cuts at a word instead.
constexpr std::size_t kMinSentenceChars = 80;
constexpr std::size_t kMinLetters = 12;

// Compared with the start of lower-cased text, so entries must be lower case. Their order is free,
// because the search starts again after each removal.
constexpr std::array<std::string_view, 10> kPreambles = {
    "here is a summary:", "here's a summary:", "here is the summary:", "here's the summary:", "summary:",
    "tl;dr:",             "tldr:",             "الملخص:",              "ملخص:",               "خلاصة:"};

// Matched byte for byte, which is why the word appears in both lower and upper case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kUnfolding = {{
    {"[.]", "."},
    {"(.)", "."},
    {"{.}", "."},
    {"[dot]", "."},
    {"(dot)", "."},
    {"{dot}", "."},
    {"[DOT]", "."},
    {"(DOT)", "."},
    {"[:]", ":"},
    {"(:)", ":"},
    {"[/]", "/"},
}};

// Searched for in a lower-cased word, so entries must be lower case. Schemes written with "://"
// need no entry, as is_link_like tests for that first.
constexpr std::array<std::string_view, 11> kLinkSchemes = {"mailto:",   "tel:",     "sms:",  "javascript:",
                                                           "data:",     "file:",    "callto:", "facetime:",
                                                           "whatsapp:", "skype:",   "tg:"};

constexpr std::array<std::string_view, 2> kSpelledDots = {"dot", "نقطة"};

// Used just for the spelled-out form, as in "example dot com". A name with real dots is judged by
// host_like_token, which accepts any alphabetic ending of two or more characters.
constexpr std::array<std::string_view, 25> kDomainEndings = {
    "co",  "io",  "ai",  "ae",  "sa",  "uk",   "us",   "eu",   "de",   "fr",    "in",    "me",    "com",
    "net", "org", "biz", "app", "xyz", "top", "info", "site", "link", "shop", "click", "online"};

// These keep a two-label token such as "report.pdf" in the text. With three labels the token
// counts as a host before this list is consulted.
constexpr std::array<std::string_view, 27> kFileExtensions = {
    "pdf", "doc", "xls", "ppt", "csv", "txt", "rtf",  "jpg",  "png",  "gif",  "svg",  "mp3",  "mp4", "wav",
    "eml", "msg", "ics", "xml", "htm", "docx", "xlsx", "pptx", "jpeg", "heic", "tiff", "json", "html"};

constexpr std::array<std::string_view, 9> kTitles = {"prof", "mrs", "eng", "dr", "mr", "ms", "st", "sr", "jr"};

constexpr std::array<std::string_view, 15> kNeverNameEndings = {"com", "net",  "org",    "info",  "biz",
                                                                "app", "xyz",  "io",     "ai",    "site",
                                                                "online", "top", "click", "link", "shop"};

// Applied from top to bottom, each pair until its pattern is gone. Every replacement is shorter
// than its pattern, and a new pair must keep to that or rewrite_until_gone may not end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuationRepairs = {{
    {"()", ""},
    {"[]", ""},
    {"{}", ""},
    {"<>", ""},
    {"( ", "("},
    {" )", ")"},
    {" ,", ","},
    {" .", "."},
    {" ;", ";"},
    {" :", ":"},
    {" \u060C", "\u060C"},
    {" \u061B", "\u061B"},
    {" \u061F", "\u061F"},
    {" !", "!"},
    {" ?", "?"},
}};

// Tested against the start of the lower-cased summary. Apostrophes are not folded, hence the
// straight and the curly spellings.
constexpr std::array<std::string_view, 17> kRefusals = {
    "i'm sorry",    "i\u2019m sorry", "i am sorry",   "sorry, i",        "i can't",        "i can\u2019t",
    "i cannot",     "i'm unable",     "i\u2019m unable", "i am unable",  "as an ai",       "unfortunately, i",
    "عذرا",         "عذراً",           "آسف",           "لا أستطيع",       "لا يمكنني"};

// Keys must look like the output of number_words: lower case, no vowel marks, and a plain alef
// where the usual spelling has a hamza on it. Values must look like the output of
// normalise_number, with no separators, so that "five" and "5" meet in the set.
constexpr std::array<std::pair<std::string_view, std::string_view>, 73> kNumberWords = {{
    {"one", "1"},        {"two", "2"},         {"three", "3"},       {"four", "4"},        {"five", "5"},
    {"six", "6"},        {"seven", "7"},       {"eight", "8"},       {"nine", "9"},        {"ten", "10"},
    {"eleven", "11"},    {"twelve", "12"},     {"thirteen", "13"},   {"fourteen", "14"},   {"fifteen", "15"},
    {"sixteen", "16"},   {"seventeen", "17"},  {"eighteen", "18"},   {"nineteen", "19"},   {"twenty", "20"},
    {"thirty", "30"},    {"forty", "40"},      {"fifty", "50"},      {"sixty", "60"},      {"seventy", "70"},
    {"eighty", "80"},    {"ninety", "90"},     {"hundred", "100"},   {"thousand", "1000"}, {"million", "1000000"},
    {"billion", "1000000000"},
    {"اثنان", "2"},      {"اثنين", "2"},       {"اثنتان", "2"},      {"اثنتين", "2"},
    {"ثلاث", "3"},       {"ثلاثة", "3"},       {"اربع", "4"},        {"اربعة", "4"},       {"خمس", "5"},
    {"خمسة", "5"},       {"ست", "6"},          {"ستة", "6"},         {"سبع", "7"},         {"سبعة", "7"},
    {"ثمان", "8"},       {"ثماني", "8"},       {"ثمانية", "8"},      {"تسع", "9"},         {"تسعة", "9"},
    {"عشر", "10"},       {"عشرة", "10"},       {"عشرون", "20"},      {"عشرين", "20"},      {"ثلاثون", "30"},
    {"ثلاثين", "30"},    {"اربعون", "40"},     {"اربعين", "40"},     {"خمسون", "50"},      {"خمسين", "50"},
    {"ستون", "60"},      {"ستين", "60"},       {"سبعون", "70"},      {"سبعين", "70"},      {"ثمانون", "80"},
    {"ثمانين", "80"},    {"تسعون", "90"},      {"تسعين", "90"},      {"مئة", "100"},       {"مائة", "100"},
    {"الف", "1000"},     {"مليون", "1000000"}, {"مليار", "1000000000"},
}};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The ASCII value of a digit of the five recognised families, or -1.
int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // Each family is ten consecutive code points starting at its zero, so U+0665 gives 0x0665 -
  // 0x0660 = 5.
  for (char32_t zero : {char32_t{0x0660}, char32_t{0x06F0}, char32_t{0x0966}, char32_t{0xFF10}})
    if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
  return -1;
}

// U+066B and U+066C are the Arabic decimal and thousands separators. Which role a comma or full
// stop plays is settled in normalise_number.
bool is_separator(char32_t c) { return c == ',' || c == '.' || c == 0x066B || c == 0x066C; }

// Takes in the Arabic, ideographic, halfwidth and fullwidth full stops, so a host name written
// with them still splits into labels.
bool is_dot(char32_t c) { return c == '.' || c == 0x066B || c == 0x06D4 || c == 0x3002 || c == 0xFF61 || c == 0xFF0E; }

bool is_letter_or_digit(char32_t c) { return text::is_alphabetic(c) || text::is_numeric(c); }

// One pass from left to right that does not look again at what it has written. `from` must not be
// empty, or pos would never advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Replaces `from` by `to` until no `from` is left, in one pass: whatever a replacement creates
// can only end at the tail of the output, so the tail is checked after every character.
std::string rewrite_until_gone(std::string_view s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    // A loop, because one replacement can complete another match. With " ." to ".", the tail "a
    // ." becomes "a ." and then "a.".
    while (out.size() >= from.size() && std::string_view(out).substr(out.size() - from.size()) == from)
      out.replace(out.size() - from.size(), from.size(), to);
  }
  return out;
}

// White space is removed at the end alone, and just when the flag asks for it. At the front it
// stops the stripping, so callers trim first.
std::string strip_chars(std::string_view s, std::u32string_view leading, std::u32string_view trailing,
                        bool trailing_white_space) {
  while (!s.empty()) {
    const auto d = text::decode_at(s, 0);
    if (leading.find(d.cp) == std::u32string_view::npos) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    const std::size_t start = text::prev_start(s, s.size());
    const char32_t c = text::decode_at(s, start).cp;
    if (trailing.find(c) == std::u32string_view::npos && !(trailing_white_space && text::is_white_space(c))) break;
    s = s.substr(0, start);
  }
  return std::string(s);
}

// The words are views into s, which must outlive them. Runs of white space never give an empty
// word.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const auto d = text::decode_at(s, i);
      if (!text::is_white_space(d.cp)) break;
      i += d.len;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      const auto d = text::decode_at(s, i);
      if (text::is_white_space(d.cp)) break;
      i += d.len;
    }
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool has_letter_or_digit(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    if (is_letter_or_digit(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// True for an empty string, so callers must rule that out where it matters; host_like_token does
// so by requiring a letter or digit in every label.
bool all_of_chars(std::string_view s, bool (*pred)(char32_t)) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    if (!pred(d.cp)) return false;
    i += d.len;
  }
  return true;
}

// Checks the shape alone, one to three ASCII digits, so "999" passes as well.
bool is_ipv4_label(std::string_view label) {
  if (label.empty() || label.size() > 3) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decides whether a run of letters, digits, hyphens and dots is a host name or an IPv4 address.
// The checks go from general to special, and the last ones spare two-label tokens that are
// ordinary prose with a space missing.
bool host_like_token(std::string_view token) {
  // Leading and trailing hyphens and dots go.
  while (!token.empty()) {
    const auto d = text::decode_at(token, 0);
    if (d.cp != '-' && !is_dot(d.cp)) break;
    token.remove_prefix(d.len);
  }
  while (!token.empty()) {
    const std::size_t start = text::prev_start(token, token.size());
    const char32_t c = text::decode_at(token, start).cp;
    if (c != '-' && !is_dot(c)) break;
    token = token.substr(0, start);
  }
  std::vector<std::string_view> labels;
  std::size_t label_start = 0;
  for (std::size_t i = 0; i < token.size();) {
    const auto d = text::decode_at(token, i);
    if (is_dot(d.cp)) {
      labels.push_back(token.substr(label_start, i - label_start));
      label_start = i + d.len;
    }
    i += d.len;
  }
  labels.push_back(token.substr(label_start));
  if (labels.size() < 2) return false;
  // Also catches the empty labels between repeated dots, so "wait...what" is not a host.
  if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return !has_letter_or_digit(l); }))
    return false;
  // Must come before the test of the ending, which a numeric last label would fail.
  if (labels.size() == 4 && std::all_of(labels.begin(), labels.end(), is_ipv4_label)) return true;

  // An "xn--" ending holds hyphens and may hold digits, so it could not pass the alphabetic test.
  // The minimum of two characters keeps abbreviations such as "e.g" out.
  const std::string ending = text::lower(labels.back());
  const bool ending_ok = ending.starts_with("xn--") ||
                         (text::char_count(ending) >= 2 && all_of_chars(ending, text::is_alphabetic));
  if (!ending_ok) return false;
  if (labels.size() >= 3) return true;

  // A number run together with the next word, such as "2024.Sales", is prose.
  if (all_of_chars(labels[0], text::is_numeric)) return false;
  if (one_of(ending, kFileExtensions)) return false;
  // "Dr.Smith" is a title and a name: "dr" is listed, the S is upper case and "smith" is no listed
  // ending. "Dr.Com" still counts as a host because of kNeverNameEndings.
  const bool title = one_of(text::lower(labels[0]), kTitles) && text::is_upper(text::decode_at(labels[1], 0).cp) &&
                     !one_of(ending, kNeverNameEndings);
  return !title;
}

bool is_link_like(std::string_view word) {
  const std::string low = text::lower(word);
  if (low.find("://") != std::string::npos) return true;
  for (std::string_view scheme : kLinkSchemes) {
    // A scheme counts at the start of the word or after something other than a letter or digit, so
    // the "tel:" inside "hotel:" does not. The search goes on after such a miss, since a later
    // occurrence may count.
    for (std::size_t at = low.find(scheme); at != std::string::npos; at = low.find(scheme, at + 1)) {
      if (at == 0) return true;
      const std::size_t prev = text::prev_start(low, at);
      if (!is_letter_or_digit(text::decode_at(low, prev).cp)) return true;
    }
  }
  // Tokens: runs of letters, digits, hyphens and dots.
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t start = i;
    while (i < word.size()) {
      const auto d = text::decode_at(word, i);
      if (!(is_letter_or_digit(d.cp) || d.cp == '-' || is_dot(d.cp))) break;
      i += d.len;
    }
    // The "@" of a mail address ends a token, so its domain is tested on its own and the whole
    // word is then dropped.
    if (i > start && host_like_token(word.substr(start, i - start))) return true;
    // Steps over the character that ended the run; without this the loop would stand still on it.
    if (i < word.size()) i += text::decode_at(word, i).len;
  }
  return false;
}

// Ignores punctuation around the word, so "com," and "(com)" match. A word of nothing but
// punctuation shrinks to an empty string and matches nothing.
bool is_domain_ending(std::string_view word) {
  std::size_t b = 0, e = word.size();
  while (b < e) {
    const auto d = text::decode_at(word, b);
    if (text::is_alnum(d.cp)) break;
    b += d.len;
  }
  while (e > b) {
    const std::size_t start = text::prev_start(word, e);
    if (text::is_alnum(text::decode_at(word, start).cp)) break;
    e = start;
  }
  return one_of(text::lower(word.substr(b, e - b)), kDomainEndings);
}

std::string filter_words(std::string_view s) {
  const auto words = split_white_space(s);
  std::string out;
  for (std::size_t i = 0; i < words.size();) {
    // Takes a name, a spelled dot and an ending together, so "example dot com" loses all three
    // words. The size test keeps the look-ahead inside the list.
    if (i + 2 < words.size() && has_letter_or_digit(words[i]) && one_of(text::lower(words[i + 1]), kSpelledDots) &&
        is_domain_ending(words[i + 2])) {
      i += 3;
      continue;
    }
    if (!is_link_like(words[i])) {
      if (!out.empty()) out += ' ';
      out += words[i];
    }
    ++i;
  }
  return out;
}

// Returns short text untouched. Otherwise it prefers the last sentence end that leaves at least
// kMinSentenceChars characters, and failing that cuts at the last white space and adds an
// ellipsis.
std::string cap_length(std::string s) {
  if (text::char_count(s) <= kMaxChars) return s;
  const std::string_view head(s.data(), text::prefix_bytes(s, kMaxChars - 1));
  // Character offsets of each character start, to look back from the end.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < head.size(); i += text::decode_at(head, i).len) starts.push_back(i);
  for (std::size_t k = starts.size(); k-- > 0;) {
    // k counts from zero, so k + 1 is the length with the sentence mark included: a mark that is
    // the 80th character is still accepted, the 79th is not.
    if (k + 1 < kMinSentenceChars) break;
    const auto d = text::decode_at(head, starts[k]);
    const bool end = d.cp == '.' || d.cp == '!' || d.cp == '?' || d.cp == 0x061F || d.cp == 0x3002 || d.cp == 0x06D4;
    if (!end) continue;
    // Inside the head a mark needs white space after it, so the point in "3.5" does not end a
    // sentence. The last character of the head has no successor there to look at.
    const bool last = k + 1 == starts.size();
    if (last || text::is_white_space(text::decode_at(head, starts[k + 1]).cp))
      return std::string(text::trim_end(head.substr(0, starts[k] + d.len)));
  }
  const std::size_t space = [&] {
    for (std::size_t k = starts.size(); k-- > 0;)
      if (text::is_white_space(text::decode_at(head, starts[k]).cp)) return starts[k];
    return std::string_view::npos;
  }();
  // The head is one unbroken run. The lone ellipsis has no letters, so clean_summary rejects it as
  // too short.
  if (space == std::string_view::npos) return "\u2026";
  std::string out(text::trim_end(head.substr(0, space)));
  out += "\u2026";
  return out;
}

std::size_t letter_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    if (text::is_letter(d.cp)) ++n;
    i += d.len;
  }
  return n;
}

// An empty result means not found, which works as long as no value in the table is empty.
std::string_view number_word_value(std::string_view w) {
  for (const auto& [word, value] : kNumberWords)
    if (word == w) return value;
  return {};
}

// Counts characters, not bytes. The one two-letter entry in kNumberWords, "ست", therefore counts
// when it stands alone but not behind a prefix.
bool two_letters(std::string_view s) { return text::char_count(s) == 2; }

// Tries the whole word, then the word without the article, then without a one-letter prefix, then
// without both. "والخمسة" loses "و" and then "ال", and "خمسة" gives "5". The whole word must come
// first: "الف" begins with the letters of the article but is itself a number.
std::string_view match_number_word(std::string_view w) {
  if (auto v = number_word_value(w); !v.empty()) return v;
  constexpr std::string_view kAl = "\u0627\u0644";
  if (w.starts_with(kAl)) {
    const std::string_view rest = w.substr(kAl.size());
    if (!two_letters(rest))
      if (auto v = number_word_value(rest); !v.empty()) return v;
  }
  for (std::string_view prefix : {"\u0628", "\u0641", "\u0643", "\u0644", "\u0648"}) {
    if (!w.starts_with(prefix)) continue;
    const std::string_view rest = w.substr(prefix.size());
    if (!two_letters(rest))
      if (auto v = number_word_value(rest); !v.empty()) return v;
    if (rest.starts_with(kAl)) {
      const std::string_view after = rest.substr(kAl.size());
      if (!two_letters(after))
        if (auto v = number_word_value(after); !v.empty()) return v;
    }
  }
  return {};
}

}  // namespace

// "007" gives "7"; an empty string or one of zeros alone gives "0".
std::string strip_leading_zeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits.empty() ? std::string("0") : std::string(digits);
}

// Expects what numbers_in builds: ASCII digits with single separators between them, so that no
// group is empty. The branches decide whether each separator marks thousands or decimals;
// "1,234.50" and "1.234,50" both become "1234.5".
void normalise_number(std::string_view run, NumberSet& set) {
  std::vector<std::string_view> groups;
  std::vector<char32_t> seps;
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size();) {
    const auto d = text::decode_at(run, i);
    if (is_separator(d.cp)) {
      groups.push_back(run.substr(start, i - start));
      seps.push_back(d.cp);
      start = i + d.len;
    }
    i += d.len;
  }
  // There is now one group more than there are separators, which the indexing and the begin() + 1
  // below rely on.
  groups.push_back(run.substr(start));

  // Zeros at the end of a fraction go, so "2.50" equals "2.5" and "2.0" equals "2".
  auto add = [&](std::string_view integer_digits, std::string_view fraction) {
    std::string integer = strip_leading_zeros(integer_digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty()) {
      integer += '.';
      integer += fraction;
    }
    set.insert(std::move(integer));
  };
  auto joined = [&](std::size_t count) {
    std::string s;
    for (std::size_t k = 0; k < count; ++k) s += groups[k];
    return s;
  };
  auto all_seps = [&](char32_t c) { return std::all_of(seps.begin(), seps.end(), [c](char32_t s) { return s == c; }); };
  // The first group may have any length. The size is in bytes, which equals the digits because the
  // run is ASCII between its separators.
  auto groups_of_three = [&] {
    return std::all_of(groups.begin() + 1, groups.end(), [](std::string_view g) { return g.size() == 3; });
  };
  const bool has_dot = std::find(seps.begin(), seps.end(), U'.') != seps.end();
  const bool has_comma = std::find(seps.begin(), seps.end(), U',') != seps.end();

  if (seps.empty()) {
    add(run, {});
  } else if (seps.back() == 0x066B || (has_dot && has_comma)) {
    // The last separator is the decimal one, and those before it mark thousands.
    add(joined(groups.size() - 1), groups.back());
  } else if (all_seps(0x066C)) {
    add(joined(groups.size()), {});
  } else if (all_seps(',') && groups_of_three()) {
    add(joined(groups.size()), {});
  } else if (seps.size() == 1 && (seps[0] == '.' || seps[0] == ',')) {
    // A lone comma before exactly three digits has already been taken as thousands, so "1,234" is
    // 1234, while "1.234" keeps its fraction and "3,14" becomes "3.14".
    add(groups[0], groups[1]);
  } else if (all_seps('.') && groups_of_three()) {
    // Needs at least two full stops to get here, as in "1.234.567".
    add(joined(groups.size()), {});
  } else {
    // No single number fits, as in a date: "12.05.2024" adds 12, 5 and 2024 separately.
    for (std::string_view g : groups) add(g, {});
  }
}

std::vector<std::string> number_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(text::lower(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    i += d.len;
    if (!text::is_letter(d.cp)) {
      flush();
      continue;
    }
    // Tatweel and vowel marks that reach this line are skipped without ending the word, so a
    // stretched spelling still finds its entry.
    if (d.cp == 0x0640 || (d.cp >= 0x064B && d.cp <= 0x0652)) continue;
    // Alef with madda or hamza becomes plain alef, the spelling kNumberWords uses: "أربعة" is
    // looked up as "اربعة".
    if (d.cp == 0x0622 || d.cp == 0x0623 || d.cp == 0x0625)
      text::append_utf8(word, 0x0627);
    else
      text::append_utf8(word, d.cp);
  }
  flush();
  return words;
}

NumberSet numbers_in(std::string_view text) {
  NumberSet set;
  std::string run;
  auto end_run = [&] {
    if (!run.empty()) normalise_number(run, set);
    run.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    const std::size_t next = i + d.len;
    if (const int v = digit_value(d.cp); v >= 0) {
      // Every digit family is written as ASCII, so "٢٥" and "25" give the same entry.
      run += static_cast<char>('0' + v);
    } else if (is_separator(d.cp) && !run.empty() && next < text.size() &&
               digit_value(text::decode_at(text, next).cp) >= 0) {
      // A separator joins the run just when digits stand on both sides, so the full stop in "in
      // 2024." stays out.
      run.append(text.substr(i, d.len));
    } else {
      end_run();
      // Numeric characters outside the digit families, such as "½", are stored as they stand and
      // match nothing but themselves.
      if (d.cp >= 0xB2 && text::is_numeric(d.cp)) set.insert(std::string(text.substr(i, d.len)));
    }
    i = next;
  }
  end_run();
  // Number words are looked up one at a time, so "twenty-five" adds 20 and 5.
  for (const auto& w : number_words(text))
    if (auto v = match_number_word(w); !v.empty()) set.insert(std::string(v));
  return set;
}

std::vector<std::string> summary_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto raw = lines_next(text, pos)) {
    std::string line = strip_chars(text::trim(*raw), U">-\u2013\u2014\u2022", U"", false);
    std::string_view l = text::trim(line);
    std::size_t i = 0;
    while (i < l.size()) {
      const auto d = text::decode_at(l, i);
      if (digit_value(d.cp) < 0) break;
      i += d.len;
    }
    if (i > 0 && i < l.size() && (l[i] == '.' || l[i] == ')')) l = text::trim(l.substr(i + 1));
    // l is a view into line, which dies with this round, so the text is copied here.
    if (!l.empty()) out.emplace_back(l);
  }
  return out;
}

// Cleaning itself never refuses; the tests at the end do, and the first that fails names the
// reason. The source is used for the number test alone.
std::expected<CleanedSummary, SummaryRejection> clean_summary(std::string_view model_text, std::string_view source,
                                                              Script expected) {
  std::string s = prepare::strip_invisible(model_text);
  // Removing single bytes cannot damage other characters, since UTF-8 sequences of several bytes
  // contain no ASCII. It runs before the lines are split so that a bullet behind markup comes to
  // the front of its line.
  std::erase_if(s, [](char c) { return c == '#' || c == '*' || c == '_' || c == '`' || c == '~'; });

  {
    std::string joined;
    for (const auto& line : summary_lines(s)) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    s = std::move(joined);
  }

  // Preambles can be stacked, as in "TL;DR: Summary: ...". Each round shortens s, so the loop
  // ends.
  for (bool again = true; again;) {
    again = false;
    const std::string low = text::lower(s);
    for (std::string_view p : kPreambles) {
      if (low.starts_with(p)) {
        // The cut is counted in characters of s, because lower-casing can change byte lengths and
        // an offset into low might not fit s.
        s = std::string(text::trim_start(std::string_view(s).substr(text::prefix_bytes(s, text::char_count(p)))));
        again = true;
        break;
      }
    }
  }

  constexpr std::u32string_view kQuotes = U"\"'\u00AB\u00BB\u2018\u2019\u201C\u201D";
  // The outer trim removes white space that stood inside the quotes.
  s = std::string(text::trim(strip_chars(text::trim(s), kQuotes, kQuotes, false)));

  // Must precede filter_words: "example[.]com" has to become "example.com" to be recognised as a
  // host.
  for (const auto& [from, to] : kUnfolding) s = replace_all(s, from, to);
  s = filter_words(s);

  // Must follow filter_words, since a dropped word can leave its punctuation behind: "visit
  // example.com , then" becomes "visit , then" and here "visit, then".
  for (const auto& [from, to] : kPunctuationRepairs) s = rewrite_until_gone(s, from, to);
  s = text::collapse_white_space(s);

  // Closing marks make no sense at the front, nor opening ones at the end. The full stop is
  // missing from the trailing set, so a final sentence keeps its own.
  s = strip_chars(s, U"),-.:;>]}\u060C\u061B", U"(,-:;<[{\u2013\u2014\u060C\u061B", true);
  s = std::string(text::trim(s));
  // Capped before the tests, so they judge exactly the text that is returned; a number that was
  // cut off needs no support in the source.
  s = cap_length(std::move(s));

  if (s.empty() || letter_count(s) < kMinLetters) return std::unexpected(SummaryRejection::too_short);
  const std::string low = text::lower(s);
  for (std::string_view r : kRefusals)
    if (low.starts_with(r)) return std::unexpected(SummaryRejection::refusal);
  const NumberSet mine = numbers_in(s);
  const NumberSet theirs = numbers_in(source);
  // std::includes needs both ranges sorted alike, so NumberSet must stay an ordered set. A summary
  // without numbers passes.
  if (!std::includes(theirs.begin(), theirs.end(), mine.begin(), mine.end()))
    return std::unexpected(SummaryRejection::unsupported_number);
  const Script script = prepare::detect_script(s);
  // Expecting Script::other accepts whatever script was detected.
  if (expected != Script::other && script != expected) return std::unexpected(SummaryRejection::wrong_script);
  return CleanedSummary{std::move(s), script};
}

}  // namespace velmorant::summary
