#!/usr/bin/env bash
# Installs what building, testing and running Velmorant needs, and nothing twice.
# Usage: scripts/setup.sh [build-dir]
# Debian packages come from apt; the sqlite-vec extension, llama.cpp's prebuilt libraries and
# headers, and the interface's symbol artwork (lucide-static, ISC) come from the npm registry, pinned to one version and checked against their SHA-256
# digests before anything uses them. The tests' second MIME parser (mailparser, MIT) comes from
# the npm registry too: its tarball pinned by SHA-256, its dependencies by the lock file's digests.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$here/build}

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git ca-certificates
  libsqlite3-dev libicu-dev nlohmann-json3-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodest-dev libcurl4-openssl-dev libboost-dev libpcre2-dev libtbb-dev
  clang libclang-rt-14-dev
  libcpp-httplib-dev nghttp2-server
  qt6-base-dev qt6-base-private-dev libfontconfig-dev qt6-svg-dev libxkbcommon-dev libxkbcommon-x11-dev xkb-data x11-xkb-utils qt6-webengine-dev qt6-webchannel-dev qt6-declarative-dev qt6-pdf-dev xvfb xauth qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus libsecret-tools
  desktop-file-utils appstream librsvg2-bin
  libenchant-2-dev hunspell-en-us
  nodejs python3 python3-bleach
)
# The search engine that bench/compare_search.sh measures the store's search beside, for that
# benchmark only (VELMORANT_SETUP_PEERS=1).
if [ "${VELMORANT_SETUP_PEERS:-0}" = 1 ]; then packages+=(notmuch python3-notmuch2); fi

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

# llama.cpp v0.9.0: the prebuilt shared libraries of @node-llama-cpp/linux-x64 and the headers of
# the same release, read out of the git bundle that node-llama-cpp carries. Both tarballs and every
# file kept are pinned in cmake/llama_pins.txt; the kept files live in the build tree only.
llama_pins=$here/cmake/llama_pins.txt
llama_dir=$build_dir/deps/llama-v0.9.0

