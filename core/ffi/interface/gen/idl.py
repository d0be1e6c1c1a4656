#!/usr/bin/env python3
"""Reads the interface definition (velmorant.idl) into a model the generators share.

The model holds every record, enumeration, error, object, callback interface and free function in
declaration order, resolves every type name, names each callable's export and checksum, and
computes the checksums: the first two bytes of SHA-256 over a callable's canonical signature, in
which every named type is written out in full, so that a change to any type changes the checksum
of every callable that uses it.

Run alone, it checks a definition and prints what it holds:
    python3 idl.py velmorant.idl [--expect-callables 175]
"""
from __future__ import annotations

import argparse
import hashlib
import re
import sys
from dataclasses import dataclass, field
from typing import Iterator, Optional

PRIMITIVES = ("bool", "u8", "i32", "u32", "i64", "u64", "f32", "f64", "string", "bytes")

# The C++ type of each primitive but `bytes`, whose type each side names itself.
PRIM_CPP = {
    "bool": "bool",
    "u8": "std::uint8_t",
    "i32": "std::int32_t",
    "u32": "std::uint32_t",
    "i64": "std::int64_t",
    "u64": "std::uint64_t",
    "f32": "float",
    "f64": "double",
    "string": "std::string",
}

# Names C++ reserves: a name of the definition that is one gets a trailing underscore in code.
CPP_KEYWORDS = frozenset({
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace",
    "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected",
    "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof",
    "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual",
    "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
})


class IdlError(Exception):
    def __init__(self, line: int, message: str):
        super().__init__(f"line {line}: {message}")
        self.line = line


# ---- names

def snake(name: str) -> str:
    """MailView -> mail_view, PlatformAiProgress -> platform_ai_progress; snake names stay."""
    out = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    out = re.sub(r"(?<=[A-Z])([A-Z][a-z])", r"_\1", out)
    return out.lower()


def lower_camel(name: str) -> str:
    """set_threads_read -> setThreadsRead; readUnread stays."""
    parts = name.split("_")
    head, rest = parts[0], parts[1:]
    return head + "".join(p[:1].upper() + p[1:] for p in rest if p)


def pascal(name: str) -> str:
    """readUnread -> ReadUnread, from_address -> FromAddress."""
    c = lower_camel(name)
    return c[:1].upper() + c[1:]


# ---- model

@dataclass(frozen=True)
class TypeRef:
    kind: str  # "prim", "optional", "sequence", "named"
    name: str = ""  # the primitive or the named type
    inner: Optional["TypeRef"] = None

    def __str__(self) -> str:
        if self.kind == "optional":
            return f"{self.inner}?"
        if self.kind == "sequence":
            return f"[{self.inner}]"
        return self.name


@dataclass
class Field:
    name: str
    type: TypeRef
    cpp_name: Optional[str]  # the member of a mapped type when spelled differently
    line: int

    @property
    def cpp(self) -> str:
        return self.cpp_name or self.name


@dataclass
class Case:
    name: str
    fields: list[Field]
    cpp_name: Optional[str]  # enumerator or variant alternative of a mapped type
    line: int
    number: int = 0  # 1-based, in declaration order

    @property
    def cpp(self) -> str:
        if self.cpp_name:
            return self.cpp_name
        return pascal(self.name) if self.fields is not None and self.fields != [] else self.name


@dataclass
class TypeDecl:
    kind: str  # "record", "enum", "error"
    name: str
    cpp_type: Optional[str]  # None: generated; else the existing C++ type it maps onto
    custom: bool  # the converter is written by hand
    fields: list[Field]  # records
    cases: list[Case]  # enums and errors
    line: int

    @property
    def has_fields(self) -> bool:
        """An enumeration or error with at least one case that carries fields."""
        return any(c.fields for c in self.cases)


@dataclass
class Arg:
    name: str
    type: TypeRef
    line: int


@dataclass
class Callable:
    kind: str  # "constructor", "method", "function"
    owner: Optional[str]  # the object or callback interface; None for a free function
    owner_kind: Optional[str]  # "object", "callback" or None
    name: str  # snake_case core-side name
    args: list[Arg]
    result: Optional[TypeRef]
    throws: Optional[str]
    is_async: bool
    line: int
    slot: int = 0  # callback methods: the table slot (release 0, clone 1, methods from 2)

    @property
    def export(self) -> str:
        """The export's name without the library prefix."""
        if self.kind == "function":
            return f"func_{self.name}"
        return f"{snake(self.owner)}_{self.name}"

    @property
    def symbol(self) -> str:
        return f"velmorant_{self.export}"

    @property
    def checksum_symbol(self) -> str:
        return f"velmorant_checksum_{self.export}"

    @property
    def app_name(self) -> str:
        return lower_camel(self.name)


