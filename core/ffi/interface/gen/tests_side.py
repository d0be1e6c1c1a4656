"""Writes the test helpers both sides' generated tests share: a random, valid wire encoding of
every record, enumeration and error of the interface, with marks at the places a damaged buffer
is made from (case numbers, optional tags, counts, string bytes).

A value's encoding is canonical (one encoding per value), so a converter that reads a sample and
writes it back must give the very same bytes; that is how the round trips are checked without
building C++ values of each type by hand.
"""
from __future__ import annotations

from idl import Interface, TypeDecl, TypeRef, snake

HEADER = """\
// Random, valid wire encodings of the interface's types, for tests. Generated from the interface
// definition; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::wire_samples {

// A place in a sample where a damaged buffer can be made.
struct Mark {
  enum class Kind : std::uint8_t {
    Case,    // a case number of an enumeration or error with `cases` cases
    Tag,     // an optional's tag byte
    Count,   // a sequence, string or byte-string count
    Utf8,    // the first byte of a non-empty string's bytes
  };
  Kind kind;
  std::size_t offset;
  std::int32_t cases = 0;
  std::string_view type;  // the enumeration or error of a Case mark
};

struct Sample {
  std::vector<std::uint8_t> bytes;
  std::vector<Mark> marks;
};

struct TypeInfo {
  std::string_view name;
  // Whether a value of the type holds an object or callback handle somewhere: such samples are
  // made up handles, which a core lift refuses.
  bool holds_handles;
  Sample (*sample)(std::uint64_t seed);
};

// A damaged copy of a sample, with what the core's refusal of it says (empty: any refusal).
struct Damaged {
  std::string what;
  std::vector<std::uint8_t> bytes;
  std::string message;
};

// Every way of damaging a sample: each cut, one byte too many, case numbers 0, n + 1 and -1, an
// optional tag of 2, negative and huge counts, a string byte that is not UTF-8. A string passed
// alone (`alone`: its bare bytes) can only be damaged in its bytes.
[[nodiscard]] std::vector<Damaged> damage(const Sample& sample, bool alone = false);

// Writes `v` big-endian into the four bytes at `at`.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v);

// Every record, enumeration and error, in definition order.
[[nodiscard]] const std::vector<TypeInfo>& types();
[[nodiscard]] const TypeInfo* find(std::string_view name);

// An argument of an exported callable that passes in a buffer, as the export takes it: a string
// alone is its bare bytes, anything else its wire encoding. An argument that may hold a handle
// gets its empty form (optional tag 0), since a made-up handle is refused.
struct ArgumentInfo {
  std::string_view callable;  // the export's name without the library prefix
  std::string_view argument;
  bool string_alone;  // a string passed as its bare bytes
  bool holds_handles;
  Sample (*sample)(std::uint64_t seed);
};

// Every buffer argument of every export, in definition order.
[[nodiscard]] const std::vector<ArgumentInfo>& arguments();
[[nodiscard]] const ArgumentInfo* find_argument(std::string_view callable, std::string_view argument);

}  // namespace velmorant::wire_samples
"""