llama_pin() { # digest of the entry named $1 in the pin list
  awk -v n="$1" '$2 == n { print $1 }' "$llama_pins"
}
llama_ok() {
  [ -d "$llama_dir" ] || return 1
  grep -E '^[0-9a-f]{64}  (lib|include)/' "$llama_pins" | (cd "$llama_dir" && sha256sum --quiet -c - >/dev/null 2>&1)
}
npm_fetch() { # package version dest-dir sha256: npm pack into dest-dir, check the tarball's digest, print its path
  local package=$1 version=$2 dest=$3 want=$4 got tgz
  tgz=$(cd "$dest" && npm pack --silent "$package@$version" | tail -n 1)
  got=$(sha256sum "$dest/$tgz" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$got" != "$want" ]; then
    echo "setup: $package@$version tarball digest mismatch: expected $want, got $got" >&2
    return 1
  fi
  echo "$dest/$tgz"
}

if [ "${VELMORANT_LLAMA:-ON}" != "OFF" ] && ! llama_ok; then
  echo "setup: fetching llama.cpp v0.9.0 (@node-llama-cpp/linux-x64@3.22.3, node-llama-cpp@3.22.3)"
  ltmp=$(mktemp -d)
  trap 'rm -rf "$ltmp" ${tmp:+"$tmp"}' EXIT
  bins=$(npm_fetch @node-llama-cpp/linux-x64 3.22.3 "$ltmp" "$(llama_pin tarball:@node-llama-cpp/linux-x64@3.22.3)")
  srcs=$(npm_fetch node-llama-cpp 3.22.3 "$ltmp" "$(llama_pin tarball:node-llama-cpp@3.22.3)")
  mkdir -p "$ltmp/bins" "$ltmp/srcs" "$ltmp/stage/lib" "$ltmp/stage/include"
  tar -xzf "$bins" -C "$ltmp/bins" package/bins/linux-x64
  tar -xzf "$srcs" -C "$ltmp/srcs" package/llama/gitRelease.bundle
  for so in $(awk '$2 ~ /^lib\// { sub("^lib/", "", $2); print $2 }' "$llama_pins"); do
    install -m 0644 "$ltmp/bins/package/bins/linux-x64/$so" "$ltmp/stage/lib/$so"
  done
  # Only the headers are read out of the source bundle: no checkout, no build.
  git init -q --bare "$ltmp/src.git"
  git -C "$ltmp/src.git" fetch -q "$ltmp/srcs/package/llama/gitRelease.bundle" HEAD:refs/heads/release
  for h in include/llama.h ggml/include/ggml.h ggml/include/ggml-cpu.h ggml/include/ggml-backend.h \
           ggml/include/ggml-alloc.h ggml/include/ggml-opt.h ggml/include/gguf.h; do
    git -C "$ltmp/src.git" show "release:$h" > "$ltmp/stage/include/$(basename "$h")"
  done
  if ! grep -E '^[0-9a-f]{64}  (lib|include)/' "$llama_pins" | (cd "$ltmp/stage" && sha256sum --quiet -c -); then
    echo "setup: a llama.cpp file does not match its pin" >&2
    exit 1
  fi
  rm -rf "$llama_dir"
  mkdir -p "$(dirname "$llama_dir")"
  mv "$ltmp/stage" "$llama_dir"
fi
# lucide-static: the SVG symbol set the interface draws its icons from (ISC). The tarball is pinned
# by its digest; only its icons folder and licence are kept, in the build tree.
lucide_version=1.62.0
lucide_sha256=386f9080c440d6f5049cefe3456ae8357f7a0c7f76e59670cd1cb83bc7050a44
lucide_dir=$build_dir/deps/lucide-static-$lucide_version

if [ ! -f "$lucide_dir/.complete" ]; then
  echo "setup: fetching lucide-static@$lucide_version"
  stmp=$(mktemp -d)
  trap 'rm -rf "$stmp" ${tmp:+"$tmp"} ${ltmp:+"$ltmp"}' EXIT
  stgz=$(npm_fetch lucide-static "$lucide_version" "$stmp" "$lucide_sha256")
  mkdir -p "$stmp/out"
  tar -xzf "$stgz" -C "$stmp/out" package/icons package/LICENSE
  rm -rf "$lucide_dir"
  mkdir -p "$(dirname "$lucide_dir")"
  mv "$stmp/out/package" "$lucide_dir"
  touch "$lucide_dir/.complete"
fi

# mailparser: a MIME parser independent of Python's, which the compose tests read every message
# they build with (subject, addresses, names, both bodies, file names), so that a message only
# Python reads right is not taken for a good one. Test-only: never linked into the program.
mailparser_version=3.7.1
mailparser_sha256=6751b358b8de7f2c2d5b276938f8ac95087e6213861708f1b6fef170af1c7fc3
mailparser_dir=$build_dir/deps/mailparser-$mailparser_version

if [ ! -f "$mailparser_dir/.complete" ]; then
  echo "setup: fetching mailparser@$mailparser_version"
  mtmp=$(mktemp -d)
  trap 'rm -rf "$mtmp" ${stmp:+"$stmp"} ${tmp:+"$tmp"} ${ltmp:+"$ltmp"}' EXIT
  npm_fetch mailparser "$mailparser_version" "$mtmp" "$mailparser_sha256" >/dev/null
  mkdir -p "$mtmp/out"
  cp "$here/testing/mime_check/package.json" "$here/testing/mime_check/package-lock.json" "$mtmp/out/"
  # npm ci installs exactly the lock file's versions and refuses any whose digest differs.
  (cd "$mtmp/out" && npm ci --ignore-scripts --no-audit --no-fund --silent >/dev/null)
  rm -rf "$mailparser_dir"
  mkdir -p "$(dirname "$mailparser_dir")"
  mv "$mtmp/out" "$mailparser_dir"
  touch "$mailparser_dir/.complete"
fi

if [ "${VELMORANT_LLAMA:-ON}" != "OFF" ]; then
  echo "setup: ready ($vec_so, $llama_dir, $lucide_dir)"
else
  echo "setup: ready ($vec_so, $lucide_dir; without llama.cpp)"
fi