@dataclass
class ObjectDecl:
    name: str
    cpp_type: Optional[str]
    callables: list[Callable]
    line: int

    @property
    def constructors(self) -> list[Callable]:
        return [c for c in self.callables if c.kind == "constructor"]

    @property
    def methods(self) -> list[Callable]:
        return [c for c in self.callables if c.kind == "method"]


@dataclass
class CallbackDecl:
    name: str
    cpp_type: Optional[str]
    methods: list[Callable]
    line: int


@dataclass
class Interface:
    version: int = 0
    types: dict[str, TypeDecl] = field(default_factory=dict)
    objects: dict[str, ObjectDecl] = field(default_factory=dict)
    callbacks: dict[str, CallbackDecl] = field(default_factory=dict)
    functions: list[Callable] = field(default_factory=list)

    # -- lookups

    def kind_of(self, name: str) -> str:
        """"record", "enum", "error", "object" or "callback"."""
        if name in self.types:
            return self.types[name].kind
        if name in self.objects:
            return "object"
        if name in self.callbacks:
            return "callback"
        raise KeyError(name)

    def records(self) -> list[TypeDecl]:
        return [t for t in self.types.values() if t.kind == "record"]

    def enums(self) -> list[TypeDecl]:
        return [t for t in self.types.values() if t.kind == "enum"]

    def errors(self) -> list[TypeDecl]:
        return [t for t in self.types.values() if t.kind == "error"]

    def callables(self) -> list[Callable]:
        """Every callable in declaration order: objects' (constructors and methods), callback
        interfaces' methods, free functions."""
        out: list[Callable] = []
        for o in self.objects.values():
            out.extend(o.callables)
        for cb in self.callbacks.values():
            out.extend(cb.methods)
        out.extend(self.functions)
        return out

    def callables_in_checksum_order(self) -> list[Callable]:
        """The order the start-up check calls the checksum exports in: the byte order of their names."""
        return sorted(self.callables(), key=lambda c: c.checksum_symbol.encode())

    def types_in_dependency_order(self) -> list[TypeDecl]:
        """Records, enumerations and errors ordered so that a type comes after every type its
        fields name (ties keep declaration order); what C++ definitions need."""
        done: set[str] = set()
        out: list[TypeDecl] = []
        visiting: set[str] = set()

        def visit(t: TypeDecl) -> None:
            if t.name in done:
                return
            if t.name in visiting:
                return  # a recursive type: the generator boxes it
            visiting.add(t.name)
            for ref in direct_refs(t):
                for n in named_in(ref):
                    if n in self.types:
                        visit(self.types[n])
            visiting.discard(t.name)
            done.add(t.name)
            out.append(t)

        for t in self.types.values():
            visit(t)
        return out

    def wire_kind(self, ref: TypeRef) -> str:
        """How a value passes at the top level of a call: "bool", a primitive's name for numbers,
        "handle" for objects and callbacks, "string" for a string alone, "buffer" otherwise."""
        if ref.kind == "prim":
            if ref.name == "string":
                return "string"
            if ref.name == "bytes":
                return "buffer"
            return ref.name
        if ref.kind == "named" and self.kind_of(ref.name) in ("object", "callback"):
            return "handle"
        return "buffer"

    # -- checksums

    def canonical_signature(self, c: Callable) -> str:
        seen: set[str] = set()
        lines = [f"{c.kind} {c.export}", "async" if c.is_async else "sync"]
        for a in c.args:
            lines.append(f"arg {a.name}: {self._canonical_type(a.type, seen)}")
        lines.append("result: " + (self._canonical_type(c.result, seen) if c.result else "none"))
        lines.append("throws: " + (self._canonical_named(c.throws, seen) if c.throws else "none"))
        return "\n".join(lines)

    def checksum(self, c: Callable) -> int:
        digest = hashlib.sha256(self.canonical_signature(c).encode("utf-8")).digest()
        return int.from_bytes(digest[:2], "big")

    def _canonical_type(self, ref: TypeRef, seen: set[str]) -> str:
        if ref.kind == "prim":
            return ref.name
        if ref.kind == "optional":
            return self._canonical_type(ref.inner, seen) + "?"
        if ref.kind == "sequence":
            return "[" + self._canonical_type(ref.inner, seen) + "]"
        return self._canonical_named(ref.name, seen)

    def _canonical_named(self, name: str, seen: set[str]) -> str:
        if name in seen:
            return name
        seen.add(name)
        kind = self.kind_of(name)
        if kind == "record":
            t = self.types[name]
            body = ",".join(f"{f.name}:{self._canonical_type(f.type, seen)}" for f in t.fields)
            return f"record {name}{{{body}}}"
        if kind in ("enum", "error"):
            t = self.types[name]
            cases = []
            for cs in t.cases:
                if cs.fields:
                    inner = ",".join(f"{f.name}:{self._canonical_type(f.type, seen)}" for f in cs.fields)
                    cases.append(f"{cs.name}({inner})")
                else:
                    cases.append(cs.name)
            return f"{kind} {name}{{{','.join(cases)}}}"
        if kind == "object":
            return f"object {name}"
        cb = self.callbacks[name]
        methods = []
        for m in cb.methods:
            args = ",".join(f"{a.name}:{self._canonical_type(a.type, seen)}" for a in m.args)
            res = self._canonical_type(m.result, seen) if m.result else "none"
            err = self._canonical_named(m.throws, seen) if m.throws else "none"
            methods.append(f"{'async ' if m.is_async else ''}fn {m.name}({args})->{res}!{err}")
        return f"callback {name}{{{';'.join(methods)}}}"


