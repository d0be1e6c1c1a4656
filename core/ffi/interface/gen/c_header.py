"""Writes the C header of the exported interface and the linker's version script.

The header is plain C11: the buffer, status and future types, the runtime exports, one export per
callable with its checksum export, the callback tables and their registration exports. Every symbol
starts with `velmorant_` because the process also loads other large libraries and C has one
namespace. The version script exports exactly these symbols and hides everything else.
"""
from __future__ import annotations

import os

import idl
from idl import Callable, Interface, TypeRef, pascal, snake

C_SCALARS = {
    "bool": "int8_t",
    "u8": "uint8_t",
    "i32": "int32_t",
    "u32": "uint32_t",
    "i64": "int64_t",
    "u64": "uint64_t",
    "f32": "float",
    "f64": "double",
    "handle": "uint64_t",
    "string": "VelmorantByteBuffer",
    "buffer": "VelmorantByteBuffer",
}

FUTURE_KINDS = ("buffer", "handle", "void")

# Names the header can't use as they stand: it is read as C and as C++, and its prototypes name
# their own `self`, `handle` and `status` parameters.
RESERVED = idl.CPP_KEYWORDS | {"restrict", "status", "self", "handle"}


def c_name(name: str) -> str:
    """An argument or table member as the header spells it."""
    return name + "_" if name in RESERVED else name

def _runtime_types() -> str:
    """The buffer, status and future types, from the runtime's own C header (one definition for
    both), inside that header's include guard so that either may be included first."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "abi", "c_types.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin = text.index("/* ---- runtime types: begin */\n") + len("/* ---- runtime types: begin */\n")
    end = text.index("/* ---- runtime types: end */")
    return ("#ifndef VELMORANT_ABI_C_TYPES_H\n#define VELMORANT_ABI_C_TYPES_H\n\n" + text[begin:end] +
            "#endif /* VELMORANT_ABI_C_TYPES_H */\n")


RUNTIME_TYPES = _runtime_types()


def c_type(iface: Interface, ref: TypeRef) -> str:
    return C_SCALARS[iface.wire_kind(ref)]


def future_kind(iface: Interface, c: Callable) -> str:
    """The result kind of an asynchronous export's future."""
    if c.result is None:
        return "void"
    kind = iface.wire_kind(c.result)
    if kind == "handle":
        return "handle"
    if kind in ("buffer", "string"):
        return "buffer"
    raise ValueError(f"{c.export}: an asynchronous call can't return a plain {c.result}")


def export_params(iface: Interface, c: Callable) -> list[str]:
    params = []
    if c.kind == "method":
        params.append("uint64_t self")
    for a in c.args:
        params.append(f"{c_type(iface, a.type)} {c_name(a.name)}")
    if not c.is_async:
        params.append("VelmorantCallStatus *status")
    return params


def export_result(iface: Interface, c: Callable) -> str:
    if c.is_async:
        return "uint64_t"
    if c.result is None:
        return "void"
    return c_type(iface, c.result)


def export_prototype(iface: Interface, c: Callable) -> str:
    params = export_params(iface, c) or ["void"]
    return f"{export_result(iface, c)} {c.symbol}({', '.join(params)})"


def vtable_name(cb_name: str) -> str:
    return f"VelmorantVtable{cb_name}"


def slot_return_type(iface: Interface, m: Callable) -> str:
    """What a synchronous slot's return pointer points at."""
    if m.result is None:
        return "uint8_t"
    kind = iface.wire_kind(m.result)
    if kind in ("string", "buffer"):
        return "VelmorantByteBuffer"
    return C_SCALARS[kind]


def slot_params(iface: Interface, m: Callable) -> list[str]:
    params = ["uint64_t handle"] + [f"{c_type(iface, a.type)} {c_name(a.name)}" for a in m.args]
    if m.is_async:
        form = "Void" if m.result is None else "Buffer"
        params += [f"VelmorantForeignFutureComplete{form} complete", "uint64_t callback_data",
                   "VelmorantForeignFutureDroppedCallback *dropped"]
    else:
        params += [f"{slot_return_type(iface, m)} *out_return", "VelmorantCallStatus *status"]
    return params


