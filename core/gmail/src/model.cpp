/*
 * Turns a Gmail message resource, already parsed into JSON values, into the mail core's own
 * records. read_message is the path for a message's metadata: it maps the label ids, then looks up
 * headers and hands them to the address, message id and encoded-word parsers. walk_parts is the
 * path for content: it flattens the part tree into one body and a list of attachments, and
 * mark_inline can then be run over that list with the HTML. Malformed fields give an empty
 * optional, a default or their literal text. No state changes between calls, so a result depends
 * on the arguments alone.
 */
#include "model.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "label_ids.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::gmail::model {
namespace {

// These are the headers that read_message and read_header_fields look up. A new lookup there needs
// its name here too, or a response to metadata_query will lack it. The names go into the query
// unescaped, so they must hold only URL-safe characters.
constexpr std::array<std::string_view, 13> kMetadataHeaders{
    "From",     "To",         "Cc",          "Reply-To",         "Subject", "Message-ID",     "In-Reply-To",
    "References", "List-Unsubscribe", "List-Id", "Auto-Submitted", "Precedence", "Content-Type"};

// Length of a white-space character (Unicode White_Space) at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) { return unicode_white_space_at(s, i); }

bool is_space_char(std::string_view s, std::size_t i) { return space_at(s, i) != 0; }

// Gives 0 to 15, or -1 for a character that is no hex digit, which lets decode_q leave a bad
// escape as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes come off each end whether or not they are paired, and the result is a view into the
// caller's text.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The WHATWG labels we know, each to an ICU converter name; "" is the replacement encoding.
struct Label {
  std::string_view label;
  // Null-terminated, as ucnv_open needs; decode_text tests the first character to spot the
  // replacement encoding.
  const char* converter;
};
// Keys must be lower case, because decode_text lowers the label before comparing. Latin-1 and
// ASCII labels go to windows-1252, as the WHATWG standard has it, so byte 0x93 becomes a curly
// quote rather than a control character.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"iso-8859-2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"iso-8859-5", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"}, {"arabic", "ISO-8859-6"}, {"iso-8859-7", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"}, {"latin9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"}, {"koi8-r", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"macintosh", "macintosh"}, {"mac", "macintosh"}, {"windows-874", "windows-874"},
    {"tis-620", "windows-874"}, {"windows-1250", "windows-1250"}, {"cp1250", "windows-1250"},
    {"windows-1251", "windows-1251"}, {"cp1251", "windows-1251"}, {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"}, {"iso-8859-9", "windows-1254"}, {"latin5", "windows-1254"},
    {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"}, {"gbk", "GBK"}, {"gb2312", "GBK"}, {"x-gbk", "GBK"},
    {"chinese", "GBK"}, {"gb18030", "GB18030"}, {"big5", "Big5-HKSCS"}, {"big5-hkscs", "Big5-HKSCS"},
    {"euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"}, {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"euc-kr", "windows-949"},
    {"ks_c_5601-1987", "windows-949"}, {"windows-949", "windows-949"}, {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"csiso2022kr", ""}, {"hz-gb-2312", ""}, {"iso-2022-cn", ""}, {"iso-2022-cn-ext", ""},
    {"iso-2022-kr", ""}, {"replacement", ""},
};

// Goes through UTF-16, which ICU works in, and then writes the UTF-8 itself. If the converter
// can't be opened or the conversion fails, the bytes are repaired as UTF-8 instead, so the caller
// gets text either way.
std::string convert(const char* converter, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &status);
  if (U_FAILURE(status) || cnv == nullptr) return utf8::repair(bytes);
  // Room for two units per byte and 16 more. Should a result still not fit, ICU reports an
  // overflow error and the fallback below is taken.
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(cnv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(cnv);
  if (U_FAILURE(status)) return utf8::repair(bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (int32_t i = 0; i < n; ++i) {
    char32_t cp = wide[static_cast<std::size_t>(i)];
    // A high and a low surrogate together make one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The second unit is then skipped.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[static_cast<std::size_t>(i) + 1] >= 0xDC00 &&
        wide[static_cast<std::size_t>(i) + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[static_cast<std::size_t>(i) + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
      cp = 0xFFFD;
    }
    utf8::append(out, cp);
  }
  return out;
}

}  // namespace

// The result is a view into s, so the text behind it must outlive it.
std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

bool iequals(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }


// Returns a pointer into the object, good only while that object lives and is unchanged. A value
// that is not an object counts as having no members, and with duplicate keys the first wins.
const Value* member(const Value& object, std::string_view name) {
  if (object.kind != json::Kind::Object) return nullptr;
  for (const auto& m : object.members) {
    if (m.key == name) return &m.value;
  }
  return nullptr;
}

// A member of another kind reads the same as a missing one, so callers need a single null check.
const std::string* string_member(const Value& object, std::string_view name) {
  const Value* v = member(object, name);
  return v != nullptr && v->kind == json::Kind::String ? &v->string : nullptr;
}

const std::vector<Value>* array_member(const Value& object, std::string_view name) {
  const Value* v = member(object, name);
  return v != nullptr && v->kind == json::Kind::Array ? &v->items : nullptr;
}

// Accepts null so that the result of member can be passed straight in; items that are not strings
// are skipped.
std::vector<std::string> string_items(const Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || array->kind != json::Kind::Array) return out;
  for (const auto& item : array->items) {
    if (item.kind == json::Kind::String) out.push_back(item.string);
  }
  return out;
}

// Percent-encodes each byte outside the URL unreserved set, so a slash in an id becomes %2F and
// can't split the path. UTF-8 text is encoded byte by byte: C3 A9 gives %C3%A9.
std::string encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed, and a byte such as 0xC3 would then give a negative index into
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The parameter is repeated once per header:
// format=metadata&metadataHeaders=From&metadataHeaders=To and so on.
std::string metadata_query() {
  std::string q = "format=metadata";
  for (auto name : kMetadataHeaders) {
    q += "&metadataHeaders=";
    q += name;
  }
  return q;
}

// Returns the raw value of the first header with this name, ignoring ASCII case. If that first
// match has no string value the search ends there, and later duplicates are not tried.
std::optional<std::string> header(const Value& part, std::string_view name) {
  const auto* headers = array_member(part, "headers");
  if (headers == nullptr) return std::nullopt;
  for (const auto& h : *headers) {
    const std::string* n = string_member(h, "name");
    if (n == nullptr || !iequals(*n, name)) continue;
    const std::string* v = string_member(h, "value");
    if (v == nullptr) return std::nullopt;
    return *v;
  }
  return std::nullopt;
}

// Decodes before trimming, so white space that came out of an encoded word goes too. A blank
// header counts as absent, which means a returned string is never empty.
std::optional<std::string> text_header(const Value& part, std::string_view name) {
  auto v = header(part, name);
  if (!v) return std::nullopt;
  std::string decoded = decode_words(*v);
  std::string_view t = trim(decoded);
  if (t.empty()) return std::nullopt;
  // The view points into the local decoded string, so the text has to be copied out.
  return std::string(t);
}

// Headers that are absent leave their fields at the defaults. Address and id headers are passed on
// raw, because their parsers must see the structure before any encoded word is decoded.
MessageHeaders read_header_fields(const Value& part) {
  MessageHeaders h;
  if (auto v = header(part, "To")) h.to = parse_address_list(*v);
  if (auto v = header(part, "Cc")) h.cc = parse_address_list(*v);
  if (auto v = header(part, "Reply-To")) h.reply_to = parse_address_list(*v);
  if (auto v = header(part, "In-Reply-To")) h.in_reply_to = parse_message_id(*v);
  if (auto v = header(part, "References")) h.references = parse_references(*v);
  h.list_unsubscribe = text_header(part, "List-Unsubscribe");
  h.list_id = text_header(part, "List-Id");
  h.auto_submitted = text_header(part, "Auto-Submitted");
  h.precedence = text_header(part, "Precedence");
  if (auto v = header(part, "Content-Type")) {
    std::string_view t = *v;
    while (!t.empty() && is_space_char(t, 0)) t.remove_prefix(space_at(t, 0));
    // The type name is 13 characters long, so parameters after it, as in "text/calendar;
    // method=REQUEST", don't disturb the comparison.
    h.has_invite = ascii_lower(t.substr(0, 13)) == "text/calendar";
  }
  return h;
}

namespace {

// Parses a signed decimal string and gives 0 for anything missing, malformed or out of range, so 0
// also stands for an unknown date.
std::int64_t read_date(const std::string* text) {
  if (text == nullptr || text->empty()) return 0;
  std::string_view s = *text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Rejects a lone sign, a second sign and trailing text such as "12x".
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return 0;
  if (!negative) return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
  // The negative range reaches one further than the positive, down to a magnitude of 2^63. That
  // value doesn't fit in int64_t before negation, so the next line returns INT64_MIN for it
  // directly.
  if (v > static_cast<std::uint64_t>(INT64_MAX) + 1) return 0;
  return v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
}

}  // namespace

// Only a missing id makes this fail; other fields that are absent keep their defaults, so a
// partial resource still gives a message.
std::optional<RemoteMessage> read_message(const Value& resource) {
  const std::string* id = string_member(resource, "id");
  if (id == nullptr) return std::nullopt;
  // never destroyed: the core's threads may still use it while the process exits
  static const Value& kNoPayload = *new Value;
  const Value* payload = member(resource, "payload");
  // With no payload the header lookups below simply find nothing, and the fields taken from the
  // resource itself are still filled in.
  const Value& part = payload != nullptr ? *payload : kNoPayload;
  RemoteMessage m;
  m.remote_id = *id;
  const LabelState state = state_from_label_ids(string_items(member(resource, "labelIds")));
  m.containers = state.containers;
  m.labels = state.labels;
  m.read = state.read;
  m.flag_state = state.flagged ? kFlagFlagged : kFlagNone;
  m.draft = state.draft;
  MessageHeaders headers = read_header_fields(part);
  // Recipients are To followed by Cc. They are copied, since headers is itself moved into the
  // message at the end.
  m.recipients = headers.to;
  m.recipients.insert(m.recipients.end(), headers.cc.begin(), headers.cc.end());
  m.references = headers.references;
  m.in_reply_to = headers.in_reply_to;
  if (auto v = header(part, "Message-ID")) m.message_id = parse_message_id(*v);
  if (const std::string* t = string_member(resource, "threadId")) m.provider_thread_id = *t;
  m.date = read_date(string_member(resource, "internalDate"));
  if (auto v = header(part, "From")) {
    auto list = parse_address_list(*v);
    // A From header may list several addresses; the first one that parses becomes the sender.
    if (!list.empty()) m.sender = std::move(list.front());
  }
  if (auto v = header(part, "Subject")) m.subject = decode_words(*v);
  // Gmail returns the snippet with HTML entities in it, so they are decoded to plain text here.
  if (const std::string* s = string_member(resource, "snippet")) m.snippet = decode_entities(*s);
  // An estimate from the top-level type alone, as the metadata format carries no part tree.
  // walk_parts gives the actual list.
  if (const std::string* t = string_member(part, "mimeType")) m.has_attachments = iequals(*t, "multipart/mixed");
  // Must stay after the last use of headers above, since the move empties it.
  m.headers = std::move(headers);
  return m;
}

// Splits on commas and semicolons that lie outside quotes, angle brackets and comments, then gives
// each piece to parse_address. A piece that yields no address is dropped without affecting its
// neighbours.
std::vector<MailAddress> parse_address_list(std::string_view value) {
  std::vector<MailAddress> out;
  std::string buffer;
  bool quoted = false;
  bool angle = false;
  int depth = 0;
  auto flush = [&] {
    if (auto a = parse_address(buffer)) out.push_back(std::move(*a));
    buffer.clear();
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Inside a comment only the nesting depth matters, so separators and quotes there have no
    // effect and none of the text is kept.
    if (depth > 0) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      continue;
    }
    if (c == '"') {
      // The quote stays in the buffer; parse_address strips it. Tracking it here keeps "Doe, Jane"
      // in one piece.
      quoted = !quoted;
      buffer.push_back(c);
    } else if (c == '\\' && quoted) {
      // Keeps the escaped character without its backslash and steps over it, so \" doesn't end the
      // quoted name.
      if (i + 1 < value.size()) buffer.push_back(value[++i]);
    } else if (c == '(' && !quoted && !angle) {
      ++depth;
    } else if (c == '<' && !quoted) {
      angle = true;
      buffer.push_back(c);
    } else if (c == '>' && !quoted) {
      angle = false;
      buffer.push_back(c);
    } else if ((c == ',' || c == ';') && !quoted && !angle) {
      flush();
    } else if (c == ':' && !quoted && !angle) {
      // What came before the colon is a group name. In "Team: A, B;" the colon drops "Team", the
      // comma ends A and the semicolon ends B.
      buffer.clear();
    } else {
      buffer.push_back(c);
    }
  }
  // The last address usually has no separator after it. If one did follow, the empty buffer gives
  // no address and nothing is added.
  flush();
  return out;
}

// Reads either a name with the address in angle brackets or a bare address. The only check on the
// address is that it contains an @.
std::optional<MailAddress> parse_address(std::string_view text) {
  const std::string_view t = trim(text);
  // Searching from the end finds the address brackets even when the display name holds a < of its
  // own.
  const auto lt = t.rfind('<');
  const auto gt = t.rfind('>');
  std::optional<std::string> name;
  std::string_view address = t;
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    // Quotes come off before decoding, so an encoded word inside them is still decoded.
    const std::string_view raw = trim(strip_quotes(trim(t.substr(0, lt))));
    name = std::string(trim(decode_words(raw)));
    address = t.substr(lt + 1, gt - lt - 1);
  }
  // Strip white space and quotes at both ends.
  for (bool changed = true; changed;) {
    // Each pass can uncover more to strip: quotes around a padded address leave spaces, which the
    // next pass trims. A pass that changes something shortens the view, so the loop ends.
    changed = false;
    const std::string_view a = trim(address);
    if (a.size() != address.size()) changed = true;
    address = a;
    if (!address.empty() && (address.front() == '"' || address.back() == '"')) {
      address = strip_quotes(address);
      changed = true;
    }
  }
  if (address.empty() || address.find('@') == std::string_view::npos) return std::nullopt;
  MailAddress out{std::string(address), std::nullopt};
  // A name that only repeats the address tells the reader nothing, so it is left out.
  if (name && !name->empty() && *name != out.email) out.name = std::move(name);
  return out;
}