def direct_refs(t: TypeDecl) -> Iterator[TypeRef]:
    for f in t.fields:
        yield f.type
    for c in t.cases:
        for f in c.fields:
            yield f.type


def named_in(ref: TypeRef) -> Iterator[str]:
    if ref.kind == "named":
        yield ref.name
    elif ref.inner is not None:
        yield from named_in(ref.inner)


# ---- parsing

TOKEN = re.compile(
    r"""(?P<space>[ \t\r]+)|(?P<newline>\n)|(?P<comment>//[^\n]*)
      |(?P<arrow>->)|(?P<punct>[{}()\[\]:,=?;])
      |(?P<number>[0-9]+)|(?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)
      |(?P<bad>.)""",
    re.VERBOSE,
)


@dataclass
class Tok:
    kind: str
    text: str
    line: int


def tokenize(text: str) -> list[Tok]:
    toks: list[Tok] = []
    line = 1
    for m in TOKEN.finditer(text):
        k = m.lastgroup
        if k == "newline":
            toks.append(Tok("nl", "\n", line))
            line += 1
        elif k in ("space", "comment"):
            continue
        elif k == "bad":
            raise IdlError(line, f"unexpected character {m.group()!r}")
        else:
            toks.append(Tok(k if k != "arrow" else "punct", m.group(), line))
    toks.append(Tok("eof", "", line))
    return toks


