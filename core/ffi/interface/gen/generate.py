#!/usr/bin/env python3
"""Generates one side of the exported interface from the interface definition.

    generate.py --idl velmorant.idl --out DIR --side header|core|app|tests

Files are written only when their text changed, so an unchanged definition rebuilds nothing.
"""
from __future__ import annotations

import argparse
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import idl  # noqa: E402


def write_if_changed(path: str, text: str) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def header_files(iface: idl.Interface) -> dict[str, str]:
    import c_header
    return {
        "velmorant/velmorant.h": c_header.header(iface),
        "velmorant.map": c_header.version_script(iface),
    }


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--idl", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--side", required=True, choices=["header", "core", "app", "tests"])
    args = ap.parse_args(argv)
    try:
        iface = idl.load(args.idl)
    except idl.IdlError as e:
        print(f"{args.idl}:{e}", file=sys.stderr)
        return 1
    if args.side == "header":
        files = header_files(iface)
    else:
        # Each side's module gives {relative path: text}.
        module = importlib.import_module({"core": "core_side", "app": "app_side", "tests": "tests_side"}[args.side])
        files = module.files(iface)
    for rel, text in files.items():
        write_if_changed(os.path.join(args.out, rel), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
