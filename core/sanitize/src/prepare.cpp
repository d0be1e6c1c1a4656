/*
 * Strips a mail body of earlier messages, quotes and signatures, and derives a short snippet and
 * the dominant script from what is left. prepare_body drops invisible characters, trims the lines
 * and hands them to cut_history, which looks for forward markers, header blocks, attributions and
 * quotes and passes each stretch it keeps through cut_signature. The kept lines are then joined
 * into the text, and filtered again for the snippet. Lines are views throughout, so the string
 * they were cut from must outlive these steps; the final text and snippet are copies.
 */
#include "velmorant/sanitize/prepare.hpp"

#include <algorithm>
#include <array>

#include "text_chars.hpp"
#include "velmorant/sanitize/lines.hpp"

namespace velmorant::prepare {
namespace {

// Compared with > and counted from 0, so up to four markers are worked through; what lies below
// the fourth is kept but for its signature.
constexpr int kMaxHistoryDepth = 3;
// Counts the opening From line too, so two more header lines must follow it.
constexpr std::size_t kMinHeaderLines = 3;
constexpr std::size_t kClosingWindow = 12;
constexpr std::size_t kMaxLineAfterClosing = 70;
constexpr std::size_t kMaxWordsAfterClosing = 3;
constexpr std::size_t kMaxGreetingChars = 40;
constexpr std::size_t kSnippetChars = 200;
constexpr std::size_t kSnippetMinSentence = 80;
// The length of the shortest entry in kDisclaimers, "disclaimer"; a shorter entry would be missed
// on lines below this length.
constexpr std::size_t kMinDisclaimerBytes = 10;

// This and the lists below hold lower-case text, because the lines are lowered for the comparison
// and the entries are not.
constexpr std::array<std::string_view, 3> kFromNames = {"from", "من", "المرسل"};
constexpr std::array<std::string_view, 17> kOtherNames = {
    "to",     "cc",      "sent",   "date",    "subject", "reply-to",      "إلى",          "الى", "أرسل",
    "مرسل",   "نسخة",    "أرسلت",  "بتاريخ",  "التاريخ", "الموضوع",       "نسخة إلى", "تاريخ الإرسال"};

constexpr std::array<std::string_view, 6> kForwardMarkers = {
    "forwarded email", "forwarded message",  "begin forwarded message",
    "رسالة محولة",     "الرسالة المحولة", "رسالة معاد توجيهها"};
constexpr std::array<std::string_view, 2> kOriginalMarkers = {"original message", "الرسالة الأصلية"};
constexpr std::array<std::string_view, 5> kForwardSubjects = {"fw:", "fwd:", "إعادة توجيه:", "اعادة توجيه:",
                                                               "محولة:"};

constexpr std::array<std::string_view, 5> kSentFrom = {"sent from my ", "sent from outlook", "get outlook for",
                                                        "أرسلت من", "تم الإرسال من"};
constexpr std::array<std::string_view, 12> kDisclaimers = {
    "disclaimer",
    "confidentiality notice",
    "this email and any",
    "this e-mail and any",
    "this message and any",
    "this message is confidential",
    "this email is confidential",
    "the information contained in this",
    "إخلاء المسؤولية",
    "إخلاء مسؤولية",
    "هذه الرسالة وأي مرفقات",
    "هذه الرسالة سرية"};

constexpr std::array<std::string_view, 21> kClosings = {
    "best",          "thanks",         "cheers",          "regards",          "best regards",   "kind regards",
    "warm regards",  "many thanks",    "thank you",       "sincerely",        "yours sincerely", "yours faithfully",
    "مع التحية",     "مع تحياتي",      "مع خالص التحية", "مع أطيب التحيات", "تحياتي",         "شكرا",
    "شكراً",         "وشكرا",          "وشكراً"};

constexpr std::array<std::string_view, 16> kGreetings = {
    "hi",     "hello",   "hey",          "dear",  "good morning", "good afternoon", "good evening", "مرحبا",
    "مرحباً", "السلام عليكم", "عزيزي", "عزيزتي", "الأخ",          "الأخت",         "صباح الخير",   "مساء الخير"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// one_of(text::lower(s), list), without lowering a line far longer than every entry: lowering
// shrinks a character to no less than a third of its bytes (KELVIN SIGN, three bytes, becomes "k").
template <std::size_t N>
bool lowers_to_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  std::size_t longest = 0;
  for (std::string_view entry : list) longest = std::max(longest, entry.size());
  // For kFromNames the longest entry takes 12 bytes, so a line above 36 bytes is turned down here.
  if (s.size() > 3 * longest) return false;
  // An ASCII line lowers byte for byte: compared in place, without lowering a copy.
  if (text::is_ascii(s)) {
    return std::any_of(list.begin(), list.end(), [s](std::string_view entry) {
      return entry.size() == s.size() &&
             std::equal(s.begin(), s.end(), entry.begin(), [](char a, char b) {
               return text::ascii_lower(a) == b;
             });
    });
  }
  return one_of(text::lower(s), list);
}

template <std::size_t N>
bool starts_with_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return s.starts_with(p); });
}