class Parser:
    def __init__(self, text: str):
        self.toks = tokenize(text)
        self.i = 0
        self.iface = Interface()
        self._seen_names: dict[str, int] = {}

    # -- token helpers

    def peek(self, skip_nl: bool = True) -> Tok:
        j = self.i
        while skip_nl and self.toks[j].kind == "nl":
            j += 1
        return self.toks[j]

    def next(self, skip_nl: bool = True) -> Tok:
        while skip_nl and self.toks[self.i].kind == "nl":
            self.i += 1
        t = self.toks[self.i]
        if t.kind != "eof":
            self.i += 1
        return t

    def expect(self, text: str) -> Tok:
        t = self.next()
        if t.text != text:
            raise IdlError(t.line, f"expected {text!r}, found {t.text or 'end of file'!r}")
        return t

    def ident(self, what: str) -> Tok:
        t = self.next()
        if t.kind != "ident":
            raise IdlError(t.line, f"expected {what}, found {t.text or 'end of file'!r}")
        return t

    def accept(self, text: str) -> bool:
        if self.peek().text == text:
            self.next()
            return True
        return False

    def separator(self) -> None:
        """Items of a block end at a comma, a semicolon or a line end."""
        while self.toks[self.i].kind == "nl" or self.toks[self.i].text in (",", ";"):
            self.i += 1

    # -- grammar

    def parse(self) -> Interface:
        while self.peek().kind != "eof":
            t = self.peek()
            if t.text == "version":
                self.next()
                n = self.next()
                if n.kind != "number":
                    raise IdlError(n.line, "expected the contract version number")
                self.iface.version = int(n.text)
            elif t.text in ("record", "enum", "error"):
                self.type_decl()
            elif t.text == "object":
                self.object_decl()
            elif t.text == "callback":
                self.callback_decl()
            elif t.text in ("fn", "async"):
                f = self.callable_decl(None, None)
                self.iface.functions.append(f)
            else:
                raise IdlError(t.line, f"expected a declaration, found {t.text!r}")
        return self.iface

    def declare(self, name: str, line: int) -> None:
        if name in self._seen_names:
            raise IdlError(line, f"{name} is declared twice (first on line {self._seen_names[name]})")
        self._seen_names[name] = line

    def mapping(self) -> tuple[Optional[str], bool]:
        cpp = None
        if self.accept("="):
            cpp = self.ident("a C++ type").text
        custom = self.accept("custom")
        return cpp, custom

    def type_decl(self) -> None:
        kw = self.next()
        name = self.ident("a type name")
        self.declare(name.text, name.line)
        cpp, custom = self.mapping()
        self.expect("{")
        decl = TypeDecl(kw.text, name.text, cpp, custom, [], [], name.line)
        self.separator()
        while self.peek().text != "}":
            if kw.text == "record":
                decl.fields.append(self.field())
            else:
                decl.cases.append(self.case())
            self.separator()
        self.expect("}")
        names = [f.name for f in decl.fields] + [c.name for c in decl.cases]
        dup = {n for n in names if names.count(n) > 1}
        if dup:
            raise IdlError(name.line, f"{name.text} names {sorted(dup)[0]} twice")
        if kw.text != "record" and not decl.cases:
            raise IdlError(name.line, f"{name.text} has no cases")
        for n, c in enumerate(decl.cases, start=1):
            c.number = n
        self.iface.types[name.text] = decl

    def field(self) -> Field:
        n = self.ident("a field name")
        self.expect(":")
        ty = self.type_ref()
        cpp = self.ident("a C++ member").text if self.accept("=") else None
        return Field(n.text, ty, cpp, n.line)

    def case(self) -> Case:
        n = self.ident("a case name")
        fields: list[Field] = []
        if self.accept("("):
            self.separator()
            while self.peek().text != ")":
                fields.append(self.field())
                self.separator()
            self.expect(")")
        cpp = self.ident("a C++ enumerator or alternative").text if self.accept("=") else None
        return Case(n.text, fields, cpp, n.line)

    def type_ref(self) -> TypeRef:
        t = self.next()
        if t.text == "[":
            ref = TypeRef("sequence", inner=self.type_ref())
            self.expect("]")
        elif t.kind == "ident":
            ref = TypeRef("prim", t.text) if t.text in PRIMITIVES else TypeRef("named", t.text)
        else:
            raise IdlError(t.line, f"expected a type, found {t.text!r}")
        while self.peek(skip_nl=False).text == "?":
            self.next(skip_nl=False)
            ref = TypeRef("optional", inner=ref)
        return ref

    def object_decl(self) -> None:
        self.next()
        name = self.ident("an object name")
        self.declare(name.text, name.line)
        cpp, custom = self.mapping()
        if custom:
            raise IdlError(name.line, "an object can't be custom")
        obj = ObjectDecl(name.text, cpp, [], name.line)
        self.expect("{")
        self.separator()
        while self.peek().text != "}":
            if self.peek().text == "constructor":
                t = self.next()
                cname = self.ident("a constructor name")
                args = self.arg_list()
                obj.callables.append(
                    Callable("constructor", name.text, "object", cname.text, args,
                             TypeRef("named", name.text), None, False, t.line))
            else:
                obj.callables.append(self.callable_decl(name.text, "object"))
            self.separator()
        self.expect("}")
        self.iface.objects[name.text] = obj

    def callback_decl(self) -> None:
        self.next()
        name = self.ident("a callback interface name")
        self.declare(name.text, name.line)
        cpp, custom = self.mapping()
        cb = CallbackDecl(name.text, cpp, [], name.line)
        self.expect("{")
        self.separator()
        while self.peek().text != "}":
            m = self.callable_decl(name.text, "callback")
            m.slot = len(cb.methods) + 2
            cb.methods.append(m)
            self.separator()
        self.expect("}")
        self.iface.callbacks[name.text] = cb

    def callable_decl(self, owner: Optional[str], owner_kind: Optional[str]) -> Callable:
        is_async = self.accept("async")
        t = self.expect("fn")
        n = self.ident("a function name")
        args = self.arg_list()
        result = None
        throws = None
        if self.peek(skip_nl=False).text == "->":
            self.next(skip_nl=False)
            result = self.type_ref()
        if self.peek(skip_nl=False).text == "throws":
            self.next(skip_nl=False)
            throws = self.ident("an error type").text
        kind = "function" if owner is None else "method"
        return Callable(kind, owner, owner_kind, n.text, args, result, throws, is_async, t.line)

    def arg_list(self) -> list[Arg]:
        self.expect("(")
        args: list[Arg] = []
        self.separator()
        while self.peek().text != ")":
            n = self.ident("an argument name")
            self.expect(":")
            args.append(Arg(n.text, self.type_ref(), n.line))
            self.separator()
        self.expect(")")
        names = [a.name for a in args]
        dup = {x for x in names if names.count(x) > 1}
        if dup:
            raise IdlError(args[0].line, f"argument {sorted(dup)[0]} appears twice")
        return args


