#!/usr/bin/env bash
# Installs what building, testing and running Velmorant needs, and nothing twice.
# Usage: scripts/setup.sh [build-dir]
# Debian packages come from apt; the sqlite-vec extension comes from the npm registry,
# pinned to one version and checked against its SHA-256 before anything uses it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$here/build}

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git ca-certificates
  libsqlite3-dev libicu-dev nlohmann-json3-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodest-dev libcurl4-openssl-dev libboost-dev libpcre2-dev libtbb-dev
  clang libclang-rt-14-dev
  nodejs python3 python3-bleach
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm ships with some Node.js builds; Debian's own nodejs needs the npm package beside it.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# sqlite-vec: the official prebuilt loadable extension, pinned and digest-checked.
vec_version=0.1.9
vec_sha256=5923730861b86c707cca5602b5f91092f9e52a46706dbc6e269fd4bb9c4498e8
vec_dir=$build_dir/deps/sqlite-vec-$vec_version
vec_so=$vec_dir/vec0.so

vec_ok() {
  [ -f "$vec_so" ] && [ "$(sha256sum "$vec_so" | cut -d' ' -f1)" = "$vec_sha256" ]
}

if ! vec_ok; then
  echo "setup: fetching sqlite-vec-linux-x64@$vec_version"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "sqlite-vec-linux-x64@$vec_version" >/dev/null)
  tar -xzf "$tmp"/sqlite-vec-linux-x64-"$vec_version".tgz -C "$tmp"
  got=$(sha256sum "$tmp/package/vec0.so" | cut -d' ' -f1)
  if [ "$got" != "$vec_sha256" ]; then
    echo "setup: vec0.so digest mismatch: expected $vec_sha256, got $got" >&2
    exit 1
  fi
  mkdir -p "$vec_dir"
  install -m 0644 "$tmp/package/vec0.so" "$vec_so"
fi
echo "setup: ready ($vec_so)"