PRELUDE = """\
// Generated from the interface definition; do not edit.
#include "velmorant/testing/wire_samples.hpp"

#include <array>
#include <cstring>

namespace velmorant::wire_samples {
namespace {

constexpr int kMaxDepth = 4;

struct Out {
  std::mt19937_64 rng;
  Sample s;

  std::uint64_t next() { return rng(); }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  void put(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) s.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void mark(Mark::Kind kind, std::int32_t cases = 0, std::string_view type = {}) {
    s.marks.push_back(Mark{kind, s.bytes.size(), cases, type});
  }
  void count(std::uint32_t n) {
    mark(Mark::Kind::Count);
    put(n, 4);
  }
  void boolean() { put(below(2), 1); }
  void integer(int width) {
    // Edges as often as middles: 0, all ones, the sign bit alone, and anything.
    const std::uint64_t all = width == 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
    const std::uint64_t pick[] = {0, all, 1ULL << (8 * width - 1), next() & all};
    put(pick[below(4)], width);
  }
  void f32() {
    const float pick[] = {0.0f, -1.5f, 3.25e-8f, 1.0e30f, 0.1f};
    std::uint32_t bits;
    float v = pick[below(5)];
    std::memcpy(&bits, &v, 4);
    put(bits, 4);
  }
  void f64() {
    const double pick[] = {0.0, -1.5, 3.25e-300, 1.0e300, 0.1};
    std::uint64_t bits;
    double v = pick[below(5)];
    std::memcpy(&bits, &v, 8);
    put(bits, 8);
  }
  void string() {
    // ASCII, two-, three- and four-byte characters, and an empty string now and then.
    static constexpr std::array<std::string_view, 6> kPieces{"a", "Z", "\\xc3\\xa9", "\\xd8\\xb9", "\\xe2\\x82\\xac",
                                                             "\\xf0\\x9f\\x93\\xa7"};
    std::string text;
    const std::uint32_t n = below(6);
    for (std::uint32_t i = 0; i < n; ++i) text += kPieces[below(kPieces.size())];
    count(static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) mark(Mark::Kind::Utf8);
    s.bytes.insert(s.bytes.end(), text.begin(), text.end());
  }
  void string_alone() {
    // A string's wire form without its count (and the count's mark).
    const std::size_t start = s.bytes.size();
    const std::size_t first_mark = s.marks.size();
    string();
    const auto at = s.bytes.begin() + static_cast<std::ptrdiff_t>(start);
    s.bytes.erase(at, at + 4);
    s.marks.erase(s.marks.begin() + static_cast<std::ptrdiff_t>(first_mark));
    for (std::size_t i = first_mark; i < s.marks.size(); ++i) s.marks[i].offset -= 4;
  }
  void bytes() {
    const std::uint32_t n = below(6);
    count(n);
    for (std::uint32_t i = 0; i < n; ++i) put(next() & 0xff, 1);
  }
  void handle() { put((next() << 1) | 1, 8); }
  bool tag(int depth) {
    const bool present = depth < kMaxDepth && below(3) != 0;
    mark(Mark::Kind::Tag);
    put(present ? 1 : 0, 1);
    return present;
  }
  std::uint32_t items(int depth) {
    const std::uint32_t n = depth < kMaxDepth ? below(4) : 0;
    count(n);
    return n;
  }
  std::int32_t pick_case(std::int32_t cases, std::string_view type) {
    const auto c = static_cast<std::int32_t>(below(static_cast<std::uint32_t>(cases))) + 1;
    mark(Mark::Kind::Case, cases, type);
    put(static_cast<std::uint32_t>(c), 4);
    return c;
  }
};
"""

PRIM_WRITERS = {
    "bool": "o.boolean();",
    "u8": "o.integer(1);",
    "i32": "o.integer(4);",
    "u32": "o.integer(4);",
    "i64": "o.integer(8);",
    "u64": "o.integer(8);",
    "f32": "o.f32();",
    "f64": "o.f64();",
    "string": "o.string();",
    "bytes": "o.bytes();",
}


def fn_name(t: str) -> str:
    return f"s_{t}"


class Writer:
    def __init__(self, iface: Interface):
        self.iface = iface
        self.lines: list[str] = []
        self.tmp = 0

    def value(self, ref: TypeRef, depth: str, indent: str) -> None:
        w = self.lines.append
        if ref.kind == "prim":
            w(f"{indent}{PRIM_WRITERS[ref.name]}")
        elif ref.kind == "optional":
            w(f"{indent}if (o.tag({depth})) {{")
            self.value(ref.inner, f"{depth} + 1", indent + "  ")
            w(f"{indent}}}")
        elif ref.kind == "sequence":
            self.tmp += 1
            n = f"n{self.tmp}"
            w(f"{indent}for (std::uint32_t {n} = o.items({depth}); {n} > 0; --{n}) {{")
            self.value(ref.inner, f"{depth} + 1", indent + "  ")
            w(f"{indent}}}")
        else:
            kind = self.iface.kind_of(ref.name)
            if kind in ("object", "callback"):
                w(f"{indent}o.handle();")
            else:
                w(f"{indent}{fn_name(ref.name)}(o, {depth} + 1);")

    def type_fn(self, t: TypeDecl) -> None:
        w = self.lines.append
        w(f"void {fn_name(t.name)}(Out& o, int depth) {{")
        if t.kind == "record":
            if not t.fields:
                w("  (void)o;")
            w("  (void)depth;")
            for f in t.fields:
                self.value(f.type, "depth", "  ")
        else:
            w("  (void)depth;")
            w(f'  switch (o.pick_case({len(t.cases)}, "{t.name}")) {{')
            for c in t.cases:
                w(f"    case {c.number}: {{")
                for f in c.fields:
                    self.value(f.type, "depth", "      ")
                w("      break;")
                w("    }")
            w("  }")
        w("}")
        w("")


