#include "velmorant/store/documents/json_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::json {

std::string JsonError::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

CoreError store_error_from_json(const JsonError& error) { return CoreError::store(error.text()); }

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Failure {
  std::size_t consumed;
  const char* message;
};

// Reads one number at text[pos]: checks the JSON grammar and classifies it. `pos` is left after
// the number. Fails with the byte position where reading stopped.
struct NumberScan {
  bool negative = false;
  bool integral = true;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::optional<Failure> scan_number(std::string_view t, std::size_t& pos, NumberScan& out) {
  out.begin = pos;
  if (pos < t.size() && t[pos] == '-') {
    out.negative = true;
    ++pos;
  }
  if (pos >= t.size()) return Failure{pos, "EOF while parsing a value"};
  if (!is_digit(t[pos])) return Failure{pos + 1, "invalid number"};
  if (t[pos] == '0') {
    ++pos;
    if (pos < t.size() && is_digit(t[pos])) return Failure{pos + 1, "invalid number"};
  } else {
    while (pos < t.size() && is_digit(t[pos])) ++pos;
  }
  if (pos < t.size() && t[pos] == '.') {
    out.integral = false;
    ++pos;
    if (pos >= t.size()) return Failure{pos, "EOF while parsing a value"};
    if (!is_digit(t[pos])) return Failure{pos + 1, "invalid number"};
    while (pos < t.size() && is_digit(t[pos])) ++pos;
  }
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    out.integral = false;
    ++pos;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
    if (pos >= t.size()) return Failure{pos, "EOF while parsing a value"};
    if (!is_digit(t[pos])) return Failure{pos + 1, "invalid number"};
    while (pos < t.size() && is_digit(t[pos])) ++pos;
  }
  out.end = pos;
  return std::nullopt;
}

