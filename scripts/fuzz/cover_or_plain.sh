#!/usr/bin/env bash
# The compiler launcher of the clang build of the core (scripts/fuzz/build_core.sh): runs the
# compile through ccache when there is one. clang 14 cannot compile some coroutine code under
# UBSan, or with libFuzzer's coverage ("Cannot represent a difference across sections"); such a
# source is compiled again without UBSan (AddressSanitizer and coverage kept), and failing that
# without coverage too, so the target builds. Each such source is named on the build's output.
set -uo pipefail
launch=()
if command -v ccache >/dev/null 2>&1; then launch=(ccache); fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
source_file=""
for arg in "$@"; do case $arg in *.cpp | *.cc | *.c) source_file=$arg ;; esac; done

# Runs the compile with the flags in $1 left out (space-separated); its errors go to $log.
compile_without() {
  local drop=" $1 " args=() arg
  for arg in "${@:2}"; do
    if [[ $drop == *" $arg "* ]]; then
      if [ "$arg" = "-fsanitize=address,undefined" ]; then args+=("-fsanitize=address"); fi
      continue
    fi
    args+=("$arg")
  done
  "${launch[@]}" "${args[@]}" 2>"$log"
}

stages=("" "-fsanitize=address,undefined" "-fsanitize=address,undefined -fsanitize=fuzzer-no-link")
names=("" "UBSan" "UBSan and coverage")
for n in 0 1 2; do
  if compile_without "${stages[$n]}" "$@"; then
    cat "$log" >&2
    if [ "$n" -gt 0 ]; then echo "fuzz: $source_file compiled without ${names[$n]} (clang 14 and coroutines)" >&2; fi
    exit 0
  fi
  grep -q "Cannot represent a difference across sections" "$log" || break
done
cat "$log" >&2
exit 1