def runtime_symbols(iface: Interface) -> list[str]:
    syms = ["velmorant_ffi_buffer_free", "velmorant_ffi_buffer_from_bytes", "velmorant_contract_version",
            "velmorant_object_clone"]
    syms += [f"velmorant_{snake(o)}_free" for o in iface.objects]
    syms.append("velmorant_callback_impl_free")
    for op in ("poll", "complete", "free"):
        for kind in FUTURE_KINDS:
            syms.append(f"velmorant_ffi_future_{op}_{kind}")
    syms += [f"velmorant_init_callback_vtable_{snake(cb)}" for cb in iface.callbacks]
    return syms


def all_symbols(iface: Interface) -> list[str]:
    syms = runtime_symbols(iface)
    for c in iface.callables():
        syms += [c.symbol, c.checksum_symbol]
    return syms


def header(iface: Interface) -> str:
    out: list[str] = []
    w = out.append
    w("/* The exported interface of the Velmorant core library. Generated from the interface")
    w(" * definition at build time; do not edit. */")
    w("#ifndef VELMORANT_VELMORANT_H")
    w("#define VELMORANT_VELMORANT_H")
    w("")
    w("#include <stdint.h>")
    w("")
    w("#ifdef __cplusplus")
    w('extern "C" {')
    w("#endif")
    w("")
    w(f"#define VELMORANT_CONTRACT_VERSION {iface.version}u")
    w(f"#define VELMORANT_CALLABLE_COUNT {len(iface.callables())}")
    w("")
    w(RUNTIME_TYPES)
    w("/* ---- runtime */")
    w("void velmorant_ffi_buffer_free(VelmorantByteBuffer buffer, VelmorantCallStatus *status);")
    w("VelmorantByteBuffer velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes bytes, VelmorantCallStatus *status);")
    w("uint32_t velmorant_contract_version(void);")
    w("/* Adds a reference to a core-made handle (an interface object or a core-made callback object). */")
    w("uint64_t velmorant_object_clone(uint64_t handle, VelmorantCallStatus *status);")
    for o in iface.objects:
        w(f"void velmorant_{snake(o)}_free(uint64_t handle, VelmorantCallStatus *status);")
    w("void velmorant_callback_impl_free(uint64_t handle, VelmorantCallStatus *status);")
    w("")
    w("/* ---- futures of the asynchronous calls: poll until ready, complete once, free once */")
    results = {"buffer": "VelmorantByteBuffer", "handle": "uint64_t", "void": "void"}
    for kind in FUTURE_KINDS:
        w(f"void velmorant_ffi_future_poll_{kind}(uint64_t handle, VelmorantFutureContinuation continuation, uint64_t data);")
        w(f"{results[kind]} velmorant_ffi_future_complete_{kind}(uint64_t handle, VelmorantCallStatus *status);")
        w(f"void velmorant_ffi_future_free_{kind}(uint64_t handle);")
    w("")
    w("/* ---- callback tables: release, clone, then the methods in declaration order */")
    for cb in iface.callbacks.values():
        w(f"typedef struct {vtable_name(cb.name)} {{")
        w("  void (*release)(uint64_t handle);")
        w("  uint64_t (*clone)(uint64_t handle);")
        for m in cb.methods:
            w(f"  void (*{c_name(m.name)})({', '.join(slot_params(iface, m))});")
        w(f"}} {vtable_name(cb.name)};")
        w(f"void velmorant_init_callback_vtable_{snake(cb.name)}(const {vtable_name(cb.name)} *vtable);")
        w("")
    w("/* ---- callables: objects' constructors and methods, callback objects' methods, free functions */")
    for c in iface.callables():
        note = ""
        if c.is_async:
            note = f"  /* a {future_kind(iface, c)} future */"
        w(f"{export_prototype(iface, c)};{note}")
    w("")
    w("/* ---- checksums, one per callable */")
    for c in iface.callables():
        w(f"uint16_t {c.checksum_symbol}(void);")
    w("")
    w("#ifdef __cplusplus")
    w("}")
    w("#endif")
    w("")
    w("#endif")
    return "\n".join(out) + "\n"


def version_script(iface: Interface) -> str:
    lines = ["/* Generated: the exported interface's symbols, nothing else. */", "{", "  global:"]
    lines += [f"    {s};" for s in all_symbols(iface)]
    lines += ["  local:", "    *;", "};"]
    return "\n".join(lines) + "\n"
