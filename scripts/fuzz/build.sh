#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and UBSan into OUT (default
# build/fuzz): the stored-document reader and the typed-search parser (core/store/fuzz), the
# HTML targets (core/sanitize/fuzz), the Graph and Gmail readers (core/graph/fuzz,
# core/gmail/fuzz) and the core's lifting of every type of the exported interface (generated from
# the interface definition into OUT/interface). Library sources become objects once (again only when a source or header is
# newer), in parallel and through ccache when there is one, and go into one archive, so a target
# pulls in only what it uses; a target is linked again only when its source or that archive changed.
# Fails when a target does not build.
# Usage: scripts/fuzz/build.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:-$here/build/fuzz}
jobs=${VELMORANT_JOBS:-3}
mkdir -p "$out/obj"

cxx=${CXX_FUZZ:-clang++}
launcher=""
if command -v ccache >/dev/null 2>&1; then launcher=ccache; fi
# clang 14 cannot compile libstdc++'s <expected>; scripts/fuzz/std_expected stands in for it here.
flags="-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
flags+=" -fno-sanitize-recover=undefined -I$here/scripts/fuzz/std_expected -I$here/core/sanitize/include"
flags+=" -I$here/core/sanitize/src -I$here/core/store/include -I$here/core/store/src -I/usr/include/myhtml"
flags+=" -I$here/core/core/include -I$here/core/graph/include -I$here/core/graph/src -I$here/core/http/include"
flags+=" -I$here/core/gmail/include -I$here/core/gmail/src -I$here/core/ffi/src"
# libcurl is opened on first use by the soname its library file carries, as the build does.
curl_soname=$(objdump -p "$(pkg-config --variable=libdir libcurl)/libcurl.so" | awk '$1 == "SONAME" {print $2}')
flags+=" -I$here/lib/loader/include -I$here/lib/curl/include -I$here/lib/text/include -DVELMORANT_CURL_SONAME=\"$curl_soname\""
# Asio 1.74 does not see clang 14's coroutines over libstdc++; the Graph readers include its awaitable.
flags+=" -DBOOST_ASIO_HAS_CO_AWAIT=1 -DBOOST_ASIO_HAS_STD_COROUTINE=1"
libs=(-lmodest -licuuc -licui18n -licudata $(pkg-config --libs sqlite3 fmt libcurl))

library=("$here"/core/sanitize/src/*.cpp "$here"/core/store/src/documents/*.cpp "$here/core/store/src/foundation/db.cpp"
         "$here/core/store/src/foundation/error.cpp" "$here/core/store/src/foundation/file_check.cpp"
         "$here"/core/store/src/search/parse_*.cpp "$here/core/store/src/search/fts_terms.cpp"
         "$here/core/store/src/search/query.cpp" "$here/core/store/src/reads/search_dates.cpp"
         "$here/core/core/src/provider/provider_error.cpp" "$here/core/core/src/provider/error_report.cpp"
         "$here"/core/graph/src/{graph_json,readers,batch,errors,time,text_util,kept_state,address,settings}.cpp
         "$here/core/http/src/retry_after.cpp" "$here/core/http/src/request_checks.cpp"
         "$here/lib/loader/src/shared_library.cpp" "$here/lib/curl/src/library.cpp" "$here"/lib/text/src/*.cpp
         "$here"/core/gmail/src/{model,label_ids,errors,drafts,readers,batch,attachment_stream,part_stream}.cpp "$here/core/ffi/src/abi/wire.cpp")
newest_header=$(find "$here/core/sanitize/include" "$here/core/sanitize/src" "$here/core/store/include" \
  "$here/core/store/src/documents" "$here/core/store/src/search" "$here/scripts/fuzz/std_expected" \
  "$here/core/core/include" "$here/core/graph/include" "$here/core/graph/src" "$here/core/http/include" \
  "$here/core/gmail/include" "$here/core/gmail/src" "$here/lib/loader/include" "$here/lib/curl/include" \
  "$here/lib/text/include" -type f -newer "$out/obj" 2>/dev/null | head -1 || true)
# A source's object is named by its path below the tree (two components may have a file of one name).
obj_of() { local rel=${1#"$here"/}; echo "$out/obj/$(echo "${rel%.cpp}" | tr / -).o"; }
stale=()
for src in "${library[@]}"; do
  obj=$(obj_of "$src")
  if [ -n "$newest_header" ] || [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then stale+=("$src"); fi
done
if [ ${#stale[@]} -gt 0 ]; then
  echo "fuzz: compiling ${#stale[@]} library sources"
  for src in "${stale[@]}"; do printf '%s %s\n' "$src" "$(obj_of "$src")"; done | xargs -P "$jobs" -L1 sh -c '
    src=$4; obj=$5
    $1 $2 $3 -c "$src" -o "$obj" 2>"${obj%.o}.log" || rm -f "$obj"' _ "$launcher" "$cxx" "$flags"
  touch "$out/obj"
fi
# A library source that needs what clang 14 cannot compile is left out; a target that needs it
# then fails to link below.
objs=()
for src in "${library[@]}"; do
  obj=$(obj_of "$src")
  if [ -f "$obj" ]; then objs+=("$obj"); else echo "fuzz: $src does not build with $cxx; left out"; fi
done
# The archive is made again only when an object was (or the archive is missing).
if [ ${#stale[@]} -gt 0 ] || [ ! -f "$out/libfuzz_targets.a" ]; then
  rm -f "$out/libfuzz_targets.a"
  ar rcs "$out/libfuzz_targets.a" "${objs[@]}"
fi

failed=0
# The exported interface's converters are generated; their target is compiled through the cache (the
# converters of every type make it the slowest to compile) and linked like the others.
interface=$out/interface
for side in header core tests; do
  python3 "$here/core/ffi/interface/gen/generate.py" --idl "$here/core/ffi/interface/velmorant.idl" --out "$interface" \
    --side "$side"
done
interface_flags="-I$interface"
for inc in "$here"/core/*/include; do interface_flags+=" -I$inc"; done
# shellcheck disable=SC2086
if ! $launcher $cxx $flags $interface_flags -c "$interface/interface_lift_fuzz.cpp" -o "$interface/interface_lift_fuzz.o" \
    2>"$out/interface_lift_fuzz.build.log" ||
  ! $cxx $flags -fsanitize=fuzzer "$interface/interface_lift_fuzz.o" "$out/libfuzz_targets.a" "${libs[@]}" \
    -o "$out/interface_lift_fuzz" 2>>"$out/interface_lift_fuzz.build.log"; then
  echo "fuzz: interface_lift_fuzz does not build:" >&2
  tail -n 20 "$out/interface_lift_fuzz.build.log" >&2
  failed=1
fi
for src in "$here"/core/store/fuzz/*_fuzz.cpp "$here"/core/sanitize/fuzz/*_fuzz.cpp "$here"/core/graph/fuzz/*_fuzz.cpp \
    "$here"/core/gmail/fuzz/*_fuzz.cpp; do
  name=$(basename "${src%.cpp}")
  # Linked again only when its source or the archive is newer than it.
  if [ "$out/$name" -nt "$out/libfuzz_targets.a" ] && [ "$out/$name" -nt "$src" ]; then continue; fi
  # shellcheck disable=SC2086
  if ! $cxx $flags -fsanitize=fuzzer "$src" "$out/libfuzz_targets.a" "${libs[@]}" -o "$out/$name" \
      2>"$out/$name.build.log"; then
    echo "fuzz: $name does not build:" >&2
    tail -n 20 "$out/$name.build.log" >&2
    failed=1
  fi
done
exit $failed
