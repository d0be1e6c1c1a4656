# The part bench/compare_search.sh and bench/compare_index.sh share, sourced by both after they set
# `default_rounds`: their arguments ([messages] [rounds] [corpus ...]), where the corpora live, and
# the worker that generates, indexes and searches them.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
messages=${1:-100000}
rounds=${2:-$default_rounds}
shift $(($# < 2 ? $# : 2))
corpora=("$@")
[ ${#corpora[@]} -gt 0 ] || corpora=(words mailbox-3000 mailbox-50000)
build=$here/build/compare
mkdir -p "$build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export TZ=UTC

# Builds the worker in build/compare/release (Release, benchmarks on) and sets `worker` to it.
build_worker() {
  cmake -S "$here" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANT_TESTS=OFF \
    -DVELMORANT_SANITIZE=OFF -DVELMORANT_BENCH=ON >/dev/null
  cmake --build "$build/release" -j "${VELMORANT_JOBS:-3}" --target velmorant_search_worker >/dev/null
  worker=$build/release/bench/velmorant_search_worker
}