// Takes what lies between the first < and the last >, or the whole trimmed value when there are no
// brackets. A blank result counts as no id.
std::optional<std::string> parse_message_id(std::string_view value) {
  std::string_view t = trim(value);
  const auto lt = t.find('<');
  const auto gt = t.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) t = t.substr(lt + 1, gt - lt - 1);
  t = trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Collects the bracketed ids in order and ignores text between them. Only when that finds none is
// the value split at white space, so "<a> <b>" and "a b" both give a and b.
std::vector<std::string> parse_references(std::string_view value) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const auto lt = value.find('<', pos);
    if (lt == std::string_view::npos) break;
    const auto gt = value.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const std::string_view id = trim(value.substr(lt + 1, gt - lt - 1));
    if (!id.empty()) out.emplace_back(id);
    pos = gt + 1;
  }
  if (!out.empty()) return out;
  std::size_t i = 0;
  std::string piece;
  while (i < value.size()) {
    const std::size_t n = space_at(value, i);
    if (n != 0) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has unspecified contents, so it is cleared before the next piece is
      // built.
      piece.clear();
      i += n;
    } else {
      piece.push_back(value[i++]);
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

// The result is raw bytes in the word's charset, not yet text; decode_words passes them to
// decode_text. An incomplete or non-hex escape is kept literally, so "=4" at the end stays "=4".
std::string decode_q(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Replaces encoded words of the form =?charset?encoding?data?= and copies everything else. White
// space is held in pending until what follows is known, because it is dropped between two encoded
// words but kept next to ordinary text. Two words holding a and b give "ab", while a word followed
// by plain b gives "a b".
std::string decode_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  std::string pending;
  bool after_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "=?") == 0) {
      const auto q1 = text.find('?', i + 2);
      const auto q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
      // The search starts past the third question mark, so data that opens with an escape, as in
      // ?Q?=41?=, isn't cut off at its own delimiter.
      const auto end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
      // The encoding is exactly one letter. Anything else falls through and is copied as plain
      // text, one character at a time.
      if (end != std::string_view::npos && q2 == q1 + 2) {
        const std::string_view charset = text.substr(i + 2, q1 - i - 2);
        const char enc = text[q1 + 1];
        const std::string_view encoded = text.substr(q2 + 1, end - q2 - 1);
        bool spaced = false;
        // An encoded word can't contain white space, so a match that spans some is treated as
        // ordinary text.
        for (std::size_t k = 0; k < encoded.size() && !spaced; ++k) spaced = is_space_char(encoded, k);
        std::optional<std::string> bytes;
        if (!spaced) {
          if (enc == 'B' || enc == 'b') {
            bytes = base64::decode(encoded, {base64::Alphabet::standard, base64::Padding::optional, true});
          } else if (enc == 'Q' || enc == 'q') {
            bytes = decode_q(encoded);
          }
        }
        if (bytes) {
          // The charset may carry a language after an asterisk, as in utf-8*en; without one, find
          // gives npos and the whole label is kept.
          const std::string_view label = charset.substr(0, charset.find('*'));
          if (!after_word) out += pending;
          pending.clear();
          out += decode_text(label, *bytes);
          after_word = true;
          i = end + 2;
          continue;
        }
      }
    }
    const std::size_t n = space_at(text, i);
    if (n != 0) {
      pending.append(text.substr(i, n));
      i += n;
    } else {
      out += pending;
      pending.clear();
      out.push_back(text[i++]);
      // Ordinary text breaks the run, so white space before the next encoded word will be kept.
      after_word = false;
    }
  }
  out += pending;
  return out;
}