def holds_handles(iface: Interface, t: TypeDecl, seen: set[str] | None = None) -> bool:
    seen = seen or set()
    if t.name in seen:
        return False
    seen.add(t.name)
    refs = [f.type for f in t.fields] + [f.type for c in t.cases for f in c.fields]
    for ref in refs:
        while ref.inner is not None:
            ref = ref.inner
        if ref.kind == "named":
            kind = iface.kind_of(ref.name)
            if kind in ("object", "callback"):
                return True
            if holds_handles(iface, iface.types[ref.name], seen):
                return True
    return False


def ref_holds_handles(iface: Interface, ref: TypeRef) -> bool:
    while ref.inner is not None:
        ref = ref.inner
    if ref.kind != "named":
        return False
    kind = iface.kind_of(ref.name)
    return kind in ("object", "callback") or holds_handles(iface, iface.types[ref.name])


def buffer_arguments(iface: Interface) -> list:
    """(callable, argument) of every export argument that passes in a buffer."""
    return [(c, a) for c in iface.callables() for a in c.args if iface.wire_kind(a.type) in ("buffer", "string")]

DAMAGE_SOURCE = """\
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::vector<Damaged> damage(const Sample& s, bool alone) {
  std::vector<Damaged> out;
  if (!alone) {
    for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
      out.push_back({"cut to " + std::to_string(cut) + " bytes",
                     std::vector<std::uint8_t>(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut)), ""});
    }
    auto longer = s.bytes;
    longer.push_back(0);
    out.push_back({"one byte too many", longer, "junk data left in buffer after lifting (count: 1)"});
  }
  for (const Mark& m : s.marks) {
    const std::string at = " at " + std::to_string(m.offset);
    switch (m.kind) {
      case Mark::Kind::Case:
        for (std::int64_t number : {std::int64_t{0}, std::int64_t{m.cases} + 1, std::int64_t{-1}}) {
          auto bytes = s.bytes;
          put_u32(bytes, m.offset, static_cast<std::uint32_t>(number));
          out.push_back({"case " + std::to_string(number) + at, bytes,
                         "Invalid " + std::string(m.type) + " enum value: " + std::to_string(number)});
        }
        break;
      case Mark::Kind::Tag: {
        auto bytes = s.bytes;
        bytes[m.offset] = 2;
        out.push_back({"tag 2" + at, bytes, "unexpected tag byte for Option"});
        break;
      }
      case Mark::Kind::Count:
        for (std::uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
          auto bytes = s.bytes;
          put_u32(bytes, m.offset, count);
          out.push_back({"count " + std::to_string(count) + at, bytes,
                         count > 0x7FFFFFFFu ? "number too small to fit in target type" : ""});
        }
        break;
      case Mark::Kind::Utf8: {
        // The mark is a string's first byte: the check counts from there.
        auto bytes = s.bytes;
        bytes[m.offset] = 0xFF;
        out.push_back({"not UTF-8" + at, bytes, "invalid utf-8 sequence of 1 bytes from index 0"});
        break;
      }
    }
  }
  return out;
}

"""