bool is_invisible(char32_t c) {
  switch (c) {
    // U+200C and U+200D are not among these: they shape Persian words and join emoji, so dropping
    // them would change visible text.
    case 0x00AD: case 0x034F: case 0x061C: case 0x180E: case 0x200B: case 0x200E: case 0x200F: case 0xFEFF:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || (c >= 0xE0000 && c <= 0xE007F);
  }
}

bool is_arabic_block(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The end of the header lines that follow `start`: empty lines are passed over, the walk stops
// at the first non-empty line that is no header. Returns (end, header lines seen).
std::pair<std::size_t, std::size_t> header_run(Lines lines, std::size_t start) {
  // With start 5 and the lines to, blank, subject, blank, plain text, the result is (8, 2): the
  // end lies right after the last header, and the blank line behind it stays with the text that
  // follows.
  std::size_t end = start;
  std::size_t count = 0;
  for (std::size_t j = start; j < lines.size(); ++j) {
    if (lines[j].empty()) continue;
    if (header_kind(lines[j]) == HeaderKind::none) break;
    ++count;
    end = j + 1;
  }
  return {end, count};
}

// Compares single bytes, so the set must be ASCII; strip_trailing_chars handles other characters.
std::string_view strip_set(std::string_view s, std::string_view set, bool front, bool back) {
  // A few characters, compared one by one: the quote search asks this of every line at both ends,
  // where a library search per character costs more than the comparisons.
  const auto in_set = [set](char c) {
    for (const char x : set)
      if (x == c) return true;
    return false;
  };
  if (front)
    while (!s.empty() && in_set(s.front())) s.remove_prefix(1);
  if (back)
    while (!s.empty() && in_set(s.back())) s.remove_suffix(1);
  return s;
}

// Removes a trailing run of the given characters (which may be non-ASCII).
std::string_view strip_trailing_chars(std::string_view s, std::u32string_view chars) {
  while (!s.empty()) {
    const std::size_t start = text::prev_start(s, s.size());
    if (chars.find(text::decode_at(s, start).cp) == std::u32string_view::npos) break;
    s = s.substr(0, start);
  }
  return s;
}

std::size_t word_count(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    const bool space = text::is_white_space(d.cp);
    if (!space && !in_word) ++words;
    in_word = !space;
    i += d.len;
  }
  return words;
}

// A line that may follow a closing: no exclamation or question at its end, at most three words
// when it ends a sentence, and short.
bool short_after_closing(std::string_view line) {
  if (line.empty()) return true;
  if (line.ends_with("!") || line.ends_with("?") || line.ends_with("؟")) return false;
  if (line.ends_with(".") && word_count(line) > kMaxWordsAfterClosing) return false;
  return text::char_count(line) <= kMaxLineAfterClosing;
}

bool is_closing(std::string_view line) {
  // What remains must equal an entry in full: "Thanks!!" becomes thanks and matches, "Thanks for
  // the file" does not.
  const auto stripped = strip_trailing_chars(line, U",. !\u060C");
  return one_of(text::lower(stripped), kClosings);
}

bool is_signature_marker(std::string_view line, std::size_t index) {
  // Equality is enough for lines from prepare_body, which trims them and so turns the usual "-- "
  // into "--".
  if (line == "--") return true;
  if (text::trim_end(line) == "—") return true;
  const std::string low = text::lower(line);
  if (starts_with_one_of(low, kSentFrom)) return true;
  // A disclaimer on the first line is no marker, or a body that opens with such words would be cut
  // to nothing.
  return index > 0 && low.size() >= kMinDisclaimerBytes && starts_with_one_of(low, kDisclaimers);
}

