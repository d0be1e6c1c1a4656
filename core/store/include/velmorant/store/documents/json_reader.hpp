// The strict JSON reader behind every stored document.
//
// `Document::parse` reads the whole text into a small tree of values, each remembering where it
// stands in the text, and fails with the exact message and position of the first syntax error
// (trailing characters, nesting beyond 127 levels, bad escapes, invalid UTF-8, numbers out of
// range). The document readers then walk the tree with a `Decoder`, whose helpers give the
// messages of a type mismatch, a missing, doubled or unknown member, an unknown variant, and
// records given in array form.
//
// Nothing here throws for bad input, and the parser never recurses deeper than the nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/json_error.hpp"

namespace velmorant::json {

inline constexpr int kMaxDepth = 127;

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

// One value of a parsed text. Numbers are held the way they were written: a whole number that
// fits 64 unsigned bits is Unsigned, a negative whole number that fits 64 signed bits is Signed,
// anything else is Float.
struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double real = 0;
  std::string string;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in text order, doubles kept
  std::size_t start = 0;        // offset of the value's first byte
  std::size_t end = 0;          // offset one past its last byte

  bool is_null() const { return kind == Kind::Null; }
  bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
};

struct Member {
  std::string key;
  std::size_t sep = 0;      // offset of the `{` or `,` before the key
  std::size_t key_end = 0;  // offset one past the key's closing quote
  Value value;
};

class Document {
 public:
  // Reads `text`, which must stay alive while errors are formed from the document.
  [[nodiscard]] static JsonResult<Document> parse(std::string_view text);

  const Value& root() const { return root_; }
  std::string_view text() const { return text_; }
  // A reading error after `consumed` bytes.
  JsonError error_at(std::size_t consumed, std::string message) const;

 private:
  std::string_view text_;
  Value root_;
};

// A text in double quotes as messages show it: as a JSON string literal (escaped_str).
std::string debug_string(std::string_view s);
// How a value looks in an "invalid type" message: `string "x"`, "integer `5`", "map", ...
std::string describe(const Value& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (the expectation lists of the messages).
std::string list_names(std::span<const std::string_view> names);
// The shortest text of a double without an exponent, always with a decimal point ("1.0").
std::string plain_float(double value);

// Converts values of a parsed document, failing with the messages of the stored-document rules.
class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(&doc) {}

  // The same decoder reporting every failure at `consumed` (used for the fields of a tagged
  // object, which are only read once the whole object has been seen).
  Decoder pinned(std::size_t consumed) const {
    Decoder d = *this;
    d.pin_ = consumed;
    return d;
  }

  // A failure after `value` (or at the pinned place).
  JsonError fail(const Value& value, std::string message) const;
  JsonError fail_at(std::size_t consumed, std::string message) const;
  JsonError invalid_type(const Value& value, std::string_view expected) const;

  JsonResult<bool> boolean(const Value& v) const;
  JsonResult<std::int64_t> i64(const Value& v) const;
  JsonResult<std::uint64_t> u64(const Value& v) const;
  JsonResult<std::uint32_t> u32(const Value& v) const;
  JsonResult<std::uint8_t> u8(const Value& v) const;
  JsonResult<double> f64(const Value& v) const;  // any number
  JsonResult<std::string> string(const Value& v) const;
  JsonResult<std::optional<std::string>> opt_string(const Value& v) const;  // null is none

  // A variant without data: its name in a string, or a one-member object whose value is null.
  // Returns the index of the name in `names`.
  JsonResult<std::size_t> unit_variant(const Value& v, std::string_view enum_name,
                                       std::span<const std::string_view> names) const;
  // "unknown variant `{}`, expected {}".
  JsonError unknown_variant(const Value& at, std::string_view name, std::span<const std::string_view> names) const;

  const Document& document() const { return *doc_; }

 private:
  const Document* doc_;
  std::optional<std::size_t> pin_;
};

// The shape of a record: its expectation text ("struct Swipes"), its fields in declared order,
// which of them may be missing, and whether members outside the fields are refused.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  std::uint64_t optional = 0;  // bit i: field i may be missing (takes its default)
  bool deny_unknown = false;
  std::string_view skip{};  // a member passed over without counting (the tag of a tagged object)
};

using Visit = JsonResult<void>;

// Reads a record given as an object (any member order, unknown members skipped or refused,
// doubles refused) or as an array of its field values (`items` from `first`). Calls
// `visit(field index, value)` for each field present, in text order, then fails for the first
// missing required field in declared order.
template <class F>
Visit read_record(const Decoder& d, const Value& v, const RecordShape& shape, F&& visit,
                  std::size_t first = 0) {
  const std::size_t n = shape.fields.size();
  if (v.kind == Kind::Object) {
    std::uint64_t seen = 0;
    for (const Member& m : v.members) {
      if (!shape.skip.empty() && m.key == shape.skip) continue;
      std::size_t idx = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (shape.fields[i] == m.key) {
          idx = i;
          break;
        }
      }
      if (idx == n) {
        if (shape.deny_unknown) {
          return std::unexpected(d.fail_at(m.key_end, "unknown field `" + m.key + "`, expected " +
                                                          list_names(shape.fields)));
        }
        continue;
      }
      if (seen & (std::uint64_t{1} << idx)) {
        return std::unexpected(d.fail_at(m.key_end, "duplicate field `" + m.key + "`"));
      }
      seen |= std::uint64_t{1} << idx;
      if (auto r = visit(idx, m.value); !r) return r;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && !(shape.optional & (std::uint64_t{1} << i))) {
        return std::unexpected(d.fail(v, "missing field `" + std::string(shape.fields[i]) + "`"));
      }
    }
    return {};
  }
  if (v.kind == Kind::Array) {
    const std::size_t count = v.items.size() > first ? v.items.size() - first : 0;
    auto expectation = [&] {
      return std::string(shape.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    };
    if (count > n) {
      return std::unexpected(d.fail(v, "invalid length " + std::to_string(count) + ", expected " + expectation()));
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (auto r = visit(i, v.items[first + i]); !r) return r;
    }
    for (std::size_t i = count; i < n; ++i) {
      if (!(shape.optional & (std::uint64_t{1} << i))) {
        return std::unexpected(d.fail(v, "invalid length " + std::to_string(count) + ", expected " + expectation()));
      }
    }
    return {};
  }
  return std::unexpected(d.invalid_type(v, shape.name));
}

// The tag of an internally tagged object or array form: for an object, the one member named
// `tag` (missing or doubled fails); for an array, the first element. Returns the index of the
// variant in `names`.
JsonResult<std::size_t> read_tag(const Decoder& d, const Value& v, std::string_view tag,
                                 std::string_view enum_name, std::span<const std::string_view> names);

// A map keyed by 64-bit ids written as decimal digits in strings: the id of one member name.
JsonResult<std::int64_t> read_id_key(const Decoder& d, const Member& m);

}  // namespace velmorant::json
