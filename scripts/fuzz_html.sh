#!/usr/bin/env bash
# Builds the HTML fuzz targets with clang and libFuzzer (AddressSanitizer and UBSan) and runs each
# for the given number of seconds. Not part of the CMake or CI build.
#
# Usage: scripts/fuzz_html.sh [seconds-per-target] [target...]
#   targets: sanitize (the display sanitiser), html_to_text, stylesheet (the CSS rules); default:
#   every target that builds.
# Corpora and crash inputs stay under build/fuzz/. An input that finds something belongs in
# core/sanitize/tests/data/fuzz/ (named after what it found), where a test replays it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(sanitize html_to_text stylesheet); fi
out=$here/build/fuzz
mkdir -p "$out"
jobs=${VELMORANT_JOBS:-3}

cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$here/core/sanitize/include" -I"$here/core/sanitize/src"
       -I/usr/include/myhtml)
libs=(-lmodest -licuuc -licui18n -licudata -lfmt)

# The library once, as objects shared by every target. clang 14 with libstdc++ 12 has no
# std::expected, so a source that needs it does not build here; no fuzz target links it, so it
# is left out of the archive (a target that did need it would fail to link and be skipped).
mkdir -p "$out/obj"
objs_to_build=()
for src in "$here"/core/sanitize/src/*.cpp; do
  obj=$out/obj/$(basename "${src%.cpp}").o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then objs_to_build+=("$src"); fi
done
if [ ${#objs_to_build[@]} -gt 0 ]; then
  printf '%s\n' "${objs_to_build[@]}" | xargs -P "$jobs" -I{} sh -c \
    "$cxx ${flags[*]} -c {} -o $out/obj/\$(basename {} .cpp).o 2>$out/obj/\$(basename {} .cpp).log || rm -f $out/obj/\$(basename {} .cpp).o" || true
fi
objs=()
for src in "$here"/core/sanitize/src/*.cpp; do
  obj=$out/obj/$(basename "${src%.cpp}").o
  if [ -f "$obj" ]; then objs+=("$obj"); else echo "fuzz: $(basename "$src") does not build with $cxx; left out"; fi
done

# An archive, as the CMake build links it: only the objects a target needs are pulled in.
rm -f "$out/libsanitize_fuzz.a"
ar rcs "$out/libsanitize_fuzz.a" "${objs[@]}"

for target in "${targets[@]}"; do
  src=$here/core/sanitize/fuzz/${target}_fuzz.cpp
  bin=$out/${target}_fuzz
  if ! "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src" "$out/libsanitize_fuzz.a" "${libs[@]}" -o "$bin" 2>"$out/${target}.build.log"; then
    echo "fuzz: $target does not build (see $out/${target}.build.log); skipped"
    continue
  fi
  corpus=$out/corpus-$target
  artifacts=$out/artifacts-$target/
  mkdir -p "$corpus" "$artifacts"
  # Seeds: the kept regression inputs and a few shapes worth mutating.
  cp -n "$here"/core/sanitize/tests/data/fuzz/* "$corpus"/ 2>/dev/null || true
  printf '\x00<p class="gmail_quote">On Mon, A wrote:<blockquote type=cite>q</blockquote></p>' > "$corpus/seed-quote"
  printf '\x01<table><tr><td style="background:url(http://e.test/a.png)" width=1><img src=cid:a%%20b>' > "$corpus/seed-cell"
  printf '\x00<style>@media (max-height:1px){p{color:red}}</st/**/yle><a href=javascript:x>' > "$corpus/seed-style"
  echo "fuzz: running $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$bin" "$corpus" -artifact_prefix="$artifacts" -max_total_time="$seconds" -rss_limit_mb=4096 \
      -dict="$here/core/sanitize/fuzz/html.dict" -timeout=20 -max_len=65536 -print_final_stats=1 2>&1 | tail -n 15
done
