#!/usr/bin/env bash
# Installs the program component of a build into an empty prefix and checks that the installed
# program and its modules (the mail engine, the keyring, the PDF pages) find every library they
# need there (the core library in the program's own library folder), with nothing pointing back
# into the build, and that the program itself maps neither QtKeychain, Qt PDF nor libcrypto.
# Usage: program_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
prefix=$2/prefix
rm -rf "$prefix"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component program --prefix "$prefix" >/dev/null

program=$prefix/bin/velmorant
[ -x "$program" ] || { echo "missing after install: bin/velmorant"; exit 1; }
core=$(find "$prefix" -path '*/velmorant/libvelmorant.so' -type f | head -n1)
[ -n "$core" ] || { echo "missing after install: <libdir>/velmorant/libvelmorant.so"; exit 1; }
# The README the program's sheets link to, where the program looks for it.
[ -f "$prefix/share/doc/velmorant/README.md" ] || { echo "missing after install: share/doc/velmorant/README.md"; exit 1; }
# The program looks for its modules at <prefix>/<libdir>/velmorant/ relative to itself.
modules=()
names=(velmorant-mail-web.so velmorant-keyring.so)
# The PDF module is built where Qt PDF is installed.
[ ! -f "$build/app/window/velmorant-pdf.so" ] || names+=(velmorant-pdf.so)
for name in "${names[@]}"; do
  module=$(find "$prefix" -path "*/velmorant/$name" -type f | head -n1)
  [ -n "$module" ] || { echo "missing after install: <libdir>/velmorant/$name"; exit 1; }
  [ "$(dirname "$module")" = "$(dirname "$core")" ] || { echo "$name and the core library are apart"; exit 1; }
  modules+=("$module")
done
# Loaded on first use only: the program maps neither library when it starts.
if ldd "$program" | grep -E 'libqt6keychain|libQt6Pdf'; then
  echo "bin/velmorant maps a library its modules carry"
  exit 1
fi
# The program computes its own digests (lib/crypto); libcrypto comes only with libcurl, once the
# program sends something: neither the program nor the core library names it.
if ldd "$program" | grep -E 'libcrypto\.so'; then
  echo "bin/velmorant maps libcrypto at start"
  exit 1
fi

for file in "$program" "${modules[@]}"; do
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