void append(std::vector<std::string_view>& out, const std::vector<std::string_view>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

bool is_greeting(std::string_view item) {
  if (text::char_count(item) > kMaxGreetingChars) return false;
  const std::string_view end = text::trim_end(item);
  // A short item ending in a comma counts whatever its words, so a bare name with a comma is a
  // greeting too.
  if (end.ends_with(",") || end.ends_with("،")) return true;
  const std::string low = text::lower(item);
  for (std::string_view g : kGreetings) {
    if (low == g) return true;
    // The character after the greeting must be a space or a comma: "hi there" matches, "history"
    // does not.
    if (low.size() > g.size() && low.starts_with(g) && (low[g.size()] == ' ' || low[g.size()] == ',')) return true;
  }
  return false;
}

std::string make_snippet(const std::vector<std::string_view>& items) {
  std::string joined;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += items[k];
  }
  std::string snippet = text::collapse_white_space(joined);
  if (text::char_count(snippet) <= kSnippetChars) return snippet;

  const std::string_view head(snippet.data(), text::prefix_bytes(snippet, kSnippetChars));
  // The last sentence end with at least 80 characters before it.
  std::size_t chars = 0;
  std::size_t sentence_end = std::string_view::npos;
  for (std::size_t i = 0; i < head.size();) {
    const auto d = text::decode_at(head, i);
    if ((d.cp == '.' || d.cp == '!' || d.cp == '?' || d.cp == 0x061F) && chars >= kSnippetMinSentence)
      sentence_end = i + d.len;
    ++chars;
    i += d.len;
  }
  if (sentence_end != std::string_view::npos) return std::string(head.substr(0, sentence_end));

  std::string_view cut = head;
  // Backs up to the last space so as not to end inside a word; a head without spaces is cut at 200
  // characters. The ellipsis comes on top of that count.
  if (const std::size_t space = head.rfind(' '); space != std::string_view::npos) cut = head.substr(0, space);
  std::string out(text::trim_end(cut));
  out += "\u2026";
  return out;
}

}  // namespace

std::string strip_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+00AD, the lowest invisible character, starts with the byte 0xC2, and continuation bytes
    // lie below that, so no match can begin on a smaller byte.
    if (c < 0xC2) {  // ASCII and stray bytes are never invisible
      ++i;
      continue;
    }
    const auto d = text::decode_at(text, i);
    if (is_invisible(d.cp)) {
      out.append(text.substr(run, i - run));
      run = i + d.len;
    }
    i += d.len;
  }
  out.append(text.substr(run));
  return out;
}

Script detect_script(std::string_view text) {
  std::size_t arabic = 0, latin = 0, other = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    i += d.len;
    if (!text::is_letter(d.cp)) continue;
    if (is_arabic_block(d.cp))
      ++arabic;
    else if (d.cp < 0x80 || (d.cp >= 0xC0 && d.cp <= 0x24F))
      ++latin;
    else
      ++other;
  }
  if (arabic + latin + other == 0) return Script::other;
  // Arabic must outnumber Latin but may tie with the other scripts. Five Arabic and five Latin
  // letters give latin; five Arabic, three Latin and six others give other.
  if (arabic > latin && arabic >= other) return Script::arabic;
  if (latin < other) return Script::other;
  return Script::latin;
}

bool has_alphanumeric(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    if (text::is_alnum(d.cp)) return true;
    i += d.len;
  }
  return false;
}

HeaderKind header_kind(std::string_view line) {
  // Bold asterisks may close before or after the colon; stripping here and again behind the name
  // leaves From in both cases.
  line = strip_set(line, "*", true, false);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderKind::none;
  const std::string_view raw = strip_set(text::trim(line.substr(0, colon)), "*", false, true);
  if (raw.empty() || raw.size() > 64) return HeaderKind::none;  // far longer than every known name
  // An ASCII name (nearly every one) is compared in place.
  if (text::is_ascii(raw)) {
    if (lowers_to_one_of(raw, kFromNames)) return HeaderKind::from;
    if (lowers_to_one_of(raw, kOtherNames)) return HeaderKind::other;
    return HeaderKind::none;
  }
  const std::string name = text::lower(raw);
  if (one_of(name, kFromNames)) return HeaderKind::from;
  if (one_of(name, kOtherNames)) return HeaderKind::other;
  return HeaderKind::none;
}

