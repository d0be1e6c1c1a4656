#!/usr/bin/env bash
# Sanitiser throughput of Velmorant beside two widely used allow-list sanitisers, over the same
# generated corpus of newsletter and reply HTML (written by the benchmark program itself):
#   - the npm package sanitize-html (Node), installed into build/compare/node (never committed);
#   - Debian's python3-bleach.
# Each is configured with the display allow-list (elements, attributes, URL schemes); the others
# do less work than ours (no style-sheet filter, no quote detection, no re-parse), so the ratio
# errs in their favour. Prints MB/s, p95 per message and our throughput as a ratio to each.
#
# Usage: bench/compare_sanitizers.sh [seconds-per-tool]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
build=$here/build/compare
corpus=$build/corpus
mkdir -p "$build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}

cmake -S "$here" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANT_TESTS=OFF \
  -DVELMORANT_SANITIZE=OFF -DVELMORANT_BENCH=ON >/dev/null
cmake --build "$build/release" -j "${VELMORANT_JOBS:-3}" --target velmorant_bench >/dev/null

rm -rf "$corpus"
VELMORANT_SANITIZE_CORPUS_DIR=$corpus "$build/release/bench/velmorant_bench" \
  --benchmark_filter='^BM_SanitizeCorpus$' --benchmark_min_time="$seconds" \
  --benchmark_format=json >"$build/velmorant.json"
ours=$(/usr/bin/python3 - "$build/velmorant.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f'{b["bytes_per_second"] / 1e6:.2f} {b["p95_us"] / 1000:.3f}')
PY
)

if [ ! -d "$build/node/node_modules/sanitize-html" ]; then
  npm install --silent --no-audit --no-fund --prefix "$build/node" sanitize-html@2 >/dev/null
fi
cat >"$build/node/run.js" <<'JS'
const fs = require('fs');
const path = require('path');
const sanitizeHtml = require('sanitize-html');
const [dir, seconds] = [process.argv[2], Number(process.argv[3])];
const docs = fs.readdirSync(dir).sort().map((f) => fs.readFileSync(path.join(dir, f), 'utf8'));
const bytes = docs.reduce((n, d) => n + Buffer.byteLength(d), 0);
const all = ['align', 'bgcolor', 'border', 'cellpadding', 'cellspacing', 'class', 'color', 'colspan', 'dir',
  'face', 'height', 'lang', 'rowspan', 'size', 'style', 'title', 'valign', 'width'];
const options = {
  allowedTags: ['a', 'abbr', 'address', 'b', 'bdi', 'bdo', 'big', 'blockquote', 'br', 'caption', 'center',
    'cite', 'code', 'col', 'colgroup', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption',
    'figure', 'font', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'mark', 'ol',
    'p', 'pre', 'q', 's', 'samp', 'small', 'span', 'strike', 'strong', 'style', 'sub', 'summary', 'sup',
    'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'tt', 'u', 'ul', 'var', 'wbr'],
  nonTextTags: ['script', 'title', 'noscript', 'template', 'textarea', 'select', 'iframe', 'object',
    'noembed', 'noframes', 'xmp', 'plaintext', 'svg', 'math', 'head'],
  allowVulnerableTags: true,
  allowedAttributes: {
    '*': all, a: ['href', 'hreflang', 'name'], blockquote: ['cite', 'type'], img: ['align', 'alt', 'height',
      'src', 'width'], div: ['id'], td: ['background', 'nowrap', 'headers'], table: ['background', 'summary'],
    th: ['background', 'headers', 'scope'], ol: ['start', 'type'], q: ['cite'], del: ['cite', 'datetime'],
    ins: ['cite', 'datetime'], time: ['datetime'],
  },
  allowedSchemes: ['http', 'https', 'mailto', 'tel', 'cid', 'data'],
  allowProtocolRelative: false,
  transformTags: { a: sanitizeHtml.simpleTransform('a', { rel: 'noopener noreferrer' }) },
};
const times = [];
let rounds = 0;
const start = process.hrtime.bigint();
while (Number(process.hrtime.bigint() - start) / 1e9 < seconds || rounds === 0) {
  for (const d of docs) {
    const t = process.hrtime.bigint();
    sanitizeHtml(d, options);
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  rounds++;
}
const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
times.sort((a, b) => a - b);
console.log(`${(bytes * rounds / elapsed / 1e6).toFixed(2)} ${times[Math.floor(times.length * 0.95)].toFixed(3)}`);
JS
node_figures=$(node "$build/node/run.js" "$corpus" "$seconds")

bleach_figures=$(/usr/bin/python3 - "$corpus" "$seconds" <<'PY'
import os, sys, time, warnings
import bleach
directory, seconds = sys.argv[1], float(sys.argv[2])
docs = [open(os.path.join(directory, f), encoding="utf-8").read() for f in sorted(os.listdir(directory))]
size = sum(len(d.encode("utf-8")) for d in docs)
common = ["align", "bgcolor", "border", "cellpadding", "cellspacing", "class", "color", "colspan", "dir",
          "face", "height", "lang", "rowspan", "size", "title", "valign", "width"]
tags = ["a", "abbr", "address", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite",
        "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption",
        "figure", "font", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark",
        "ol", "p", "pre", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "summary", "sup",
        "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr"]
attributes = {"*": common, "a": common + ["href", "hreflang", "name", "rel"],
              "blockquote": common + ["cite", "type"], "img": common + ["alt", "src"], "div": common + ["id"],
              "td": common + ["background", "nowrap", "headers"], "table": common + ["background", "summary"],
              "th": common + ["background", "headers", "scope"], "ol": common + ["start", "type"],
              "q": common + ["cite"], "del": common + ["cite", "datetime"], "ins": common + ["cite", "datetime"],
              "time": common + ["datetime"]}
cleaner = bleach.Cleaner(tags=tags, attributes=attributes,
                         protocols=["http", "https", "mailto", "tel", "cid", "data"], strip=True,
                         strip_comments=True)
times, rounds = [], 0
start = time.perf_counter()
while time.perf_counter() - start < seconds or rounds == 0:
    for d in docs:
        t = time.perf_counter()
        cleaner.clean(d)
        times.append((time.perf_counter() - t) * 1000)
    rounds += 1
elapsed = time.perf_counter() - start
times.sort()
print(f"{size * rounds / elapsed / 1e6:.2f} {times[int(len(times) * 0.95)]:.3f}")
PY
)

read -r ours_mbs ours_p95 <<<"$ours"
read -r node_mbs node_p95 <<<"$node_figures"
read -r bleach_mbs bleach_p95 <<<"$bleach_figures"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
count=$(ls "$corpus" | wc -l)
kb=$(du -sk "$corpus" | cut -f1)
echo "machine: $(nproc) CPUs, $cpu"
echo "corpus: $count messages (newsletters and replies), ${kb} kB on disk"
printf '%-28s %10s %14s\n' "sanitiser" "MB/s" "p95 ms/msg"
printf '%-28s %10s %14s\n' "velmorant" "$ours_mbs" "$ours_p95"
printf '%-28s %10s %14s\n' "sanitize-html (node $(node --version))" "$node_mbs" "$node_p95"
printf '%-28s %10s %14s\n' "bleach ($(/usr/bin/python3 -c 'import bleach; print(bleach.__version__)'))" "$bleach_mbs" "$bleach_p95"
awk -v o="$ours_mbs" -v n="$node_mbs" -v b="$bleach_mbs" \
  'BEGIN { printf "velmorant / sanitize-html: %.2fx\nvelmorant / bleach: %.2fx\n", o / n, o / b }'