// Picks a converter from the label, with UTF-8 for one that isn't in the table. A byte order mark
// overrides the label, even one for the replacement encoding, and is removed from the text.
std::string decode_text(std::string_view label, std::string_view bytes) {
  const char* converter = "UTF-8";
  const std::string key = ascii_lower(trim(label));
  for (const auto& l : kLabels) {
    if (l.label == key) {
      converter = l.converter;
      break;
    }
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    converter = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    converter = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    converter = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (*converter == '\0') {
    // The replacement encoding never shows the content: any non-empty input becomes a single
    // U+FFFD.
    return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  }
  if (std::string_view(converter) == "UTF-8") return utf8::repair(bytes);
  return convert(converter, bytes);
}

// Makes one pass and doesn't rescan its output, so "&amp;lt;" gives "&lt;" and not "<". Entities
// it doesn't know stay as they were written.
std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const auto semi = text.find(';', i + 1);
    std::optional<char32_t> cp;
    // Nine characters are enough for the longest code point, #x10FFFF or #1114111, and the limit
    // keeps a stray & from pairing with a distant semicolon.
    if (semi != std::string_view::npos && semi - i - 1 <= 9) {
      const std::string_view name = text.substr(i + 1, semi - i - 1);
      if (name == "lt") cp = U'<';
      else if (name == "gt") cp = U'>';
      else if (name == "quot") cp = U'"';
      else if (name == "apos") cp = U'\'';
      else if (name == "amp") cp = U'&';
      else if (name == "nbsp") cp = 0xA0;
      else if (name.size() > 1 && name[0] == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
          base = 16;
          digits.remove_prefix(1);
        }
        // from_chars doesn't accept a leading plus, so one is removed here.
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        std::uint32_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        // The whole of the digits must be used, and surrogates and values above 0x10FFFF are
        // refused because UTF-8 can't carry them.
        if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() &&
            !(v >= 0xD800 && v <= 0xDFFF) && v <= 0x10FFFF)
          cp = v;
      }
    }
    if (cp) {
      utf8::append(out, *cp);
      i = semi + 1;
    } else {
      // Only the & is copied, so the text after it is scanned normally and may hold an entity of
      // its own.
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

// Gmail sends body data in the URL-safe base64 alphabet, unlike the standard one used in encoded
// words.
std::optional<std::string> decode_data(std::string_view text) {
  return base64::decode(trim(text), {base64::Alphabet::url_safe, base64::Padding::optional, true});
}

// ---- Part walk ----

std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  // Starting at the first semicolon skips the main value, so only parameters are compared. One
  // with an empty value is passed over, and a later one of the same name can still match.
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = value.find(';', pos + 1);
    const std::string_view piece = value.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
    pos = next;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (!iequals(trim(piece.substr(0, eq)), name)) continue;
    const std::string_view v = strip_quotes(trim(piece.substr(eq + 1)));
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

std::string part_charset(const Value& part) {
  if (auto ct = header(part, "Content-Type")) {
    if (auto cs = header_param(*ct, "charset")) return *cs;
  }
  return "utf-8";
}

// Tells apart content that is held on the server, content sent along in the resource, and none. An
// attachment id is tried first, so data beside it is ignored. Data that can't be decoded gives
// Empty, as a missing body does.
PartData part_data(const Value& part) {
  const Value* body = member(part, "body");
  if (body == nullptr) return Empty{};
  if (const std::string* id = string_member(*body, "attachmentId"); id != nullptr && !id->empty()) return Remote{*id};
  if (const std::string* data = string_member(*body, "data")) {
    if (auto bytes = decode_data(*data)) return std::move(*bytes);
  }
  return Empty{};
}

namespace {

// The JSON number may have been parsed as an integer or as floating point. A float counts only if
// it is whole and not negative: 12.0 gives 12, while 12.5 gives no size.
std::optional<std::uint64_t> part_size(const Value& part) {
  const Value* body = member(part, "body");
  if (body == nullptr) return std::nullopt;
  const Value* size = member(*body, "size");
  if (size == nullptr) return std::nullopt;
  if (size->kind == json::Kind::Unsigned) return size->uint;
  if (size->kind == json::Kind::Float && size->real >= 0 && size->real == static_cast<double>(static_cast<std::uint64_t>(size->real)))
    return static_cast<std::uint64_t>(size->real);
  return std::nullopt;
}

// Decides whether a leaf is a body, an attachment or neither. The file name is looked for in the
// part's filename field, then in Content-Disposition, then in Content-Type, and having one makes
// the leaf an attachment whatever its type.
void visit_leaf(const Value& part, const std::string& type, PartWalk& walk, std::optional<BodyPart>& html,
                std::optional<BodyPart>& text) {
  std::string name;
  if (const std::string* f = string_member(part, "filename"); f != nullptr && !trim(*f).empty()) {
    name = *f;
  } else if (auto cd = header(part, "Content-Disposition"); cd && header_param(*cd, "filename")) {
    name = *header_param(*cd, "filename");
  } else if (auto ct = header(part, "Content-Type"); ct && header_param(*ct, "name")) {
    name = *header_param(*ct, "name");
  }
  name = decode_words(trim(name));
  std::optional<std::string> disposition;
  // Keeps only the word before the first semicolon, lowered, so "Attachment; filename=x" compares
  // equal to "attachment" below.
  if (auto cd = header(part, "Content-Disposition")) disposition = ascii_lower(trim(std::string_view(*cd).substr(0, cd->find(';'))));
  std::optional<std::string> content_id;
  if (auto cid = header(part, "Content-ID")) content_id = parse_message_id(*cid);
  const bool is_text = type.starts_with("text/");
  const auto size = part_size(part);

  bool attachment = true;
  // An absent disposition also compares unequal here. A nameless image with a Content-ID skips
  // this block and is listed, so that mark_inline can match it, while a text part stays a body
  // candidate even with a Content-ID.
  if (name.empty() && disposition != "attachment" && (is_text || !content_id)) {
    if (type == "message/rfc822" || (!is_text && size.value_or(0) > 0)) {
      attachment = true;
    } else if (type == "text/html" || type == "text/plain") {
      auto& slot = type == "text/html" ? html : text;
      // The first part of each type wins; a later nameless one is dropped and does not become an
      // attachment.
      if (!slot) slot = BodyPart{part_data(part), part_charset(part), type == "text/html"};
      return;
    } else {
      // Other nameless text types, and nameless parts of no known size, are dropped. A nameless
      // text/calendar part ends here too, but walk_parts has already noted it.
      return;
    }
  }
  if (!attachment) return;
  const std::string* part_id = string_member(part, "partId");
  // The part id is the attachment's remote_id, so a leaf without one can't be listed.
  if (part_id == nullptr) return;
  if (const Value* body = member(part, "body")) {
    // Gmail's attachment ids are kept apart from the attachment records, paired with the part id
    // that links the two.
    if (const std::string* aid = string_member(*body, "attachmentId")) walk.attachment_ids.emplace_back(*part_id, *aid);
  }
  RemoteAttachment a;
  a.remote_id = *part_id;
  a.filename = !name.empty() ? name
               : type == "message/rfc822" ? "message.eml"
               : type.starts_with("image/") ? "image"
                                            : "attachment";
  a.mime = type.empty() ? "application/octet-stream" : type;
  a.content_id = content_id;
  a.size = size.value_or(0);
  walk.attachments.push_back(std::move(a));
}

}  // namespace

// Visits the parts in document order and returns the body and attachments found. The stack's
// pointers lead into payload, which must stay unchanged during the walk.
PartWalk walk_parts(const Value& payload) {
  PartWalk walk;
  std::optional<BodyPart> html, text;
  // Iterative, children in order, so that no tree depth can exhaust the stack.
  std::vector<const Value*> stack{&payload};
  while (!stack.empty()) {
    const Value& part = *stack.back();
    stack.pop_back();
    const std::string* mt = string_member(part, "mimeType");
    const std::string type = mt != nullptr ? ascii_lower(*mt) : std::string();
    // Checked before the part is sorted into container or leaf, so an invitation counts even if
    // visit_leaf drops it.
    if (type == "application/ics" || type == "text/calendar") walk.has_calendar = true;
    const auto* children = array_member(part, "parts");
    const bool has_children = children != nullptr && !children->empty();
    // An attached message is treated as a leaf even though it has children, which keeps its body
    // and files out of the outer message's. A multipart with no children adds nothing.
    if (type.starts_with("multipart/") || (has_children && type != "message/rfc822")) {
      if (has_children) {
        // Pushed in reverse because the last one pushed is popped first: children 1, 2, 3 go on as
        // 3, 2, 1 and come off in order.
        for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
      }
      continue;
    }
    visit_leaf(part, type, walk, html, text);
  }
  // HTML is preferred, and plain text is used only if no HTML part was found. With neither, body
  // stays empty.
  walk.body = html ? std::move(html) : std::move(text);
  return walk;
}

// Searches in document order and returns the first match as a pointer into root, or null. Unlike
// walk_parts it also goes into attached messages, so their inner parts can be found by id.
const Value* find_part(const Value& root, std::string_view part_id) {
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value& part = *stack.back();
    stack.pop_back();
    if (const std::string* id = string_member(part, "partId"); id != nullptr && *id == part_id) return &part;
    if (const auto* children = array_member(part, "parts")) {
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    }
  }
  return nullptr;
}

// An attachment is inline when the HTML refers to its Content-ID through a cid: URL, compared
// without regard to ASCII case. Each flag is set afresh, so an earlier value doesn't survive, and
// one without a Content-ID becomes false.
void mark_inline(std::vector<RemoteAttachment>& attachments, std::string_view html) {
  const std::string lower = ascii_lower(html);
  for (auto& a : attachments) {
    a.is_inline = a.content_id && lower.find("cid:" + ascii_lower(*a.content_id)) != std::string::npos;
  }
}

}  // namespace velmorant::gmail::model