std::optional<std::size_t> header_block_at(Lines lines, std::size_t position) {
  // Only a from name opens a block; the other names count just as followers, so a lone line such
  // as "to: all" in body text starts nothing.
  if (position >= lines.size() || header_kind(lines[position]) != HeaderKind::from) return std::nullopt;
  const auto [end, count] = header_run(lines, position + 1);
  if (count + 1 < kMinHeaderLines) return std::nullopt;
  return end;
}

bool is_forward_marker(std::string_view line) {
  // The dashes go first, then a closing colon: "--- Forwarded message ---" and "Begin forwarded
  // message:" both come down to an entry. The line must hold nothing else.
  line = strip_set(line, "-_= ", true, true);
  line = strip_set(line, ":", false, true);
  return lowers_to_one_of(line, kForwardMarkers);
}

bool is_original_marker(std::string_view line) {
  line = strip_set(line, "-_= ", true, true);
  return lowers_to_one_of(line, kOriginalMarkers);
}

bool ends_attribution(std::string_view line) {
  const std::string_view end = text::trim_end(line);
  // An ASCII line holds none of the Arabic forms and lowers byte for byte: tested in place.
  if (text::is_ascii(end)) {
    constexpr std::string_view kWrote = "wrote:";
    return end.size() >= kWrote.size() &&
           std::equal(kWrote.begin(), kWrote.end(), end.end() - kWrote.size(), [](char w, char c) {
             return w == text::ascii_lower(c);
           });
  }
  const std::string low = text::lower(end);
  if (low.empty()) return false;
  if (low.ends_with("wrote:") || low.ends_with("كتب:") || low.ends_with("كتبت:")) return true;
  // Arabic may put the verb before the name, so it may stand anywhere inside a line that ends in a
  // colon, with a space on both sides to keep it from matching inside a longer word.
  return low.ends_with(":") &&
         (low.find(" كتب ") != std::string::npos || low.find(" كتبت ") != std::string::npos);
}

std::optional<std::size_t> attribution_at(Lines lines, std::size_t position) {
  if (position >= lines.size()) return std::nullopt;
  const std::string_view line = lines[position];
  const bool starts = (line.size() >= 3 && (line[0] == 'o' || line[0] == 'O') && (line[1] == 'n' || line[1] == 'N') &&
                       line[2] == ' ') ||
                      line.starts_with("في ");
  if (!starts) return std::nullopt;
  if (ends_attribution(line)) return position + 1;
  // Mail programs wrap long attributions, so the ending may be on the next line: for position 4
  // the result is 5 with one line and 6 with two.
  if (position + 1 < lines.size() && ends_attribution(lines[position + 1])) return position + 2;
  return std::nullopt;
}

