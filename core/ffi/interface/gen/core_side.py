"""Writes the core side of the exported interface into the build tree.

    velmorant/ffi/interface/records.hpp     the interface's own types (those the core has no type for)
    velmorant/ffi/interface/converters.hpp  one Converter per type (mapped types are checked field by
                                            field against the IDL with static_assert)
    velmorant/ffi/interface/callbacks.hpp   the callback interfaces as abstract classes in
                                            velmorant::abi, their proxies' lifting, handle kinds
    velmorant/ffi/interface/bodies.hpp      one hand-written body per object method, constructor and
                                            free function (velmorant::abi::bodies)
    velmorant/ffi/interface/callbacks.cpp   the proxies over the application's tables, registration
    velmorant/ffi/interface/exports.cpp     every callable's export and checksum, the objects' releases

The runtime these files stand on is hand-written in core/ffi/src/abi (wire format, call frame,
handles, futures, callback tables); `custom` types get their converters from
core/ffi/src/abi/custom/<type>.hpp, and errors a callback method declares get their catch-all
case from `abi::CatchAll<E>` (generated where the error is not custom).
"""
from __future__ import annotations

import idl
from idl import Callable, Interface, TypeDecl, TypeRef, snake
from c_header import c_name, export_prototype, future_kind, vtable_name

PRIM_CPP = {**idl.PRIM_CPP, "bytes": "std::vector<std::uint8_t>"}

C_PLAIN = {
    "bool": "std::int8_t",
    "u8": "std::uint8_t",
    "i32": "std::int32_t",
    "u32": "std::uint32_t",
    "i64": "std::int64_t",
    "u64": "std::uint64_t",
    "f32": "float",
    "f64": "double",
    "handle": "std::uint64_t",
    "string": "VelmorantByteBuffer",
    "buffer": "VelmorantByteBuffer",
}


GEN = "velmorant/ffi/interface"

STD_INCLUDES = [
    "#include <cstdint>",
    "#include <expected>",
    "#include <memory>",
    "#include <optional>",
    "#include <string>",
    "#include <vector>",
]


def ident(name: str) -> str:
    """A C++ identifier for an IDL name (keywords get a trailing underscore)."""
    return name + "_" if name in idl.CPP_KEYWORDS else name