def source(iface: Interface) -> str:
    wr = Writer(iface)
    types = list(iface.types.values())
    for t in types:
        wr.lines.append(f"void {fn_name(t.name)}(Out& o, int depth);")
    wr.lines.append("")
    for t in types:
        wr.type_fn(t)
    out = [PRELUDE] + wr.lines
    for t in types:
        out.append(f"Sample sample_{t.name}(std::uint64_t seed) {{")
        out.append("  Out o{std::mt19937_64(seed), {}};")
        out.append(f"  {fn_name(t.name)}(o, 0);")
        out.append("  return std::move(o.s);")
        out.append("}")
    args = buffer_arguments(iface)
    for c, a in args:
        out.append(f"Sample arg_{c.export}_{a.name}(std::uint64_t seed) {{")
        out.append("  Out o{std::mt19937_64(seed), {}};")
        if iface.wire_kind(a.type) == "string":
            out.append("  o.string_alone();")
        elif ref_holds_handles(iface, a.type):
            out.append("  o.mark(Mark::Kind::Tag);")
            out.append("  o.put(0, 1);  // none")
        else:
            wr.lines = []
            wr.value(a.type, "0", "  ")
            out.extend(wr.lines)
        out.append("  return std::move(o.s);")
        out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(DAMAGE_SOURCE)
    out.append("const std::vector<ArgumentInfo>& arguments() {")
    out.append("  static const std::vector<ArgumentInfo> kArguments{")
    for c, a in args:
        hh = "true" if iface.wire_kind(a.type) != "string" and ref_holds_handles(iface, a.type) else "false"
        alone = "true" if iface.wire_kind(a.type) == "string" else "false"
        out.append(f'      {{"{c.export}", "{a.name}", {alone}, {hh}, &arg_{c.export}_{a.name}}},')
    out.append("  };")
    out.append("  return kArguments;")
    out.append("}")
    out.append("")
    out.append("const ArgumentInfo* find_argument(std::string_view callable, std::string_view argument) {")
    out.append("  for (const auto& a : arguments()) {")
    out.append("    if (a.callable == callable && a.argument == argument) return &a;")
    out.append("  }")
    out.append("  return nullptr;")
    out.append("}")
    out.append("")
    out.append("const std::vector<TypeInfo>& types() {")
    out.append("  static const std::vector<TypeInfo> kTypes{")
    for t in types:
        hh = "true" if holds_handles(iface, t) else "false"
        out.append(f'      {{"{t.name}", {hh}, &sample_{t.name}}},')
    out.append("  };")
    out.append("  return kTypes;")
    out.append("}")
    out.append("")
    out.append("const TypeInfo* find(std::string_view name) {")
    out.append("  for (const auto& t : types()) {")
    out.append("    if (t.name == name) return &t;")
    out.append("  }")
    out.append("  return nullptr;")
    out.append("}")
    out.append("")
    out.append("}  // namespace velmorant::wire_samples")
    return "\n".join(out) + "\n"


def sample_files(iface: Interface) -> dict[str, str]:
    return {
        "velmorant/testing/wire_samples.hpp": HEADER,
        "wire_samples.cpp": source(iface),
    }


# What both sides' type tests share: how many samples of each type, the hex form a failure
# prints, and the writer of a damaged count or case number.
SAMPLE_HELPERS = """\
constexpr std::uint64_t kSeeds = 24;

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

"""

CORE_TEST_PRELUDE = """\
// Every record, enumeration and error of the interface through the core's converters: a valid
// sample read and written back gives the very same bytes, and every way of damaging a sample (cut
// short, one byte too many, a case number out of range, an optional tag of 2, a negative or huge
// count, bytes that are not UTF-8) is refused with a message, never a crash or a large allocation.
// Generated from the interface definition; do not edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmorant/ffi/interface/converters.hpp"
#include "velmorant/testing/wire_samples.hpp"

namespace velmorant::abi {
namespace {

using wire_samples::Damaged;
using wire_samples::Mark;
using wire_samples::Sample;

""" + SAMPLE_HELPERS + """\

template <class T>
void check_type(const wire_samples::TypeInfo& type) {
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    const Sample s = type.sample(seed);
    SCOPED_TRACE(std::string(type.name) + " seed " + std::to_string(seed) + ": " + hex(s.bytes));
    auto value = try_lift<T>(std::span<const std::uint8_t>(s.bytes));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    ByteBuffer lowered = lower<T>(*value);
    EXPECT_EQ(hex(bytes_of(lowered)), hex(s.bytes));
    free_buffer(lowered);
    for (const Damaged& d : wire_samples::damage(s)) {
      auto refused = try_lift<T>(std::span<const std::uint8_t>(d.bytes));
      ASSERT_FALSE(refused.has_value()) << d.what << " was read";
      EXPECT_FALSE(refused.error().message.empty()) << d.what;
      if (!d.message.empty()) {
        EXPECT_EQ(refused.error().message, d.message) << d.what;
      }
    }
  }
}

"""