// Converts a scanned number into `v`. A whole number that does not fit 64 bits becomes a float;
// a float too large for a double is an error, one too small reads as zero.
bool convert_number(std::string_view t, const NumberScan& s, Value& v) {
  const char* b = t.data() + s.begin;
  const char* e = t.data() + s.end;
  if (s.integral) {
    if (!s.negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc() && r.ptr == e) {
        v.kind = Kind::Unsigned;
        v.uint = u;
        return true;
      }
    } else {
      std::int64_t i = 0;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e) {
        v.kind = Kind::Signed;
        v.sint = i;
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: too large is an error, too small is zero.
    std::string_view num(b, static_cast<std::size_t>(e - b));
    std::size_t epos = num.find_first_of("eE");
    bool small = false;
    if (epos != std::string_view::npos && epos + 1 < num.size() && num[epos + 1] == '-') {
      small = true;
    } else {
      std::string_view whole = num.substr(s.negative ? 1 : 0);
      small = !whole.empty() && whole[0] == '0';
    }
    if (!small) return false;
    d = s.negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) {
    return false;
  }
  v.kind = Kind::Float;
  v.real = d;
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  std::optional<Failure> document(Value& root) {
    if (auto f = value(root, 0)) return f;
    skip_space();
    if (pos_ < t_.size()) return Failure{pos_ + 1, "trailing characters"};
    return std::nullopt;
  }

 private:
  void skip_space() {
    while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
  }

  std::optional<Failure> literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a value"};
      if (t_[pos_] != c) return Failure{pos_ + 1, "expected ident"};
      ++pos_;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> hex4() {
    if (t_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[pos_ + static_cast<std::size_t>(i)];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    pos_ += 4;
    return v;
  }

  // At the opening quote.
  std::optional<Failure> string(std::string& out) {
    ++pos_;
    for (;;) {
      std::size_t run = pos_;
      while (pos_ < t_.size()) {
        auto c = static_cast<unsigned char>(t_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      std::string_view raw = t_.substr(run, pos_ - run);
      std::size_t bad = utf8::first_invalid(raw);
      if (bad != raw.size()) return Failure{run + bad + 1, "invalid unicode code point"};
      out.append(raw);
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a string"};
      char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c != '\\') {
        return Failure{pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string"};
      }
      ++pos_;
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a string"};
      char e = t_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) {
            if (t_.size() - pos_ < 4) return Failure{t_.size(), "EOF while parsing a string"};
            return Failure{pos_ + 1, "invalid escape"};
          }
          std::uint32_t code = *cp;
          if (code >= 0xDC00 && code <= 0xDFFF) return Failure{pos_, "invalid unicode code point"};
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (t_.size() - pos_ < 2 || t_[pos_] != '\\' || t_[pos_ + 1] != 'u') {
              if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a string"};
              return Failure{pos_, "lone leading surrogate in hex escape"};
            }
            pos_ += 2;
            auto low = hex4();
            if (!low) {
              if (t_.size() - pos_ < 4) return Failure{t_.size(), "EOF while parsing a string"};
              return Failure{pos_ + 1, "invalid escape"};
            }
            if (*low < 0xDC00 || *low > 0xDFFF) return Failure{pos_, "invalid unicode code point"};
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          utf8::append(out, static_cast<char32_t>(code));
          break;
        }
        default:
          return Failure{pos_, "invalid escape"};
      }
    }
  }

  std::optional<Failure> value(Value& v, int depth) {
    skip_space();
    if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a value"};
    v.start = pos_;
    char c = t_[pos_];
    switch (c) {
      case 'n':
        if (auto f = literal("null")) return f;
        v.kind = Kind::Null;
        break;
      case 't':
        if (auto f = literal("true")) return f;
        v.kind = Kind::Bool;
        v.boolean = true;
        break;
      case 'f':
        if (auto f = literal("false")) return f;
        v.kind = Kind::Bool;
        v.boolean = false;
        break;
      case '"':
        v.kind = Kind::String;
        if (auto f = string(v.string)) return f;
        break;
      case '[':
        if (depth >= kMaxDepth) return Failure{pos_ + 1, "recursion limit exceeded"};
        if (auto f = array(v, depth + 1)) return f;
        break;
      case '{':
        if (depth >= kMaxDepth) return Failure{pos_ + 1, "recursion limit exceeded"};
        if (auto f = object(v, depth + 1)) return f;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return Failure{pos_ + 1, "expected value"};
        NumberScan s;
        if (auto f = scan_number(t_, pos_, s)) return f;
        if (!convert_number(t_, s, v)) return Failure{pos_, "number out of range"};
        break;
      }
    }
    v.end = pos_;
    return std::nullopt;
  }

  std::optional<Failure> array(Value& v, int depth) {
    v.kind = Kind::Array;
    ++pos_;
    skip_space();
    if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a list"};
    if (t_[pos_] == ']') {
      ++pos_;
      return std::nullopt;
    }
    v.items.reserve(4);
    for (;;) {
      v.items.emplace_back();
      if (auto f = value(v.items.back(), depth)) return f;
      skip_space();
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing a list"};
      char c = t_[pos_];
      if (c == ']') {
        ++pos_;
        return std::nullopt;
      }
      if (c != ',') return Failure{pos_ + 1, "expected `,` or `]`"};
      ++pos_;
      skip_space();
      if (pos_ < t_.size() && t_[pos_] == ']') return Failure{pos_ + 1, "trailing comma"};
    }
  }

  std::optional<Failure> object(Value& v, int depth) {
    v.kind = Kind::Object;
    std::size_t sep = pos_;
    ++pos_;
    skip_space();
    if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing an object"};
    if (t_[pos_] == '}') {
      ++pos_;
      return std::nullopt;
    }
    v.members.reserve(4);
    for (;;) {
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing an object"};
      if (t_[pos_] != '"') return Failure{pos_ + 1, "key must be a string"};
      v.members.emplace_back();
      Member& m = v.members.back();
      m.sep = sep;
      if (auto f = string(m.key)) return f;
      m.key_end = pos_;
      skip_space();
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing an object"};
      if (t_[pos_] != ':') return Failure{pos_ + 1, "expected `:`"};
      ++pos_;
      if (auto f = value(m.value, depth)) return f;
      skip_space();
      if (pos_ >= t_.size()) return Failure{pos_, "EOF while parsing an object"};
      char c = t_[pos_];
      if (c == '}') {
        ++pos_;
        return std::nullopt;
      }
      if (c != ',') return Failure{pos_ + 1, "expected `,` or `}`"};
      sep = pos_;
      ++pos_;
      skip_space();
      if (pos_ < t_.size() && t_[pos_] == '}') return Failure{pos_ + 1, "trailing comma"};
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string debug_string(std::string_view s) { return escaped_str(s); }

JsonResult<Document> Document::parse(std::string_view text) {
  Document doc;
  doc.text_ = text;
  Parser p(text);
  if (auto f = p.document(doc.root_)) return std::unexpected(doc.error_at(f->consumed, f->message));
  return doc;
}

JsonError Document::error_at(std::size_t consumed, std::string message) const {
  if (consumed > text_.size()) consumed = text_.size();
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = consumed - line_start;
  return JsonError{std::move(message), p};
}

std::string plain_float(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "unit value";
    case Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Kind::Unsigned: return fmt::format("integer `{}`", v.uint);
    case Kind::Signed: return fmt::format("integer `{}`", v.sint);
    case Kind::Float: return fmt::format("floating point `{}`", plain_float(v.real));
    case Kind::String: return "string " + debug_string(v.string);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string list_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

JsonError Decoder::fail(const Value& value, std::string message) const {
  return fail_at(value.end, std::move(message));
}

JsonError Decoder::fail_at(std::size_t consumed, std::string message) const {
  return doc_->error_at(pin_ ? *pin_ : consumed, std::move(message));
}

JsonError Decoder::invalid_type(const Value& value, std::string_view expected) const {
  return fail(value, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

JsonResult<bool> Decoder::boolean(const Value& v) const {
  if (v.kind != Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

namespace {

template <class T>
JsonResult<T> whole_number(const Decoder& d, const Value& v, std::string_view name) {
  if (v.kind == Kind::Unsigned) {
    if (v.uint <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v.uint);
    return std::unexpected(d.fail(v, fmt::format("invalid value: integer `{}`, expected {}", v.uint, name)));
  }
  if (v.kind == Kind::Signed) {
    if constexpr (std::is_signed_v<T>) {
      if (v.sint >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(v.sint);
    }
    return std::unexpected(d.fail(v, fmt::format("invalid value: integer `{}`, expected {}", v.sint, name)));
  }
  return std::unexpected(d.invalid_type(v, name));
}

}  // namespace

JsonResult<std::int64_t> Decoder::i64(const Value& v) const { return whole_number<std::int64_t>(*this, v, "i64"); }
JsonResult<std::uint64_t> Decoder::u64(const Value& v) const { return whole_number<std::uint64_t>(*this, v, "u64"); }
JsonResult<std::uint32_t> Decoder::u32(const Value& v) const { return whole_number<std::uint32_t>(*this, v, "u32"); }
JsonResult<std::uint8_t> Decoder::u8(const Value& v) const { return whole_number<std::uint8_t>(*this, v, "u8"); }

JsonResult<double> Decoder::f64(const Value& v) const {
  switch (v.kind) {
    case Kind::Unsigned: return static_cast<double>(v.uint);
    case Kind::Signed: return static_cast<double>(v.sint);
    case Kind::Float: return v.real;
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

JsonResult<std::string> Decoder::string(const Value& v) const {
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return v.string;
}

JsonResult<std::optional<std::string>> Decoder::opt_string(const Value& v) const {
  if (v.kind == Kind::Null) return std::optional<std::string>{};
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.string);
}

JsonError Decoder::unknown_variant(const Value& at, std::string_view name,
                                   std::span<const std::string_view> names) const {
  return fail(at, fmt::format("unknown variant `{}`, expected {}", name, list_names(names)));
}

JsonResult<std::size_t> Decoder::unit_variant(const Value& v, std::string_view enum_name,
                                              std::span<const std::string_view> names) const {
  auto lookup = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  if (v.kind == Kind::String) {
    if (auto i = lookup(v.string)) return *i;
    return std::unexpected(unknown_variant(v, v.string, names));
  }
  if (v.kind == Kind::Object) {
    if (v.members.empty()) return std::unexpected(fail(v, "expected value"));
    const Member& m = v.members.front();
    auto i = lookup(m.key);
    if (!i) return std::unexpected(fail_at(m.key_end, fmt::format("unknown variant `{}`, expected {}", m.key, list_names(names))));
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit"));
    if (v.members.size() > 1) return std::unexpected(fail_at(v.members[1].sep + 1, "expected value"));
    return *i;
  }
  return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name)));
}

JsonResult<std::size_t> read_tag(const Decoder& d, const Value& v, std::string_view tag,
                                 std::string_view enum_name, std::span<const std::string_view> names) {
  auto expected = [&] { return fmt::format("internally tagged enum {}", enum_name); };
  auto variant = [&](const Value& t) -> JsonResult<std::size_t> {
    if (t.kind != Kind::String) return std::unexpected(d.invalid_type(t, "variant identifier"));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == t.string) return i;
    }
    return std::unexpected(d.unknown_variant(t, t.string, names));
  };
  if (v.kind == Kind::Object) {
    const Member* found = nullptr;
    for (const Member& m : v.members) {
      if (m.key != tag) continue;
      if (found) return std::unexpected(d.fail_at(m.key_end, fmt::format("duplicate field `{}`", tag)));
      found = &m;
    }
    if (!found) return std::unexpected(d.fail(v, fmt::format("missing field `{}`", tag)));
    return variant(found->value);
  }
  if (v.kind == Kind::Array) {
    if (v.items.empty()) return std::unexpected(d.fail(v, fmt::format("invalid length 0, expected {}", expected())));
    return variant(v.items.front());
  }
  return std::unexpected(d.invalid_type(v, expected()));
}

JsonResult<std::int64_t> read_id_key(const Decoder& d, const Member& m) {
  const std::string& k = m.key;
  auto fail = [&](std::string msg) { return std::unexpected(d.fail_at(m.key_end, std::move(msg))); };
  if (k.empty() || !(k[0] == '-' || is_digit(k[0]))) {
    return fail("invalid value: expected key to be a number in quotes");
  }
  std::size_t pos = 0;
  NumberScan s;
  if (auto f = scan_number(k, pos, s)) return fail(f->message == std::string_view("EOF while parsing a value") ? "invalid number" : f->message);
  if (pos != k.size()) return fail("expected `\"`");
  Value v;
  if (!convert_number(k, s, v)) return fail("number out of range");
  if (v.kind == Kind::Unsigned && v.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(fmt::format("invalid value: integer `{}`, expected i64", v.uint));
  }
  if (v.kind == Kind::Unsigned) return static_cast<std::int64_t>(v.uint);
  if (v.kind == Kind::Signed) return v.sint;
  return fail(fmt::format("invalid type: {}, expected i64", describe(v)));
}

}  // namespace velmorant::json
