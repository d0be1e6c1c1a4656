#!/usr/bin/env bash
# Installs the desktop component of a build into an empty prefix and checks what lands where:
# the desktop entry and the metainfo (both still valid there) and the two icons, the PNG 256 px
# square. Usage: install_layout.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null
trap 'rm -rf "$prefix"' EXIT

want=(
  share/applications/co.tevrin.velmorant.desktop
  share/metainfo/co.tevrin.velmorant.metainfo.xml
  share/icons/hicolor/scalable/apps/co.tevrin.velmorant.svg
  share/icons/hicolor/256x256/apps/co.tevrin.velmorant.png
)
for file in "${want[@]}"; do
  [ -f "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | grep -vxF -f <(printf '%s\n' "${want[@]}") || true)
[ -z "$extra" ] || { echo "unexpected files installed: $extra"; exit 1; }

desktop-file-validate "$prefix/share/applications/co.tevrin.velmorant.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/co.tevrin.velmorant.metainfo.xml" >/dev/null

# The PNG's header: signature, then the IHDR chunk's width and height (big-endian).
python3 - "$prefix/share/icons/hicolor/256x256/apps/co.tevrin.velmorant.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit("the 256 px icon is not a PNG")
width, height = struct.unpack(">II", data[16:24])
if (width, height) != (256, 256):
    sys.exit(f"the icon is {width}x{height}, not 256x256")
PY
echo "install layout ok"