class Core:
    def __init__(self, iface: Interface):
        self.i = iface

    # ---- types

    def decl(self, name: str) -> TypeDecl:
        return self.i.types[name]

    def named_cpp(self, name: str) -> str:
        kind = self.i.kind_of(name)
        if kind == "object":
            o = self.i.objects[name]
            return o.cpp_type or f"velmorant::{name}"
        if kind == "callback":
            return f"velmorant::abi::{name}"
        t = self.decl(name)
        return t.cpp_type or f"velmorant::{name}"

    def is_handle(self, ref: TypeRef) -> bool:
        return ref.kind == "named" and self.i.kind_of(ref.name) in ("object", "callback")

    def cpp(self, ref: TypeRef) -> str:
        """The C++ value type of an IDL type."""
        if ref.kind == "prim":
            return PRIM_CPP[ref.name]
        if ref.kind == "optional":
            if self.is_handle(ref.inner):
                return self.cpp(ref.inner)
            return f"std::optional<{self.cpp(ref.inner)}>"
        if ref.kind == "sequence":
            return f"std::vector<{self.cpp(ref.inner)}>"
        if self.is_handle(ref):
            return f"std::shared_ptr<{self.named_cpp(ref.name)}>"
        return self.named_cpp(ref.name)

    def key(self, ref: TypeRef) -> str:
        """The converter key of an IDL type: its C++ type, except optional handles."""
        if ref.kind == "optional":
            if self.is_handle(ref.inner):
                return f"abi::Nullable<{self.cpp(ref.inner)}>"
            return f"std::optional<{self.key(ref.inner)}>"
        if ref.kind == "sequence":
            if ref.inner.kind == "optional" and self.is_handle(ref.inner.inner):
                raise ValueError(f"a sequence of optional handles ({ref}) has no C++ form")
            return f"std::vector<{self.key(ref.inner)}>"
        return self.cpp(ref)

    def wire(self, ref: TypeRef) -> str:
        return self.i.wire_kind(ref)

    # ---- records.hpp

    def records_hpp(self) -> str:
        out = [
            "// The interface's own records, enumerations and errors: those the core has no type for.",
            "// Generated from the interface definition; do not edit.",
            "#pragma once",
            "",
            "#include <cstdint>",
            "#include <memory>",
            "#include <optional>",
            "#include <string>",
            "#include <variant>",
            "#include <vector>",
            "",
            '#include "abi/core_types.hpp"',
            "",
            "namespace velmorant {",
            "",
        ]
        unmapped = [o.name for o in self.i.objects.values() if not o.cpp_type]
        if unmapped:
            out.append("// Objects the definition does not map: their classes are the bodies' own.")
            out += [f"class {n};" for n in unmapped]
            out.append("")
        for t in self.i.types_in_dependency_order():
            if t.cpp_type:
                continue
            out += self.generated_type(t)
        out += ["}  // namespace velmorant", ""]
        return "\n".join(out)

    def struct_fields(self, fields, indent: str) -> list[str]:
        return [f"{indent}{self.cpp(f.type)} {ident(f.cpp)}{{}};" for f in fields]

    def generated_type(self, t: TypeDecl) -> list[str]:
        out: list[str] = []
        if t.kind == "record":
            out.append(f"struct {t.name} {{")
            out += self.struct_fields(t.fields, "  ")
            out.append(f"  friend bool operator==(const {t.name}&, const {t.name}&) = default;")
            out.append("};")
        elif not t.has_fields:
            cases = ", ".join(ident(c.cpp) for c in t.cases)
            out.append(f"enum class {t.name} : std::int32_t {{ {cases} }};")
        else:
            out.append(f"struct {t.name} {{")
            for c in t.cases:
                # No member initialisers here: they would keep the variant below from being
                # default-constructible while the enclosing struct is incomplete.
                out.append(f"  struct {c.cpp} {{")
                out += [f"    {self.cpp(f.type)} {ident(f.cpp)};" for f in c.fields]
                out.append(f"    friend bool operator==(const {c.cpp}&, const {c.cpp}&) = default;")
                out.append("  };")
            alts = ", ".join(c.cpp for c in t.cases)
            out.append(f"  std::variant<{alts}> value;")
            out.append(f"  friend bool operator==(const {t.name}&, const {t.name}&) = default;")
            out.append("};")
        out.append("")
        return out

    # ---- converters.hpp

    def converters_hpp(self) -> str:
        types = [t for t in self.i.types_in_dependency_order() if not t.custom]
        out = [
            "// One converter per interface type. Generated from the interface definition; do not edit.",
            "#pragma once",
            "",
            "#include <type_traits>",
            "#include <variant>",
            "",
            '#include "abi/converter.hpp"',
            f'#include "{GEN}/callbacks.hpp"',
            f'#include "{GEN}/records.hpp"',
            "",
            "namespace velmorant::abi {",
            "",
            "// ---- declarations (every converter is declared before any is defined)",
            "",
        ]
        for t in types:
            cpp = self.named_cpp(t.name)
            out += [
                "template <>",
                f"struct Converter<{cpp}> {{",
                f"  static void write(WireWriter& out, const {cpp}& value);",
                f"  static LiftResult<{cpp}> try_read(WireReader& in);",
                "};",
            ]
        for o in self.i.objects.values():
            out += self.handle_converter_decl(self.named_cpp(o.name))
        for cb in self.i.callbacks.values():
            out += self.handle_converter_decl(self.named_cpp(cb.name))
        out += ["", "}  // namespace velmorant::abi", "", "// ---- hand-written converters of the custom types", ""]
        out += [f'#include "abi/custom/{snake(t.name)}.hpp"' for t in self.i.types_in_dependency_order() if t.custom]
        out += ["", "namespace velmorant::abi {", "", "// ---- the C++ types of mapped types are the IDL's", ""]
        for t in types:
            if t.cpp_type:
                out += self.mapped_asserts(t)
        out += ["", "// ---- definitions", ""]
        for t in types:
            out += self.converter_def(t)
        for o in self.i.objects.values():
            out += self.object_converter_def(o.name)
        for cb in self.i.callbacks.values():
            out += self.callback_converter_def(cb.name)
        for t in self.i.errors():
            if not t.custom:
                out += self.catch_all_def(t)
        out += ["}  // namespace velmorant::abi", ""]
        return "\n".join(out)

    def handle_converter_decl(self, cpp: str) -> list[str]:
        ptr = f"std::shared_ptr<{cpp}>"
        return [
            "template <>",
            f"struct Converter<{ptr}> {{",
            f"  static void write(WireWriter& out, const {ptr}& value) {{ out.write<std::uint64_t>(to_handle(value)); }}",
            f"  static LiftResult<{ptr}> try_read(WireReader& in) {{",
            "    auto handle = in.read<std::uint64_t>();",
            "    if (!handle) return std::unexpected(std::move(handle.error()));",
            "    return from_handle(*handle);",
            "  }",
            f"  static std::uint64_t to_handle(const {ptr}& value);",
            f"  static LiftResult<{ptr}> from_handle(std::uint64_t handle);",
            "};",
        ]

    def mapped_asserts(self, t: TypeDecl) -> list[str]:
        cpp = self.named_cpp(t.name)
        out = []
        if t.kind == "record":
            for f in t.fields:
                out.append(f"static_assert(std::is_same_v<decltype({cpp}::{ident(f.cpp)}), {self.cpp(f.type)}>,")
                out.append(f'              "{t.name}.{f.name} must be {self.cpp(f.type)}");')
        elif t.has_fields:
            alts = ", ".join(f"{cpp}::{c.cpp}" for c in t.cases)
            out.append(f"static_assert(std::is_same_v<decltype({cpp}::value), std::variant<{alts}>>,")
            out.append(f'              "{t.name} must hold a variant of its cases");')
            for c in t.cases:
                for f in c.fields:
                    out.append(f"static_assert(std::is_same_v<decltype({cpp}::{c.cpp}::{ident(f.cpp)}), {self.cpp(f.type)}>,")
                    out.append(f'              "{t.name}.{c.name}.{f.name} must be {self.cpp(f.type)}");')
        return out

    def read_fields(self, fields, target: str, indent: str) -> list[str]:
        out = []
        for f in fields:
            out += [
                f"{indent}{{",
                f"{indent}  auto field = Converter<{self.key(f.type)}>::try_read(in);",
                f"{indent}  if (!field) return std::unexpected(std::move(field.error()));",
                f"{indent}  {target}.{ident(f.cpp)} = std::move(*field);",
                f"{indent}}}",
            ]
        return out

    def converter_def(self, t: TypeDecl) -> list[str]:
        cpp = self.named_cpp(t.name)
        out = [f"inline void Converter<{cpp}>::write(WireWriter& out, const {cpp}& value) {{"]
        if t.kind == "record":
            for f in t.fields:
                out.append(f"  Converter<{self.key(f.type)}>::write(out, value.{ident(f.cpp)});")
            out.append("}")
            out.append(f"inline LiftResult<{cpp}> Converter<{cpp}>::try_read(WireReader& in) {{")
            out.append(f"  {cpp} value{{}};")
            out += self.read_fields(t.fields, "value", "  ")
            out.append("  return value;")
            out.append("}")
        elif not t.has_fields:
            out.append("  switch (value) {")
            for c in t.cases:
                out.append(f"    case {cpp}::{ident(c.cpp)}: out.write<std::int32_t>({c.number}); return;")
            out.append("  }")
            out.append(f'  throw LowerError("{t.name} value outside its cases");')
            out.append("}")
            out.append(f"inline LiftResult<{cpp}> Converter<{cpp}>::try_read(WireReader& in) {{")
            out.append(f'  auto number = in.read_case({len(t.cases)}, "{t.name}");')
            out.append("  if (!number) return std::unexpected(std::move(number.error()));")
            out.append("  switch (*number) {")
            for c in t.cases:
                out.append(f"    case {c.number}: return {cpp}::{ident(c.cpp)};")
            out.append("  }")
            out.append(f'  return lift_error("Invalid {t.name} enum value");')
            out.append("}")
        else:
            out.append("  std::visit([&out](const auto& alt) {")
            out.append("    using Alt = std::decay_t<decltype(alt)>;")
            first = True
            for c in t.cases:
                kw = "if constexpr" if first else "} else if constexpr"
                first = False
                out.append(f"    {kw} (std::is_same_v<Alt, {cpp}::{c.cpp}>) {{")
                out.append(f"      out.write<std::int32_t>({c.number});")
                for f in c.fields:
                    out.append(f"      Converter<{self.key(f.type)}>::write(out, alt.{ident(f.cpp)});")
            out.append("    }")
            out.append("  }, value.value);")
            out.append("}")
            out.append(f"inline LiftResult<{cpp}> Converter<{cpp}>::try_read(WireReader& in) {{")
            out.append(f'  auto number = in.read_case({len(t.cases)}, "{t.name}");')
            out.append("  if (!number) return std::unexpected(std::move(number.error()));")
            out.append("  switch (*number) {")
            for c in t.cases:
                out.append(f"    case {c.number}: {{")
                out.append(f"      {cpp}::{c.cpp} alt{{}};")
                out += self.read_fields(c.fields, "alt", "      ")
                out.append(f"      return {cpp}{{std::move(alt)}};")
                out.append("    }")
            out.append("  }")
            out.append(f'  return lift_error("Invalid {t.name} enum value");')
            out.append("}")
        out.append("")
        return out

    def object_converter_def(self, name: str) -> list[str]:
        cpp = self.named_cpp(name)
        ptr = f"std::shared_ptr<{cpp}>"
        return [
            f"inline std::uint64_t Converter<{ptr}>::to_handle(const {ptr}& value) {{",
            "  if (!value) throw LowerError(\"a null " + name + " cannot be handed out\");",
            "  return insert_handle(value);",
            "}",
            f"inline LiftResult<{ptr}> Converter<{ptr}>::from_handle(std::uint64_t handle) {{",
            f"  auto object = take_handle<{cpp}>(handle);",
            "  if (!object) return lift_error(std::move(object.error()));",
            "  return std::move(*object);",
            "}",
            "",
        ]

    def callback_converter_def(self, name: str) -> list[str]:
        cpp = self.named_cpp(name)
        ptr = f"std::shared_ptr<{cpp}>"
        return [
            f"inline std::uint64_t Converter<{ptr}>::to_handle(const {ptr}& value) {{",
            "  if (!value) throw LowerError(\"a null " + name + " cannot be handed out\");",
            "  if (auto foreign = value->foreign_handle()) return *foreign;",
            "  return insert_handle(value);",
            "}",
            f"inline LiftResult<{ptr}> Converter<{ptr}>::from_handle(std::uint64_t handle) {{",
            f"  auto object = lift_callback_handle<{cpp}>(handle, &make_{snake(name)}_proxy);",
            "  if (!object) return lift_error(std::move(object.error()));",
            "  return std::move(*object);",
            "}",
            "",
        ]

    def catch_all_def(self, t: TypeDecl) -> list[str]:
        """`CatchAll<E>::failed(message)`: the error's `Failed` case, for a callback's failures."""
        failed = [c for c in t.cases if c.name == "Failed" and len(c.fields) == 1
                  and c.fields[0].type == TypeRef("prim", "string")]
        if not failed:
            return []
        c = failed[0]
        cpp = self.named_cpp(t.name)
        return [
            "template <>",
            f"struct CatchAll<{cpp}> {{",
            f"  static {cpp} failed(std::string message) {{",
            f"    {cpp}::{c.cpp} alt{{}};",
            f"    alt.{ident(c.fields[0].cpp)} = std::move(message);",
            f"    return {cpp}{{std::move(alt)}};",
            "  }",
            "};",
            "",
        ]

    # ---- callbacks.hpp

    def result_cpp(self, m: Callable) -> str:
        """What a body or an interface method returns."""
        value = self.cpp(m.result) if m.result else "void"
        if m.throws:
            value = f"std::expected<{value}, {self.named_cpp(m.throws)}>"
        if m.is_async:
            return f"Operation<{value}>"
        return value

    def params_cpp(self, m: Callable) -> str:
        return ", ".join(f"{self.cpp(a.type)} {ident(a.name)}" for a in m.args)

    def callbacks_hpp(self) -> str:
        out = [
            "// The callback interfaces as the core sees them: one abstract class per interface, implemented",
            "// by the proxies over the application's tables and by the core's own objects alike.",
            "// Generated from the interface definition; do not edit.",
            "#pragma once",
            "",
            *STD_INCLUDES,
            "",
            '#include "abi/callbacks.hpp"',
            '#include "abi/handles.hpp"',
            '#include "velmorant/ai/operation.hpp"',
            f'#include "{GEN}/records.hpp"',
            "",
            "namespace velmorant::abi {",
            "",
            "// The catch-all case (`Failed`) of an error a callback method declares.",
            "template <class E>",
            "struct CatchAll;",
            "",
        ]
        for cb in self.i.callbacks.values():
            out.append(f"class {cb.name} {{")
            out.append(" public:")
            out.append(f"  virtual ~{cb.name}() = default;")
            for m in cb.methods:
                out.append(f"  virtual {self.result_cpp(m)} {ident(m.name)}({self.params_cpp(m)}) = 0;")
            out.append("  // The application's handle when this is a proxy of an application object (a new")
            out.append("  // reference through the table's clone); none for the core's own implementations.")
            out.append("  virtual std::optional<std::uint64_t> foreign_handle() const { return std::nullopt; }")
            out.append("};")
            out.append(f"// A proxy over the application's object `handle` (odd), owning it.")
            out.append(f"[[nodiscard]] std::shared_ptr<{cb.name}> make_{snake(cb.name)}_proxy(std::uint64_t handle);")
            out.append(f"// An application handle (odd: a new proxy) or a core-made one (even: the object behind it).")
            out.append(f"[[nodiscard]] std::expected<std::shared_ptr<{cb.name}>, std::string> lift_{snake(cb.name)}(std::uint64_t handle);")
            out.append("template <>")
            out.append(f"struct HandleKindOf<{cb.name}> {{")
            out.append(f'  static constexpr HandleKind value{{"{cb.name}", true}};')
            out.append("};")
            out.append("")
        for o in self.i.objects.values():
            out.append("template <>")
            out.append(f"struct HandleKindOf<{self.named_cpp(o.name)}> {{")
            out.append(f'  static constexpr HandleKind value{{"{o.name}"}};')
            out.append("};")
        out += ["", "}  // namespace velmorant::abi", ""]
        return "\n".join(out)

    # ---- bodies.hpp

    def body_name(self, c: Callable) -> str:
        return c.export

    def body_params(self, c: Callable) -> str:
        params = []
        if c.kind == "method":
            params.append(f"const std::shared_ptr<{self.named_cpp(c.owner)}>& self")
        params += [f"{self.cpp(a.type)} {ident(a.name)}" for a in c.args]
        return ", ".join(params)

    def body_callables(self) -> list[Callable]:
        return [c for c in self.i.callables() if c.owner_kind != "callback"]

    def bodies_hpp(self) -> str:
        out = [
            "// One hand-written body per callable of the interface objects and per free function, in",
            "// core/ffi/src/exports/<family>.cpp. Arguments come lifted, by value, in declaration order; a",
            "// callable that declares an error returns std::expected of its result and that error; an",
            "// asynchronous one returns an Operation the future polls. Generated; do not edit.",
            "#pragma once",
            "",
            *STD_INCLUDES,
            "",
            '#include "velmorant/ai/operation.hpp"',
            f'#include "{GEN}/callbacks.hpp"',
            f'#include "{GEN}/records.hpp"',
            "",
            "namespace velmorant::abi::bodies {",
            "",
        ]
        owner = object()
        for c in self.body_callables():
            if c.owner != owner:
                owner = c.owner
                out.append(f"// ---- {c.owner or 'free functions'}")
            out.append(f"{self.result_cpp(c)} {self.body_name(c)}({self.body_params(c)});")
        out += ["", "}  // namespace velmorant::abi::bodies", ""]
        return "\n".join(out)

    # ---- exports.cpp

    def c_result(self, c: Callable) -> str:
        if c.is_async:
            return "std::uint64_t"
        if c.result is None:
            return "void"
        return C_PLAIN[self.wire(c.result)]

    def lift_lines(self, c: Callable, indent: str) -> tuple[list[str], list[str]]:
        """Lines that lift every argument (the receiver first) and the names to pass on."""
        out: list[str] = []
        names: list[str] = []
        fail = "return std::unexpected(std::move({0}.error()));"
        if c.kind == "method":
            key = f"std::shared_ptr<{self.named_cpp(c.owner)}>"
            out.append(f'{indent}auto self_v = abi::lift_handle_arg<{key}>("self", self);')
            out.append(f"{indent}if (!self_v) {fail.format('self_v')}")
            names.append("std::move(*self_v)")
        for a in c.args:
            v = f"{a.name}_v"
            w = self.wire(a.type)
            cn = c_name(a.name)
            if w == "bool":
                out.append(f'{indent}auto {v} = abi::lift_bool_arg("{a.name}", {cn});')
            elif w in ("string", "buffer"):
                out.append(f'{indent}auto {v} = abi::lift_arg<{self.key(a.type)}>("{a.name}", {cn}_buffer);')
            elif w == "handle":
                out.append(f'{indent}auto {v} = abi::lift_handle_arg<{self.key(a.type)}>("{a.name}", {cn});')
            else:
                names.append(cn)
                continue
            out.append(f"{indent}if (!{v}) {fail.format(v)}")
            names.append(f"std::move(*{v})")
        return out, names

    def lower_value(self, ref: TypeRef, expr: str) -> str:
        """The C form of a result value."""
        w = self.wire(ref)
        if w == "bool":
            return f"static_cast<std::int8_t>({expr} ? 1 : 0)"
        if w in ("string", "buffer"):
            return f"abi::lower_as<{self.key(ref)}>({expr})"
        if w == "handle":
            return f"abi::Converter<{self.key(ref)}>::to_handle({expr})"
        return expr

    def call_expr(self, c: Callable, names: list[str]) -> str:
        if c.owner_kind == "callback":
            recv, rest = names[0], names[1:]
            return f"({recv})->{ident(c.name)}({', '.join(rest)})"
        return f"abi::bodies::{self.body_name(c)}({', '.join(names)})"

    def buffer_guards(self, c: Callable) -> list[str]:
        out = []
        for a in c.args:
            if self.wire(a.type) in ("string", "buffer"):
                cn = c_name(a.name)
                out.append(f"  const abi::OwnedBuffer {cn}_buffer({cn});")
        return out

    def sync_export(self, c: Callable) -> list[str]:
        r = self.c_result(c)
        out = [f"VELMORANT_EXPORT {export_prototype(self.i, c)} {{"]
        out += self.buffer_guards(c)
        out.append(f"  return abi::run_call<{r}>(status, [&]() -> abi::CallOutcome<{r}> {{")
        lifts, names = self.lift_lines(c, "    ")
        out += lifts
        call = self.call_expr(c, names)
        if c.throws:
            out.append(f"    auto abi_result = {call};")
            out.append(f"    if (!abi_result) return std::unexpected(abi::declared_error<{self.named_cpp(c.throws)}>(abi_result.error()));")
            if c.result is None:
                out.append("    return {};")
            else:
                out.append(f"    return {self.lower_value(c.result, '*abi_result')};")
        else:
            if c.result is None:
                out.append(f"    {call};")
                out.append("    return {};")
            else:
                out.append(f"    auto abi_result = {call};")
                out.append(f"    return {self.lower_value(c.result, 'abi_result')};")
        out.append("  });")
        out.append("}")
        out.append("")
        return out

    def outcome_expr(self, c: Callable, expr: str) -> str:
        """A FutureOutcome from a finished value."""
        if c.result is None:
            return "abi::FutureOutcome::done()"
        if self.wire(c.result) == "handle":
            return f"abi::FutureOutcome::handle({self.lower_value(c.result, expr)})"
        return f"abi::FutureOutcome::value({self.lower_value(c.result, expr)})"

    def async_export(self, c: Callable) -> list[str]:
        kind = {"buffer": "Buffer", "handle": "Handle", "void": "Void"}[future_kind(self.i, c)]
        value = self.cpp(c.result) if c.result else "void"
        r = self.result_cpp(c)
        out = [f"VELMORANT_EXPORT {export_prototype(self.i, c)} {{"]
        out += self.buffer_guards(c)
        out.append(f"  constexpr abi::FutureKind abi_kind = abi::FutureKind::{kind};")
        out.append("  try {")
        keep = ""
        if c.kind == "method":
            # The receiver belongs to the future until the call ends: its work may need it after
            # the application released its own references.
            out.append(f"    std::shared_ptr<{self.named_cpp(c.owner)}> abi_receiver;")
            keep = "abi_receiver = std::move(abi_receiver)"
        out.append(f"    auto abi_work = [&]() -> abi::CallOutcome<{r}> {{")
        lifts, names = self.lift_lines(c, "      ")
        if c.kind == "method":
            lifts.insert(2, "      abi_receiver = *self_v;")
        out += lifts
        out.append(f"      return {self.call_expr(c, names)};")
        out.append("    }();")
        out.append("    if (!abi_work) return abi::make_ready_future(abi_kind, abi::FutureOutcome::failed(std::move(abi_work.error())));")
        if c.throws:
            arg = f"std::expected<{value}, {self.named_cpp(c.throws)}> abi_result"
        else:
            arg = f"{value} abi_result" if c.result else ""
        out.append(f"    return abi::make_future(abi_kind, std::move(*abi_work).then([{keep}]({arg}) {{")
        if c.throws:
            out.append("      if (!abi_result) {")
            out.append(f"        return abi::FutureOutcome::failed(abi::declared_error<{self.named_cpp(c.throws)}>(abi_result.error()));")
            out.append("      }")
            out.append(f"      return {self.outcome_expr(c, '*abi_result')};")
        else:
            out.append(f"      return {self.outcome_expr(c, 'abi_result')};")
        out.append("    }));")
        out.append("  } catch (...) {")
        out.append("    return abi::make_ready_future(abi_kind, abi::FutureOutcome::failed(abi::current_exception_failure()));")
        out.append("  }")
        out.append("}")
        out.append("")
        return out

    def exports_cpp(self) -> str:
        out = [
            "// Every callable's export and checksum, and the releases of the interface objects.",
            "// Generated from the interface definition; do not edit.",
            "#include <cstdint>",
            "",
            '#include "abi/call.hpp"',
            '#include "abi/export.hpp"',
            '#include "abi/futures.hpp"',
            f'#include "{GEN}/bodies.hpp"',
            f'#include "{GEN}/converters.hpp"',
            '#include "velmorant/velmorant.h"',
            "",
            "using namespace velmorant;  // NOLINT: a file of exports",
            "",
            "// ---- releases of the interface objects",
            "",
        ]
        for o in self.i.objects.values():
            cpp = self.named_cpp(o.name)
            out += [
                f"VELMORANT_EXPORT void velmorant_{snake(o.name)}_free(std::uint64_t handle, VelmorantCallStatus* status) {{",
                f"  abi::release_export(handle, abi::handle_kind<{cpp}>(), status);",
                "}",
                "",
            ]
        out += ["// ---- callables", ""]
        for c in self.i.callables():
            out += self.async_export(c) if c.is_async else self.sync_export(c)
        out += ["// ---- checksums", ""]
        for c in self.i.callables():
            out.append(f"VELMORANT_EXPORT std::uint16_t {c.checksum_symbol}(void) {{ return {self.i.checksum(c)}; }}")
        out.append("")
        return "\n".join(out)

    # ---- callbacks.cpp

    def slot_arg(self, a) -> str:
        w = self.wire(a.type)
        n = ident(a.name)
        if w == "bool":
            return f"static_cast<std::int8_t>({n} ? 1 : 0)"
        if w in ("string", "buffer"):
            return f"abi::lower_as<{self.key(a.type)}>({n})"
        if w == "handle":
            return f"abi::Converter<{self.key(a.type)}>::to_handle({n})"
        return n

    def proxy_sync(self, cb, m: Callable) -> list[str]:
        vt = vtable_name(cb.name)
        out = [f"  {self.result_cpp(m)} {ident(m.name)}({self.params_cpp(m)}) override {{"]
        out.append(f"    const auto& abi_table = abi::table_of<{vt}>(abi::CallbackInterface::{cb.name});")
        out.append("    VelmorantCallStatus abi_status{0, abi::kZeroBuffer};")
        if m.result is None:
            out.append("    std::uint8_t abi_out = 0;")
        else:
            w = self.wire(m.result)
            ctype = "VelmorantByteBuffer" if w in ("string", "buffer") else C_PLAIN[w]
            init = "abi::kZeroBuffer" if ctype == "VelmorantByteBuffer" else "0"
            out.append(f"    {ctype} abi_out = {init};")
        args = ["handle_.handle()"] + [self.slot_arg(a) for a in m.args] + ["&abi_out", "&abi_status"]
        out.append(f"    abi_table.{c_name(m.name)}({', '.join(args)});")
        if m.throws:
            err = self.named_cpp(m.throws)
            out.append("    if (abi_status.code != 0) {")
            out.append(f"      return std::unexpected(abi::foreign_error<{err}>(abi_status, &abi::CatchAll<{err}>::failed));")
            out.append("    }")
            if m.result is None:
                out.append("    return {};")
            else:
                out += self.proxy_result(m, "      ", throws=err)
        else:
            out.append("    abi::check_callback_status(abi_status);")
            if m.result is not None:
                out += self.proxy_result(m, "    ", throws=None)
        out.append("  }")
        return out

    def proxy_result(self, m: Callable, indent: str, throws) -> list[str]:
        w = self.wire(m.result)
        if w not in ("string", "buffer"):
            if w == "bool":
                return ["    return abi_out != 0;"]
            if w == "handle":
                raise ValueError(f"{m.owner}.{m.name}: a callback method can't return a handle")
            return ["    return abi_out;"]
        key = self.key(m.result)
        if throws:
            return [
                f"    auto lifted = abi::try_lift<{key}>(abi_out);",
                f"    if (!lifted) return std::unexpected(abi::CatchAll<{throws}>::failed(abi::foreign_error_text(lifted.error().message)));",
                "    return std::move(*lifted);",
            ]
        return [f"    return abi::lift_callback_result<{key}>(abi_out);"]

    def proxy_async(self, cb, m: Callable) -> list[str]:
        if not m.throws:
            raise ValueError(f"{cb.name}.{m.name}: an asynchronous callback method must declare an error")
        vt = vtable_name(cb.name)
        err = self.named_cpp(m.throws)
        value = self.cpp(m.result) if m.result else "void"
        r = f"std::expected<{value}, {err}>"
        caps = ["self = shared_from_this()"] + [f"{ident(a.name)} = std::move({ident(a.name)})" for a in m.args]
        complete = "&abi::complete_void" if m.result is None else "&abi::complete_buffer"
        args = ["self->handle_.handle()"] + [self.slot_arg(a) for a in m.args] + [complete, "callback_data", "dropped"]
        out = [f"  {self.result_cpp(m)} {ident(m.name)}({self.params_cpp(m)}) override {{"]
        out.append(f"    abi::ForeignStart start = [{', '.join(caps)}](const void* table, std::uint64_t callback_data,")
        out.append("                                                VelmorantForeignFutureDroppedCallback* dropped) {")
        out.append(f"      static_cast<const {vt}*>(table)->{c_name(m.name)}({', '.join(args)});")
        out.append("    };")
        out.append(f"    std::function<{r}(abi::ForeignAnswer)> finish = [](abi::ForeignAnswer answer) {{")
        if m.result is None:
            out.append(f"      return abi::foreign_void<{err}>(std::move(answer), &abi::CatchAll<{err}>::failed);")
        else:
            out.append(f"      return abi::foreign_result<{self.key(m.result)}, {err}>(std::move(answer), &abi::CatchAll<{err}>::failed);")
        out.append("    };")
        out.append(f"    return abi::foreign_call<{r}>(abi::CallbackInterface::{cb.name}, std::move(start), std::move(finish));")
        out.append("  }")
        return out

    def callbacks_cpp(self) -> str:
        out = [
            "// The proxies over the application's callback tables and the tables' registration.",
            "// Generated from the interface definition; do not edit.",
            "#include <functional>",
            "",
            '#include "abi/export.hpp"',
            '#include "abi/foreign_call.hpp"',
            f'#include "{GEN}/converters.hpp"',
            '#include "velmorant/velmorant.h"',
            "",
            "namespace velmorant::abi {",
            "namespace {",
            "",
        ]
        for cb in self.i.callbacks.values():
            p = f"{cb.name}Proxy"
            out.append(f"class {p} final : public {cb.name}, public std::enable_shared_from_this<{p}> {{")
            out.append(" public:")
            out.append(f"  explicit {p}(std::uint64_t handle) : handle_(CallbackInterface::{cb.name}, handle) {{}}")
            for m in cb.methods:
                out += self.proxy_async(cb, m) if m.is_async else self.proxy_sync(cb, m)
            out.append("  std::optional<std::uint64_t> foreign_handle() const override { return handle_.clone_handle(); }")
            out.append("")
            out.append(" private:")
            out.append("  ForeignHandle handle_;")
            out.append("};")
            out.append("")
        out += ["}  // namespace", ""]
        for cb in self.i.callbacks.values():
            s = snake(cb.name)
            out += [
                f"std::shared_ptr<{cb.name}> make_{s}_proxy(std::uint64_t handle) {{",
                f"  return std::make_shared<{cb.name}Proxy>(handle);",
                "}",
                f"std::expected<std::shared_ptr<{cb.name}>, std::string> lift_{s}(std::uint64_t handle) {{",
                f"  return lift_callback_handle<{cb.name}>(handle, &make_{s}_proxy);",
                "}",
                "",
            ]
        out += ["}  // namespace velmorant::abi", ""]
        for cb in self.i.callbacks.values():
            out += [
                f"VELMORANT_EXPORT void velmorant_init_callback_vtable_{snake(cb.name)}(const {vtable_name(cb.name)}* vtable) {{",
                f"  velmorant::abi::register_table(velmorant::abi::CallbackInterface::{cb.name}, vtable);",
                "}",
            ]
        out.append("")
        return "\n".join(out)


def files(iface: Interface) -> dict[str, str]:
    core = Core(iface)
    return {
        f"{GEN}/records.hpp": core.records_hpp(),
        f"{GEN}/converters.hpp": core.converters_hpp(),
        f"{GEN}/callbacks.hpp": core.callbacks_hpp(),
        f"{GEN}/bodies.hpp": core.bodies_hpp(),
        f"{GEN}/callbacks.cpp": core.callbacks_cpp(),
        f"{GEN}/exports.cpp": core.exports_cpp(),
    }