def core_test(iface: Interface) -> str:
    out = [CORE_TEST_PRELUDE]
    for t in iface.types.values():
        if holds_handles(iface, t):
            continue
        cpp = t.cpp_type or f"velmorant::{t.name}"
        out.append(f"TEST(InterfaceTypes, {t.name}RoundTripsAndRefusesDamage) {{")
        out.append(f'  check_type<{cpp}>(*wire_samples::find("{t.name}"));')
        out.append("}")
        out.append("")
    out.append("}  // namespace")
    out.append("}  // namespace velmorant::abi")
    return "\n".join(out) + "\n"


EXPORT_TEST_PRELUDE = """\
// Every export of the interface called through the C ABI with one argument damaged at a time (its
// buffer cut, one byte too long, a case number, tag or count out of range, bytes that are not
// UTF-8, a Boolean other than 0 or 1, a made-up, released or wrong-kind handle): each call fails
// with code 2 naming the argument, before its body runs. Generated from the interface definition;
// do not edit.
#include <gtest/gtest.h>

#include "export_args_support.hpp"

namespace velmorant::export_args {
namespace {

"""

EXPORT_CALLS_PRELUDE = """\
// Every export of the interface as a call from argument values (export_args_support.hpp): the
// export-argument tests and the export-call fuzz target call through these. Generated from the
// interface definition; do not edit.
#include <array>

#include "export_args_support.hpp"

namespace velmorant::export_args {
namespace {

"""

C_NUMBER = {"u8": "std::uint8_t", "i32": "std::int32_t", "u32": "std::uint32_t", "i64": "std::int64_t",
            "u64": "std::uint64_t", "f32": "float", "f64": "double"}


def damageable(iface: Interface, c) -> bool:
    """Whether a callable has anything the export-argument tests damage."""
    return c.kind == "method" or any(iface.wire_kind(a.type) in ("buffer", "string", "bool", "handle") for a in c.args)


