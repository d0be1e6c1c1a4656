#!/usr/bin/env bash
# Installs the program component of a build into an empty prefix and checks that the installed
# program and the mail engine module find every library they need there (the core library in the
# program's own library folder), with nothing pointing back into the build.
# Usage: program_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
prefix=$2/prefix
rm -rf "$prefix"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component program --prefix "$prefix" >/dev/null

program=$prefix/bin/velmorant
[ -x "$program" ] || { echo "missing after install: bin/velmorant"; exit 1; }
module=$(find "$prefix" -path '*/velmorant/velmorant-mail-web.so' -type f | head -n1)
core=$(find "$prefix" -path '*/velmorant/libvelmorant.so' -type f | head -n1)
[ -n "$module" ] || { echo "missing after install: <libdir>/velmorant/velmorant-mail-web.so"; exit 1; }
[ -n "$core" ] || { echo "missing after install: <libdir>/velmorant/libvelmorant.so"; exit 1; }
# The README the program's sheets link to, where the program looks for it.
[ -f "$prefix/share/doc/velmorant/README.md" ] || { echo "missing after install: share/doc/velmorant/README.md"; exit 1; }
# The program looks for the module at <prefix>/<libdir>/velmorant/ relative to itself.
[ "$(dirname "$module")" = "$(dirname "$core")" ] || { echo "the module and the core library are apart"; exit 1; }

for file in "$program" "$module"; do
  deps=$(ldd "$file")
  if grep -q 'not found' <<<"$deps"; then
    echo "${file#"$prefix"/} cannot find: $(grep 'not found' <<<"$deps" | tr -s ' \t' ' ')"
    exit 1
  fi
  resolved=$(awk '/libvelmorant\.so/ {print $3}' <<<"$deps")
  [ -z "$resolved" ] || [ "$(realpath "$resolved")" = "$(realpath "$core")" ] ||
    { echo "${file#"$prefix"/} takes the core library from $resolved"; exit 1; }
done
echo "program install ok"
