"""Writes the application's bindings (namespace velmorant::bindings) from the interface definition.

Plain C++23 over the hand-written runtime in app/bindings (velmorant/bindings/runtime/): the
records, enumerations and errors as value types with equality, hashing and (errors) their
description; one class per object holding its handle; an abstract class per callback interface,
its Impl class for objects the core made, the table entries and the tables; the converters; the
free functions; and the start-up contract (expected version, checksums, table registrations).

    files(iface) -> {relative path: text}
"""
from __future__ import annotations

import idl
from idl import Callable, CallbackDecl, Interface, ObjectDecl, TypeDecl, TypeRef, lower_camel, pascal, snake

import c_header

NS = "::velmorant::bindings::"


# Members every object class and Impl class has already.
OBJECT_MEMBERS = {"fromHandle", "cloneHandle", "handle"}

PRIM_CPP = {**idl.PRIM_CPP, "bytes": NS + "Bytes"}

PRIM_MIN = {"bool": 1, "u8": 1, "i32": 4, "u32": 4, "i64": 8, "u64": 8, "f32": 4, "f64": 8,
            "string": 4, "bytes": 4}

SCALARS = {"bool", "u8", "i32", "u32", "i64", "u64", "f32", "f64"}

MODULE = "VelmorantCore"


def ident(name: str) -> str:
    return name + "_" if name in idl.CPP_KEYWORDS else name


def member(name: str) -> str:
    """A field, argument or method as the application spells it."""
    return ident(lower_camel(name))


def case_ident(name: str) -> str:
    return ident(name)


def method(name: str) -> str:
    """A method of an object or callback class."""
    m = member(name)
    return m + "_" if m in OBJECT_MEMBERS else m


def case_struct(case) -> str:
    return ident(pascal(case.name))


class Gen:
    def __init__(self, iface: Interface):
        self.iface = iface

    # ---- types

    def kind(self, name: str) -> str:
        return self.iface.kind_of(name)

    def cpp(self, ref: TypeRef) -> str:
        """The application's C++ type of a value."""
        if ref.kind == "prim":
            return PRIM_CPP[ref.name]
        if ref.kind == "optional":
            if self.is_callback(ref.inner):
                return self.cpp(ref.inner)  # a nullable pointer
            return f"std::optional<{self.cpp(ref.inner)}>"
        if ref.kind == "sequence":
            if self.is_optional_callback(ref.inner):
                raise ValueError(f"a sequence of optional callback values ({ref}) has no application form")
            return f"std::vector<{self.cpp(ref.inner)}>"
        if self.kind(ref.name) == "callback":
            return f"std::shared_ptr<{NS}{ref.name}>"
        return NS + ref.name

    def is_callback(self, ref: TypeRef) -> bool:
        return ref.kind == "named" and self.kind(ref.name) == "callback"

    def is_optional_callback(self, ref: TypeRef) -> bool:
        return ref.kind == "optional" and self.is_callback(ref.inner)

    def conv(self, ref: TypeRef) -> str:
        """The converter that reads and writes the value inside a buffer."""
        if self.is_optional_callback(ref):
            return f"{NS}NullableCallbackConverter<{NS}{ref.inner.name}>"
        return f"{NS}Converter<{self.cpp(ref)}>"

    def top(self, ref: TypeRef) -> str:
        """How the value passes as an argument or result of an export."""
        if self.is_optional_callback(ref):
            return f"{NS}BufferedTopLevel<{self.conv(ref)}, {self.cpp(ref)}>"
        return f"{NS}TopLevel<{self.cpp(ref)}>"

    def param(self, ref: TypeRef) -> str:
        t = self.cpp(ref)
        if ref.kind == "prim" and ref.name in SCALARS:
            return t
        if ref.kind == "named" and self.kind(ref.name) == "enum" and not self.iface.types[ref.name].has_fields:
            return t
        return f"const {t}&"

    def min_size(self, ref: TypeRef, seen: frozenset = frozenset()) -> int:
        if ref.kind == "prim":
            return PRIM_MIN[ref.name]
        if ref.kind == "optional":
            return 1
        if ref.kind == "sequence":
            return 4
        k = self.kind(ref.name)
        if k in ("object", "callback"):
            return 8
        if k in ("enum", "error"):
            return 4
        if ref.name in seen:
            return 0
        t = self.iface.types[ref.name]
        return sum(self.min_size(f.type, seen | {ref.name}) for f in t.fields)

    def plain_enum(self, t: TypeDecl) -> bool:
        return t.kind == "enum" and not t.has_fields

    # ---- result and failure types

    def result_cpp(self, c: Callable) -> str:
        return "void" if c.result is None else self.cpp(c.result)

    def declared(self, c: Callable) -> str:
        return NS + c.throws if c.throws else "void"

    def expected(self, c: Callable) -> str:
        return f"std::expected<{self.result_cpp(c)}, {NS}Failure<{self.declared(c)}>>"

    def object_return(self, c: Callable) -> str:
        """What an object method or free function returns to the application."""
        if c.is_async:
            return f"{NS}AsyncCall<{self.result_cpp(c)}, {self.declared(c)}>"
        if c.throws:
            return self.expected(c)
        return self.result_cpp(c)

    def callback_return(self, m: Callable) -> str:
        """What an application's implementation of a callback method returns."""
        if m.is_async or m.throws:
            return self.expected(m)
        return self.result_cpp(m)

    def params(self, c: Callable) -> str:
        return ", ".join(f"{self.param(a.type)} {member(a.name)}" for a in c.args)

    def callback_params(self, m: Callable) -> str:
        ps = [f"{self.cpp(a.type)} {member(a.name)}" for a in m.args]
        if m.is_async:
            ps.append("std::stop_token stop")
        return ", ".join(ps)

    def label(self, c: Callable) -> str:
        owner = c.owner + "." if c.owner else ""
        return owner + (c.app_name if c.kind != "constructor" else "constructor")