def export_calls(iface: Interface) -> str:
    out = [EXPORT_CALLS_PRELUDE]
    specs_of = []
    for c in iface.callables():
        call_args = []
        specs = []
        if c.kind == "method":
            call_args.append("v.self")
        for n, a in enumerate(c.args):
            kind = iface.wire_kind(a.type)
            if kind in ("buffer", "string"):
                call_args.append(f"v.buffer({n})")
                specs.append(f'{{"{a.name}", ArgKind::Buffer, ""}}')
            elif kind == "bool":
                call_args.append(f"v.boolean({n})")
                specs.append(f'{{"{a.name}", ArgKind::Boolean, ""}}')
            elif kind == "handle":
                call_args.append(f"v.handle({n})")
                specs.append(f'{{"{a.name}", ArgKind::Handle, "{a.type.name}"}}')
            else:
                call_args.append(f"v.number<{C_NUMBER[kind]}>({n})")
                specs.append(f'{{"{a.name}", ArgKind::Number, ""}}')
        fn = f"call_{c.export}"
        out.append(f"Outcome {fn}(const ArgValues& v) {{")
        def release_of(ref: TypeRef) -> str:
            # The release export of a returned handle (a refused call returns none).
            if iface.kind_of(ref.name) == "object":
                return f"&velmorant_{snake(ref.name)}_free"
            return "&velmorant_callback_impl_free"

        if c.is_async:
            form = "void" if c.result is None else ("handle" if iface.wire_kind(c.result) == "handle" else "buffer")
            extra = f", {release_of(c.result)}" if form == "handle" else ""
            out.append(f"  return finish_future_{form}({c.symbol}({', '.join(call_args)}){extra});")
        else:
            call_args.append("&status")
            out.append("  VelmorantCallStatus status{};")
            call = f"{c.symbol}({', '.join(call_args)})"
            if c.result is None:
                out.append(f"  {call};")
                out.append("  return finish(status);")
            else:
                kind = iface.wire_kind(c.result)
                if kind in ("buffer", "string"):
                    out.append(f"  return finish_buffer({call}, status);")
                elif kind == "handle":
                    out.append(f"  return finish_handle({call}, status, {release_of(c.result)});")
                else:
                    out.append(f"  (void){call};")
                    out.append("  return finish(status);")
        out.append("}")
        out.append("")
        self_kind = c.owner if c.kind == "method" else ""
        self_cb = "true" if c.owner_kind == "callback" else "false"
        specs_of.append(f'    CallableSpec{{"{c.export}", "{self_kind}", {self_cb}, {{{", ".join(specs)}}}, &{fn}}},')
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const CallableSpec> callables() {")
    out.append(f"  static const std::array<CallableSpec, {len(specs_of)}> all{{{{")
    out.extend(specs_of)
    out.append("  }};")
    out.append("  return all;")
    out.append("}")
    out.append("")
    out.append("}  // namespace velmorant::export_args")
    return "\n".join(out) + "\n"


def export_args_test(iface: Interface) -> str:
    out = [EXPORT_TEST_PRELUDE]
    for c in iface.callables():
        if not damageable(iface, c):
            continue  # nothing to damage
        test_name = "".join(p[:1].upper() + p[1:] for p in c.export.split("_"))
        out.append(f'TEST(ExportArguments, {test_name}) {{ check_callable(find_callable("{c.export}")); }}')
    out.append("")
    out.append("}  // namespace")
    out.append("}  // namespace velmorant::export_args")
    return "\n".join(out) + "\n"


def files(iface: Interface) -> dict[str, str]:
    out = sample_files(iface)
    out["export_args_test.cpp"] = export_args_test(iface)
    out["export_calls.cpp"] = export_calls(iface)
    out["core_types_test.cpp"] = core_test(iface)
    out["app_types_test.cpp"] = app_test(iface)
    out["interface_lift_fuzz.cpp"] = lift_fuzz(iface)
    return out


APP_TEST_PRELUDE = """\
// Every record, enumeration and error of the interface through the application's readers and
// writers: a valid sample read and written back gives the very same bytes (the core's converters
// pass the same samples, so a value crosses both ways unchanged), and a damaged sample is refused
// with the matching BindingError. Bytes that are not UTF-8 are repaired, never refused, on this
// side. Generated from the interface definition; do not edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmorant/bindings/converters.hpp"
#include "velmorant/testing/wire_samples.hpp"

namespace velmorant::bindings {
namespace {

using wire_samples::Mark;
using wire_samples::put_u32;
using wire_samples::Sample;

""" + SAMPLE_HELPERS + """\

template <class T>
std::expected<T, BindingError> read_whole(std::span<const std::uint8_t> bytes) {
  BufferReader reader(bytes);
  auto value = Converter<T>::read(reader);
  if (!value) return value;
  if (reader.remaining() != 0) return std::unexpected(BindingError::incompleteData());
  return value;
}

// Damaged copies of a sample and the refusal each must get (none: any refusal).
struct Damaged {
  std::string what;
  std::vector<std::uint8_t> bytes;
  std::optional<BindingError::Case> refusal;
};

std::vector<Damaged> damageForReaders(const Sample& s) {
  std::vector<Damaged> out;
  for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
    out.push_back({"cut to " + std::to_string(cut) + " bytes",
                   std::vector<std::uint8_t>(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                   BindingError::Case::bufferOverflow});
  }
  auto longer = s.bytes;
  longer.push_back(0);
  out.push_back({"one byte too many", longer, BindingError::Case::incompleteData});
  for (const Mark& m : s.marks) {
    const std::string at = " at " + std::to_string(m.offset);
    if (m.kind == Mark::Kind::Case) {
      for (std::int64_t number : {std::int64_t{0}, std::int64_t{m.cases} + 1, std::int64_t{-1}}) {
        auto bytes = s.bytes;
        put_u32(bytes, m.offset, static_cast<std::uint32_t>(number));
        out.push_back({"case " + std::to_string(number) + at, bytes, BindingError::Case::unexpectedEnumCase});
      }
    } else if (m.kind == Mark::Kind::Tag) {
      auto bytes = s.bytes;
      bytes[m.offset] = 2;
      out.push_back({"tag 2" + at, bytes, BindingError::Case::unexpectedOptionalTag});
    } else if (m.kind == Mark::Kind::Count) {
      for (std::uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        auto bytes = s.bytes;
        put_u32(bytes, m.offset, count);
        out.push_back({"count " + std::to_string(count) + at, bytes, std::nullopt});
      }
    }
  }
  return out;
}

template <class T>
void check_type(const wire_samples::TypeInfo& type) {
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    const Sample s = type.sample(seed);
    SCOPED_TRACE(std::string(type.name) + " seed " + std::to_string(seed) + ": " + hex(s.bytes));
    auto value = read_whole<T>(s.bytes);
    ASSERT_TRUE(value.has_value()) << value.error().description();
    BufferWriter writer;
    Converter<T>::write(writer, *value);
    EXPECT_EQ(hex(writer.bytes()), hex(s.bytes));
    // Equality and hashing are the value's own: a value equals what it was read from twice.
    auto again = read_whole<T>(s.bytes);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*value == *again);
    EXPECT_EQ(std::hash<T>{}(*value), std::hash<T>{}(*again));
    for (const Damaged& d : damageForReaders(s)) {
      auto refused = read_whole<T>(d.bytes);
      ASSERT_FALSE(refused.has_value()) << d.what << " was read";
      if (d.refusal) {
        EXPECT_EQ(refused.error().kind(), *d.refusal) << d.what;
      }
    }
    // A string's bytes that are not UTF-8 are read, with the replacement character in their place.
    for (const Mark& m : s.marks) {
      if (m.kind != Mark::Kind::Utf8) continue;
      auto bytes = s.bytes;
      bytes[m.offset] = 0xFF;
      EXPECT_TRUE(read_whole<T>(bytes).has_value()) << "not UTF-8 at " << m.offset;
    }
  }
}

"""


def app_test(iface: Interface) -> str:
    out = [APP_TEST_PRELUDE]
    for t in iface.types.values():
        if holds_handles(iface, t):
            continue
        out.append(f"TEST(InterfaceValues, {t.name}RoundTripsAndRefusesDamage) {{")
        out.append(f'  check_type<{t.name}>(*wire_samples::find("{t.name}"));')
        out.append("}")
        out.append("")
    out.append("}  // namespace")
    out.append("}  // namespace velmorant::bindings")
    return "\n".join(out) + "\n"


def lift_fuzz(iface: Interface) -> str:
    """A libFuzzer target over the core's lifting of every interface type: the first two bytes pick
    the type, the rest is the buffer. Whatever lifts must lower to bytes that lift again to the
    same bytes."""
    types = [t for t in iface.types.values() if not holds_handles(iface, t)]
    out = [
        "// Fuzzes the core's reading of every interface type from a buffer. Generated from the",
        "// interface definition; do not edit.",
        "#include <cstdint>",
        "#include <cstdlib>",
        "#include <cstring>",
        "#include <span>",
        "",
        '#include "velmorant/ffi/interface/converters.hpp"',
        "",
        "namespace {",
        "",
        "template <class T>",
        "void lift_and_check(std::span<const std::uint8_t> bytes) {",
        "  using namespace velmorant::abi;",
        "  auto value = try_lift<T>(bytes);",
        "  if (!value) return;",
        "  ByteBuffer once = lower<T>(*value);",
        "  auto again = try_lift<T>(bytes_of(once));",
        "  if (!again) std::abort();",
        "  ByteBuffer twice = lower<T>(*again);",
        "  if (once.len != twice.len || (once.len != 0 && std::memcmp(once.data, twice.data, once.len) != 0)) std::abort();",
        "  free_buffer(once);",
        "  free_buffer(twice);",
        "}",
        "",
        "}  // namespace",
        "",
        'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {',
        "  if (size < 2) return 0;",
        f"  const unsigned pick = ((unsigned{{data[0]}} << 8) | data[1]) % {len(types)}u;",
        "  const std::span<const std::uint8_t> bytes(data + 2, size - 2);",
        "  switch (pick) {",
    ]
    for n, t in enumerate(types):
        cpp = t.cpp_type or f"velmorant::{t.name}"
        out.append(f"    case {n}: lift_and_check<{cpp}>(bytes); break;  // {t.name}")
    out += ["    default: break;", "  }", "  return 0;", "}"]
    return "\n".join(out) + "\n"