# ---- checks after reading

def check(iface: Interface, allow_unresolved: bool = False) -> list[str]:
    """Every name resolves, every thrown type is an error, names that become C symbols are
    unique. Gives the unresolved names when they are allowed (one section still being written)."""
    unresolved: list[str] = []
    known = set(iface.types) | set(iface.objects) | set(iface.callbacks)

    def resolve(ref: Optional[TypeRef], line: int) -> None:
        if ref is None:
            return
        for n in named_in(ref):
            if n not in known:
                if not allow_unresolved:
                    raise IdlError(line, f"unknown type {n}")
                unresolved.append(n)

    for t in iface.types.values():
        for ref in direct_refs(t):
            resolve(ref, t.line)
    for c in iface.callables():
        for a in c.args:
            resolve(a.type, a.line)
        resolve(c.result, c.line)
        if c.throws:
            if c.throws in iface.types:
                if iface.types[c.throws].kind != "error":
                    raise IdlError(c.line, f"{c.export} throws {c.throws}, which is not an error")
            elif not allow_unresolved:
                raise IdlError(c.line, f"unknown error type {c.throws}")
            else:
                unresolved.append(c.throws)
        if c.owner_kind == "callback" and c.kind != "method":
            raise IdlError(c.line, "a callback interface has only methods")
    symbols: dict[str, Callable] = {}
    for c in iface.callables():
        if c.symbol in symbols:
            raise IdlError(c.line, f"{c.symbol} is also the export of line {symbols[c.symbol].line}")
        symbols[c.symbol] = c
    sums: dict[str, Callable] = {}
    for c in iface.callables():
        if c.checksum_symbol in sums:
            raise IdlError(c.line, f"{c.checksum_symbol} names two callables")
        sums[c.checksum_symbol] = c
    if iface.version <= 0:
        raise IdlError(1, "the definition names no contract version")
    return sorted(set(unresolved))


def load(path: str, allow_unresolved: bool = False) -> Interface:
    with open(path, encoding="utf-8") as f:
        iface = Parser(f.read()).parse()
    check(iface, allow_unresolved)
    return iface


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description="Check an interface definition and summarise it.")
    ap.add_argument("idl")
    ap.add_argument("--expect-callables", type=int, default=None)
    ap.add_argument("--allow-unresolved", action="store_true",
                    help="list unknown type names instead of failing on the first")
    ap.add_argument("--checksums", action="store_true", help="print every callable's checksum")
    args = ap.parse_args(argv)
    try:
        with open(args.idl, encoding="utf-8") as f:
            iface = Parser(f.read()).parse()
        unresolved = check(iface, args.allow_unresolved)
    except IdlError as e:
        print(f"{args.idl}:{e}", file=sys.stderr)
        return 1
    calls = iface.callables()
    ctors = sum(1 for c in calls if c.kind == "constructor")
    funcs = len(iface.functions)
    methods = len(calls) - ctors - funcs
    print(f"version {iface.version}: {len(iface.records())} records, {len(iface.enums())} enumerations, "
          f"{len(iface.errors())} errors, {len(iface.objects)} objects, {len(iface.callbacks)} callback "
          f"interfaces; {len(calls)} callables ({ctors} constructors, {funcs} free functions, "
          f"{methods} methods, {sum(1 for c in calls if c.is_async)} asynchronous)")
    if unresolved:
        print("unresolved: " + ", ".join(unresolved))
    if args.checksums and not unresolved:
        for c in iface.callables_in_checksum_order():
            print(f"{c.checksum_symbol} {iface.checksum(c)}")
    if args.expect_callables is not None and len(calls) != args.expect_callables:
        print(f"expected {args.expect_callables} callables, found {len(calls)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