# ---- interface.hpp: the application's view

def interface_header(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w("#pragma once")
    w("")
    for h in ("cstdint", "expected", "memory", "optional", "stop_token", "string", "variant", "vector"):
        w(f"#include <{h}>")
    w("")
    for h in ("async_call", "binding_error", "call", "converters", "object_handle", "values"):
        w(f'#include "velmorant/bindings/runtime/{h}.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    w(f"inline constexpr std::uint32_t kContractVersion = {iface.version};")
    w("")
    for t in iface.types.values():
        if g.plain_enum(t):
            cases = ", ".join(case_ident(c.name) for c in t.cases)
            w(f"enum class {t.name} : std::int32_t {{ {cases} }};")
        else:
            w(f"struct {t.name};")
    for o in iface.objects:
        w(f"class {o};")
    for cb in iface.callbacks:
        w(f"class {cb};")
        w(f"class {cb}Impl;")
    w("")

    # objects
    for o in iface.objects.values():
        w(f"class {o.name} {{")
        w(" public:")
        w(f"  // Refers to no core object; may not be passed to the core.")
        w(f"  {o.name}() = default;")
        w(f"  // Takes over a reference the core handed out.")
        w(f"  static {o.name} fromHandle(std::uint64_t handle);")
        for c in o.constructors:
            if c.name == "new" and not c.throws:
                w(f"  explicit {o.name}({g.params(c)});" if len(c.args) == 1 else f"  {o.name}({g.params(c)});")
            else:
                w(f"  static {g.object_return(c)} {method(c.name)}({g.params(c)});")
        w("  std::uint64_t cloneHandle() const { return handle_.cloneHandle(); }")
        w("  std::uint64_t handle() const { return handle_.handle(); }")
        for c in o.methods:
            w(f"  {g.object_return(c)} {method(c.name)}({g.params(c)}) const;")
        w(f"  friend bool operator==(const {o.name}& a, const {o.name}& b) {{ return a.handle() == b.handle(); }}")
        w("")
        w(" private:")
        w("  ObjectHandle handle_;")
        w("};")
        w("")

    # callback interfaces
    for cb in iface.callbacks.values():
        w(f"class {cb.name} {{")
        w(" public:")
        w(f"  virtual ~{cb.name}() = default;")
        for m in cb.methods:
            w(f"  virtual {g.callback_return(m)} {method(m.name)}({g.callback_params(m)}) = 0;")
        w("};")
        w("")

    # value types
    for t in iface.types_in_dependency_order():
        if g.plain_enum(t):
            continue
        if t.kind == "record":
            w(f"struct {t.name} {{")
            for f in t.fields:
                w(f"  {g.cpp(f.type)} {member(f.name)}{{}};")
            w(f"  friend bool operator==(const {t.name}&, const {t.name}&) = default;")
            w("};")
            w("")
            continue
        w(f"struct {t.name} {{")
        for c in t.cases:
            w(f"  struct {case_struct(c)} {{")
            # No member initialisers here: a nested class's initialisers are not seen before the
            # enclosing class is complete, which would leave the variant without a default.
            for f in c.fields:
                w(f"    {g.cpp(f.type)} {member(f.name)};")
            w(f"    friend bool operator==(const {case_struct(c)}&, const {case_struct(c)}&) = default;")
            w("  };")
        alts = ", ".join(case_struct(c) for c in t.cases)
        w(f"  std::variant<{alts}> value;")
        if t.kind == "error":
            w(f'  // The debug form: "{MODULE}.{t.name}.Case(field: value)".')
            w("  std::string description() const;")
        w(f"  friend bool operator==(const {t.name}&, const {t.name}&) = default;")
        w("};")
        w("")

    # Impl classes
    for cb in iface.callbacks.values():
        w(f"// A {cb.name} the core made; calling it calls the core.")
        w(f"class {cb.name}Impl final : public {cb.name} {{")
        w(" public:")
        w(f"  static std::shared_ptr<{cb.name}Impl> fromHandle(std::uint64_t handle);")
        w("  std::uint64_t cloneHandle() const { return handle_.cloneHandle(); }")
        w("  std::uint64_t handle() const { return handle_.handle(); }")
        for m in cb.methods:
            w(f"  {g.callback_return(m)} {method(m.name)}({g.callback_params(m)}) override;")
        w("")
        w(" private:")
        w("  ObjectHandle handle_;")
        w("};")
        w("")

    # free functions
    for f in iface.functions:
        w(f"{g.object_return(f)} {member(f.name)}({g.params(f)});")
    w("")
    w("}  // namespace velmorant::bindings")
    w("")

    # hashing
    for t in iface.types.values():
        if g.plain_enum(t):
            continue
        w("template <>")
        w(f"struct std::hash<{NS}{t.name}> {{")
        w(f"  std::size_t operator()(const {NS}{t.name}& value) const noexcept;")
        w("};")
    for o in iface.objects:
        w("template <>")
        w(f"struct std::hash<{NS}{o}> {{")
        w(f"  std::size_t operator()(const {NS}{o}& value) const noexcept {{ return std::hash<std::uint64_t>{{}}(value.handle()); }}")
        w("};")
    return "\n".join(out) + "\n"


# ---- converters.hpp: how each type crosses

def converters_header(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w("#pragma once")
    w("")
    w("#include <velmorant/velmorant.h>")
    w("")
    w('#include "velmorant/bindings/interface.hpp"')
    w('#include "velmorant/bindings/runtime/callbacks.hpp"')
    w('#include "velmorant/bindings/runtime/converters.hpp"')
    w('#include "velmorant/bindings/runtime/handle_map.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    for t in iface.types.values():
        min_size = 4 if t.kind != "record" else g.min_size(TypeRef("named", t.name))
        w("template <>")
        w(f"struct Converter<{t.name}> {{")
        w(f"  static constexpr std::size_t kMinWireSize = {min_size};")
        w(f"  static std::expected<{t.name}, BindingError> read(BufferReader& reader);")
        w(f"  static void write(BufferWriter& writer, const {t.name}& value);")
        w("};")
        w("")
    for o in iface.objects:
        w("template <>")
        w(f"struct TopLevel<{o}> {{")
        w("  using Raw = std::uint64_t;")
        w(f"  static Raw lower(const {o}& value) {{ return value.cloneHandle(); }}")
        w(f"  static std::expected<{o}, BindingError> lift(Raw handle) {{ return {o}::fromHandle(handle); }}")
        w("};")
        w("template <>")
        w(f"struct Converter<{o}> {{")
        w("  static constexpr std::size_t kMinWireSize = 8;")
        w(f"  static std::expected<{o}, BindingError> read(BufferReader& reader) {{")
        w("    auto handle = reader.readInt64();")
        w("    if (!handle) return std::unexpected(handle.error());")
        w(f"    return {o}::fromHandle(static_cast<std::uint64_t>(*handle));")
        w("  }")
        w(f"  static void write(BufferWriter& writer, const {o}& value) {{")
        w("    writer.writeInt64(static_cast<std::int64_t>(value.cloneHandle()));")
        w("  }")
        w("};")
        w("")
    for cb in iface.callbacks:
        w(f"// The application's {cb} objects handed to the core, behind odd handles.")
        w(f"struct {cb}Traits {{")
        w(f'  static constexpr std::string_view kName = "{cb}";')
        w(f"  static HandleMap<{cb}>& handles();")
        w("};")
        w("template <>")
        w(f"struct TopLevel<std::shared_ptr<{cb}>> {{")
        w("  using Raw = std::uint64_t;")
        w(f"  // A {cb}Impl goes back as a clone of its core handle; any other object gets a new odd handle.")
        w(f"  static Raw lower(const std::shared_ptr<{cb}>& value);")
        w(f"  // An even handle is a core object (wrapped in a {cb}Impl); an odd one is taken out of the map.")
        w(f"  static std::expected<std::shared_ptr<{cb}>, BindingError> lift(Raw handle);")
        w("};")
        w("template <>")
        w(f"struct Converter<std::shared_ptr<{cb}>> {{")
        w("  static constexpr std::size_t kMinWireSize = 8;")
        w(f"  static std::expected<std::shared_ptr<{cb}>, BindingError> read(BufferReader& reader) {{")
        w("    auto handle = reader.readInt64();")
        w("    if (!handle) return std::unexpected(handle.error());")
        w(f"    return TopLevel<std::shared_ptr<{cb}>>::lift(static_cast<std::uint64_t>(*handle));")
        w("  }")
        w(f"  static void write(BufferWriter& writer, const std::shared_ptr<{cb}>& value) {{")
        w(f"    writer.writeInt64(static_cast<std::int64_t>(TopLevel<std::shared_ptr<{cb}>>::lower(value)));")
        w("  }")
        w("};")
        w(f"// The table the core calls {cb} objects through (built once, never freed).")
        w(f"const {c_header.vtable_name(cb)}* {lower_camel(snake(cb))}VTableInit();")
        w("")
    w("}  // namespace velmorant::bindings")
    return "\n".join(out) + "\n"


# ---- types.cpp: readers, writers, descriptions, hashes

def read_into(g: Gen, ref: TypeRef, target: str, indent: str) -> list[str]:
    return [
        f"{indent}{{",
        f"{indent}  auto field = {g.conv(ref)}::read(reader);",
        f"{indent}  if (!field) return std::unexpected(field.error());",
        f"{indent}  {target} = std::move(*field);",
        f"{indent}}}",
    ]


def types_source(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w('#include "velmorant/bindings/converters.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    for t in iface.types.values():
        n = t.name
        if t.kind == "record":
            w(f"std::expected<{n}, BindingError> Converter<{n}>::read(BufferReader& reader) {{")
            w(f"  {n} value;")
            for f in t.fields:
                out.extend(read_into(g, f.type, f"value.{member(f.name)}", "  "))
            w("  return value;")
            w("}")
            w("")
            w(f"void Converter<{n}>::write(BufferWriter& writer, const {n}& value) {{")
            if not t.fields:
                w("  (void)writer;")
                w("  (void)value;")
            for f in t.fields:
                w(f"  {g.conv(f.type)}::write(writer, value.{member(f.name)});")
            w("}")
            w("")
            continue
        if g.plain_enum(t):
            w(f"std::expected<{n}, BindingError> Converter<{n}>::read(BufferReader& reader) {{")
            w("  auto number = reader.readInt32();")
            w("  if (!number) return std::unexpected(number.error());")
            w(f"  if (static_cast<std::uint32_t>(*number) - 1u >= {len(t.cases)}u) {{")
            w("    return std::unexpected(BindingError::unexpectedEnumCase());")
            w("  }")
            w(f"  return static_cast<{n}>(*number - 1);")
            w("}")
            w("")
            w(f"void Converter<{n}>::write(BufferWriter& writer, const {n}& value) {{")
            w("  writer.writeInt32(static_cast<std::int32_t>(value) + 1);")
            w("}")
            w("")
            continue
        # enumerations with fields and errors
        w(f"std::expected<{n}, BindingError> Converter<{n}>::read(BufferReader& reader) {{")
        w("  auto number = reader.readInt32();")
        w("  if (!number) return std::unexpected(number.error());")
        w("  switch (*number) {")
        for c in t.cases:
            w(f"    case {c.number}: {{")
            w(f"      {n}::{case_struct(c)} alternative{{}};")
            for f in c.fields:
                out.extend(read_into(g, f.type, f"alternative.{member(f.name)}", "      "))
            w(f"      return {n}{{std::move(alternative)}};")
            w("    }")
        w("    default:")
        w("      return std::unexpected(BindingError::unexpectedEnumCase());")
        w("  }")
        w("}")
        w("")
        w(f"void Converter<{n}>::write(BufferWriter& writer, const {n}& value) {{")
        w("  writer.writeInt32(static_cast<std::int32_t>(value.value.index()) + 1);")
        w("  switch (value.value.index()) {")
        for i, c in enumerate(t.cases):
            if not c.fields:
                continue
            w(f"    case {i}: {{")
            w(f"      const auto& alternative = std::get<{i}>(value.value);")
            for f in c.fields:
                w(f"      {g.conv(f.type)}::write(writer, alternative.{member(f.name)});")
            w("      break;")
            w("    }")
        w("    default:")
        w("      break;")
        w("  }")
        w("}")
        w("")
        if t.kind == "error":
            w(f"std::string {n}::description() const {{")
            w("  switch (value.index()) {")
            for i, c in enumerate(t.cases):
                prefix = f"{MODULE}.{n}.{c.name}"
                if not c.fields:
                    w(f'    case {i}: return "{prefix}";')
                    continue
                w(f"    case {i}: {{")
                w(f"      const auto& alternative = std::get<{i}>(value);")
                parts = []
                for j, f in enumerate(c.fields):
                    sep = ", " if j else ""
                    parts.append(f'"{sep}{lower_camel(f.name)}: " + describeValue(alternative.{member(f.name)})')
                w(f'      return std::string("{prefix}(") + ' + " + ".join(parts) + ' + ")";')
                w("    }")
            w("  }")
            w(f'  return "{MODULE}.{n}";')
            w("}")
            w("")
    w("}  // namespace velmorant::bindings")
    w("")
    for t in iface.types.values():
        if g.plain_enum(t):
            continue
        n = t.name
        w(f"std::size_t std::hash<{NS}{n}>::operator()(const {NS}{n}& value) const noexcept {{")
        w("  std::size_t seed = 0;")
        if t.kind == "record":
            for f in t.fields:
                w(f"  {NS}hashInto(seed, value.{member(f.name)});")
        else:
            w("  seed = value.value.index();")
            w("  switch (value.value.index()) {")
            for i, c in enumerate(t.cases):
                if not c.fields:
                    continue
                w(f"    case {i}: {{")
                w(f"      const auto& alternative = std::get<{i}>(value.value);")
                for f in c.fields:
                    w(f"      {NS}hashInto(seed, alternative.{member(f.name)});")
                w("      break;")
                w("    }")
            w("    default:")
            w("      break;")
            w("  }")
        w("  return seed;")
        w("}")
        w("")
    return "\n".join(out) + "\n"


# ---- calls: objects' constructors and methods, free functions, Impl methods

def lowered_args(g: Gen, c: Callable, self_expr: str | None) -> list[str]:
    args = [self_expr] if self_expr else []
    args += [f"{g.top(a.type)}::lower({member(a.name)})" for a in c.args]
    return args


def call_body(g: Gen, c: Callable, self_expr: str | None, arg_names=None) -> list[str]:
    """The statements of one call of c's export, returning what the application gets."""
    args = lowered_args(g, c, self_expr)
    if c.is_async:
        kind = {"buffer": "buffer", "handle": "handle", "void": "none"}[c_header.future_kind(g.iface, c)]
        return [
            "  ensureStartupCheck();",
            f"  std::uint64_t future = {c.symbol}({', '.join(args)});",
            f"  return driveFuture<{g.result_cpp(c)}, {g.declared(c)}>(future, FutureKind::{kind});",
        ]
    args.append("callStatus_")
    top = f", {g.top(c.result)}" if c.result is not None else ""
    lift = f"liftResult<{g.result_cpp(c)}, {g.declared(c)}{top}>"
    lines = [
        f"  auto raw = callWithStatus<{g.declared(c)}>([&](VelmorantCallStatus* callStatus_) {{",
        f"    return {c.symbol}({', '.join(args)});",
        "  });",
    ]
    if c.throws:
        lines.append(f"  return {lift}(std::move(raw));")
    else:
        lines.append(f'  return valueOrFatal({lift}(std::move(raw)), "{g.label(c)}");')
    return lines


def objects_source(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w('#include "velmorant/bindings/converters.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    for o in iface.objects.values():
        free = f"velmorant_{snake(o.name)}_free"
        w(f"{o.name} {o.name}::fromHandle(std::uint64_t handle) {{")
        w(f"  {o.name} object;")
        w(f"  object.handle_ = ObjectHandle(handle, &{free});")
        w("  return object;")
        w("}")
        w("")
        for c in o.constructors:
            if c.name == "new" and not c.throws:
                w(f"{o.name}::{o.name}({g.params(c)}) {{")
                args = lowered_args(g, c, None) + ["callStatus_"]
                w("  auto raw = callWithStatus([&](VelmorantCallStatus* callStatus_) {")
                w(f"    return {c.symbol}({', '.join(args)});")
                w("  });")
                w(f'  handle_ = ObjectHandle(valueOrFatal(std::move(raw), "{g.label(c)}"), &{free});')
                w("}")
            else:
                w(f"{g.object_return(c)} {o.name}::{method(c.name)}({g.params(c)}) {{")
                out.extend(call_body(g, c, None))
                w("}")
            w("")
        for c in o.methods:
            w(f"{g.object_return(c)} {o.name}::{method(c.name)}({g.params(c)}) const {{")
            out.extend(call_body(g, c, "handle_.cloneHandle()"))
            w("}")
            w("")
    for f in iface.functions:
        w(f"{g.object_return(f)} {member(f.name)}({g.params(f)}) {{")
        out.extend(call_body(g, f, None))
        w("}")
        w("")
    w("}  // namespace velmorant::bindings")
    return "\n".join(out) + "\n"


# ---- callbacks.cpp: maps, converters, table entries, tables, Impl classes

def callbacks_source(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w("#include <stop_token>")
    w("")
    w('#include "velmorant/bindings/converters.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    for cb in iface.callbacks.values():
        n = cb.name
        fn_prefix = lower_camel(snake(n))
        w(f"HandleMap<{n}>& {n}Traits::handles() {{")
        w(f"  static auto* map = new HandleMap<{n}>();")
        w("  return *map;")
        w("}")
        w("")
        w(f"std::uint64_t TopLevel<std::shared_ptr<{n}>>::lower(const std::shared_ptr<{n}>& value) {{")
        w(f'  if (!value) fatalError("a {n} value is missing where the interface needs one");')
        w(f"  if (auto core = std::dynamic_pointer_cast<{n}Impl>(value)) return core->cloneHandle();")
        w(f"  return {n}Traits::handles().insert(value);")
        w("}")
        w("")
        w(f"std::expected<std::shared_ptr<{n}>, BindingError> TopLevel<std::shared_ptr<{n}>>::lift(std::uint64_t handle) {{")
        w(f"  if (!isApplicationHandle(handle)) return std::shared_ptr<{n}>({n}Impl::fromHandle(handle));")
        w(f"  auto object = {n}Traits::handles().remove(handle);")
        w("  if (!object) return std::unexpected(object.error());")
        w("  return std::move(*object);")
        w("}")
        w("")
        w(f"std::shared_ptr<{n}Impl> {n}Impl::fromHandle(std::uint64_t handle) {{")
        w(f"  auto object = std::make_shared<{n}Impl>();")
        w("  object->handle_ = ObjectHandle(handle, &velmorant_callback_impl_free);")
        w("  return object;")
        w("}")
        w("")
        w("namespace {")
        w("")
        for m in cb.methods:
            params = c_header.slot_params(iface, m)
            w(f"void {fn_prefix}{pascal(m.name)}Entry({', '.join(params)}) {{")
            lifted = []
            for i, a in enumerate(m.args):
                w(f"  auto a{i} = {g.top(a.type)}::lift({c_header.c_name(a.name)});")
                lifted.append(f"a{i}")
            w(f"  auto object = callbackObject<{n}Traits>(handle);")
            declared = g.declared(m)
            checks = ["object"] + lifted
            call_args = [f"std::move(*{x})" for x in lifted]
            if m.is_async:
                call_args.append("stop")
                captures = ", ".join(f"{x} = std::move({x})" for x in checks)
                w(f"  *dropped = startForeignCall<{g.result_cpp(m)}, {declared}>(complete, callback_data,")
                w(f"      [{captures}](std::stop_token stop) mutable -> {g.expected(m)} {{")
                for x in checks:
                    w(f"        if (!{x}) return std::unexpected(bindingFailure<{declared}>({x}.error()));")
                w(f"        return (*object)->{method(m.name)}({', '.join(call_args)});")
                w("      });")
            else:
                w(f"  runSyncCallback<{g.result_cpp(m)}, {declared}>(out_return, status, [&]() -> {g.expected(m)} {{")
                for x in checks:
                    w(f"    if (!{x}) return std::unexpected(bindingFailure<{declared}>({x}.error()));")
                invoke = f"(*object)->{method(m.name)}({', '.join(call_args)})"
                if m.throws or m.result is not None:
                    w(f"    return {invoke};")
                else:
                    w(f"    {invoke};")
                    w("    return {};")
                w("  });")
            w("}")
            w("")
        w("}  // namespace")
        w("")
        vt = c_header.vtable_name(n)
        w(f"const {vt}* {fn_prefix}VTableInit() {{")
        entries = [f"&callbackFreeEntry<{n}Traits>", f"&callbackCloneEntry<{n}Traits>"]
        entries += [f"&{fn_prefix}{pascal(m.name)}Entry" for m in cb.methods]
        w(f"  static const {vt} table{{{', '.join(entries)}}};")
        w("  return &table;")
        w("}")
        w("")
        for m in cb.methods:
            w(f"{g.callback_return(m)} {n}Impl::{method(m.name)}({g.callback_params(m)}) {{")
            if m.is_async:
                kind = {"buffer": "buffer", "handle": "handle", "void": "none"}[c_header.future_kind(iface, m)]
                args = lowered_args(g, m, "handle_.cloneHandle()")
                w("  ensureStartupCheck();")
                w(f"  auto call = driveFuture<{g.result_cpp(m)}, {g.declared(m)}>({m.symbol}({', '.join(args)}), FutureKind::{kind});")
                w("  std::stop_callback cancelOnStop(stop, [&call] { call.cancel(); });")
                w("  return call.wait();")
            else:
                out.extend(call_body(g, m, "handle_.cloneHandle()"))
            w("}")
            w("")
    w("}  // namespace velmorant::bindings")
    return "\n".join(out) + "\n"


# ---- startup_contract.cpp

def startup_source(g: Gen) -> str:
    iface = g.iface
    out: list[str] = []
    w = out.append
    w("// Generated from the interface definition; do not edit.")
    w('#include "velmorant/bindings/converters.hpp"')
    w('#include "velmorant/bindings/runtime/startup.hpp"')
    w("")
    w("namespace velmorant::bindings {")
    w("")
    w("namespace {")
    for cb in sorted(iface.callbacks, key=lambda name: name.encode()):
        w(f"void register{cb}() {{ velmorant_init_callback_vtable_{snake(cb)}({lower_camel(snake(cb))}VTableInit()); }}")
    w("}  // namespace")
    w("")
    w("const StartupContract& startupContract() {")
    checks = iface.callables_in_checksum_order()
    if checks:
        w("  static const ChecksumCheck kChecksums[] = {")
        for c in checks:
            w(f'      {{"{c.checksum_symbol}", &{c.checksum_symbol}, {iface.checksum(c)}}},')
        w("  };")
    tables = sorted(iface.callbacks, key=lambda name: name.encode())
    if tables:
        w("  static const TableRegistration kTables[] = {")
        for cb in tables:
            w(f'      {{"{cb}", &register{cb}}},')
        w("  };")
    span_checks = "kChecksums" if checks else "{}"
    span_tables = "kTables" if tables else "{}"
    w(f"  static const StartupContract kContract{{{iface.version}, &velmorant_contract_version, {span_checks}, {span_tables}}};")
    w("  return kContract;")
    w("}")
    w("")
    w("}  // namespace velmorant::bindings")
    return "\n".join(out) + "\n"


FILES = ("velmorant/bindings/interface.hpp", "velmorant/bindings/converters.hpp", "types.cpp",
         "objects.cpp", "callbacks.cpp", "startup_contract.cpp")


def files(iface: Interface) -> dict[str, str]:
    g = Gen(iface)
    return {
        "velmorant/bindings/interface.hpp": interface_header(g),
        "velmorant/bindings/converters.hpp": converters_header(g),
        "types.cpp": types_source(g),
        "objects.cpp": objects_source(g),
        "callbacks.cpp": callbacks_source(g),
        "startup_contract.cpp": startup_source(g),
    }
