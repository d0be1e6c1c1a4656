#!/usr/bin/env bash
# Builds every fuzz target and runs each briefly over its kept inputs and seeds, so a target that
# no longer builds, or an input that now fails, fails the test command (ctest runs this). The run
# is a fixed number of mutations from a fixed random seed, so the test gives the same answer on
# every machine however fast it is; longer searches are scripts/fuzz.sh and scripts/fuzz_html.sh.
# New inputs go to a scratch folder; the kept folders are only read.
# The build (CMake's fuzz_targets) runs this with `build` and the test command with `built`: the
# targets are then made with the rest of the build, outside any test's time limit (a machine with a
# cold compiler cache spends many minutes on them), and the test reports how that build went.
# Usage: scripts/fuzz_check.sh [mutations-per-target=2000] [OUT=build/fuzz-check] [build|built]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-2000}
out=${2:-$here/build/fuzz-check}
step=${3:-}
source "$here/scripts/fuzz/targets.sh"
case $step in
  build)
    # Never fails the build: what went wrong is kept for the test to report.
    mkdir -p "$out"
    rc=0
    bash "$here/scripts/fuzz/build.sh" "$out" >"$out/build.log" 2>&1 || rc=$?
    echo "$rc" >"$out/build.rc"
    exit 0 ;;
  built)
    if [ ! -f "$out/build.rc" ]; then
      echo "fuzz: the targets were not built (build the fuzz_targets target first)" >&2
      exit 1
    fi
    if [ "$(cat "$out/build.rc")" != 0 ]; then
      echo "fuzz: building the targets failed:" >&2
      cat "$out/build.log" >&2
      exit 1
    fi ;;
  *) bash "$here/scripts/fuzz/build.sh" "$out" ;;
esac

status=0
for name in "${fuzz_targets[@]}"; do
  work=$out/work-$name
  artifacts=$out/artifacts-$name/
  rm -rf "$work"
  mkdir -p "$artifacts"
  fuzz_seed "$name" "$work"
  corpora=("$work")
  kept=$(fuzz_kept "$name")
  if [ -n "$kept" ]; then corpora+=("$kept"); fi
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
      "$out/$name" "${corpora[@]}" -runs="$runs" -seed=1 -max_total_time=300 -timeout=20 -rss_limit_mb=4096 \
        -max_len="$(fuzz_max_len "$name")" -dict="$(fuzz_dict "$name")" -artifact_prefix="$artifacts" \
        -print_final_stats=1 >"$out/$name.log" 2>&1; then
    echo "fuzz: $name ran $(grep -o 'number_of_executed_units: *[0-9]*' "$out/$name.log" | grep -o '[0-9]*$') inputs, nothing found"
  else
    echo "fuzz: $name failed (inputs in $artifacts):" >&2
    tail -n 40 "$out/$name.log" >&2
    status=1
  fi
done
exit $status