// Treats three kinds of marker differently. Text above a forward marker is kept and the walk goes
// on below it. An earlier message ends the walk if there is text above it, unless the subject says
// this is a forward. A reply also ends the walk if there is text above it and is otherwise
// skipped, so an answer written below the quote is still found.
std::vector<std::string_view> cut_history(Lines lines, bool forward, int depth) {
  enum class Kind { forwarded, earlier, reply };
  std::vector<std::string_view> kept;
  // Each pass handles one marker; a reply with nothing above restarts below the quote, and
  // the tail of a forward continues one level deeper.
  while (true) {
    if (depth > kMaxHistoryDepth) {
      append(kept, cut_signature(lines));
      return kept;
    }
    std::size_t i = 0;
    std::size_t d = 0;
    std::optional<Kind> kind;
    for (; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.empty()) continue;
      if (is_forward_marker(line)) {
        kind = Kind::forwarded;
      } else if (is_original_marker(line)) {
        kind = Kind::earlier;
      }
      if (kind) {
        // After an explicit marker any number of header lines is skipped; the minimum in
        // header_block_at applies only without one.
        const auto [end, count] = header_run(lines, i + 1);
        d = count == 0 ? i + 1 : end;
        break;
      }
      if (auto end = header_block_at(lines, i)) {
        kind = Kind::earlier;
        d = *end;
        break;
      }
      if (auto end = attribution_at(lines, i)) {
        kind = Kind::reply;
        // d lies right below the attribution, not below the quote. When nothing stands above, the
        // next pass meets the quoted lines and skips them in turn, which takes up a second level
        // of depth.
        d = *end;
        break;
      }
      if (line.starts_with(">")) {
        kind = Kind::reply;
        d = i + 1;
        while (d < lines.size() && (lines[d].empty() || lines[d].starts_with(">"))) ++d;
        break;
      }
    }
    if (!kind) {
      append(kept, cut_signature(lines));
      return kept;
    }
    bool content_above = false;
    // Only lines with a letter or digit count, so blank lines or a row of dashes above the marker
    // do not pass for text.
    for (std::size_t k = 0; k < i && !content_above; ++k) content_above = has_alphanumeric(lines[k]);

    if (*kind == Kind::reply) {
      if (content_above) {
        append(kept, cut_signature(lines.first(i)));
        return kept;
      }
    } else if (*kind == Kind::earlier && content_above && !forward) {
      append(kept, cut_signature(lines.first(i)));
      return kept;
    } else {
      append(kept, cut_signature(lines.first(i)));
    }
    // d is at least i + 1 here, so each pass leaves fewer lines.
    lines = lines.subspan(d);
    ++depth;
  }
}

std::vector<std::string_view> cut_signature(Lines lines) {
  std::size_t cut = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_signature_marker(lines[i], i)) {
      cut = i;
      break;
    }
  }
  const std::size_t from = cut > kClosingWindow + 1 ? cut - kClosingWindow : 1;
  for (std::size_t i = from; i < cut; ++i) {
    bool short_tail = true;
    // Each line between the closing and the cut must be short, and the first closing that meets
    // this wins, so "many thanks" above a long paragraph stays.
    for (std::size_t k = i + 1; k < cut && short_tail; ++k) short_tail = short_after_closing(lines[k]);
    if (short_tail && is_closing(lines[i])) {
      cut = i;
      break;
    }
  }
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(cut)};
}

std::vector<std::string_view> snippet_lines(Lines lines) {
  std::vector<std::string_view> out;
  for (const std::string_view line : lines) {
    const std::string_view t = text::trim(line);
    if (!has_alphanumeric(t)) continue;
    // A link with words after it stays; only a bare one is dropped.
    if ((t.starts_with("http://") || t.starts_with("https://")) && t.find(' ') == std::string_view::npos) continue;
    if (t.starts_with("[cid:") || t.starts_with("[image")) continue;
    out.push_back(line);
  }
  return out;
}

PreparedBody prepare_body(std::string_view body, std::optional<std::string_view> subject) {
  const std::string stripped = strip_invisible(body);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (auto line = lines_next(stripped, pos)) lines.push_back(text::trim(*line));

  bool forward = false;
  if (subject) forward = starts_with_one_of(text::lower(text::trim_start(*subject)), kForwardSubjects);

  std::vector<std::string_view> kept = cut_history(lines, forward, 0);
  // If cutting left no letter or digit, as with a body that is one long quote, all lines come back
  // without their leading > marks.
  if (std::none_of(kept.begin(), kept.end(), [](std::string_view l) { return has_alphanumeric(l); })) {
    kept.clear();
    for (std::string_view line : lines) kept.push_back(strip_set(line, "> ", true, false));
  }

  PreparedBody out;
  bool gap = false;
  for (std::string_view line : kept) {
    if (line.empty()) {
      // Remembers a blank line until the next text line, so blank lines at the start and end
      // vanish and a run shrinks to one: a, blank, blank, b is joined as "a\n\nb".
      gap = !out.text.empty();
      continue;
    }
    if (!out.text.empty()) out.text += gap ? "\n\n" : "\n";
    gap = false;
    out.text += line;
  }

  std::vector<std::string_view> items = snippet_lines(kept);
  // A greeting is dropped only if another item is left to show.
  if (items.size() >= 2 && is_greeting(items.front())) items.erase(items.begin());
  out.snippet = make_snippet(items);
  out.script = detect_script(out.text);
  return out;
}

}  // namespace velmorant::prepare
