#!/usr/bin/env bash
# Sanitiser throughput of Velmorant beside two widely used allow-list sanitisers, over the same
# generated corpus of newsletter and reply HTML (written by the benchmark program itself):
#   - the npm package sanitize-html (Node) at one exact version, installed into build/compare/node
#     (never committed);
#   - Debian's python3-bleach.
# Each is configured with the display allow-list (elements, attributes, URL schemes); the others
# do less work than ours (no style-sheet filter, no quote detection, no resource checks), so the
# ratio errs in their favour.
#
# Method: each tool runs as a worker process that holds the corpus in memory and sanitises all of
# it once per command. Every worker first makes two untimed passes (a warm-up, then one that
# measures its length); then the rounds are interleaved (one share of each tool per round, the
# order rotating), each pass timed by wall clock inside its worker, until every tool has run for
# the given seconds (at least 5 rounds). A share is one pass of the slowest tool, and as many
# passes of each other tool as take about as long. The script and all workers run on one CPU
# (VELMORANT_COMPARE_PIN=0: wherever the scheduler puts them), so that no pass starts on a CPU
# that has just idled: see below.
# Prints MB/s, p95 per message, and our throughput as a ratio to each (total bytes over total
# time, and the median and quartiles of the per-round ratios), with the machine's load average at
# the start and the end of the rounds (the ratios move with the load).
#
# With VELMORANT_COMPARE_BASELINE naming another build of bench/compare/sanitize_worker.cpp (an
# earlier commit's, say), that build runs in the same interleaved rounds as a fourth tool, and the
# ratio of this build to it is printed too.
#
# Usage: bench/compare_sanitizers.sh [seconds-per-tool]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
build=$here/build/compare
corpus=$build/corpus
mkdir -p "$build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}

cmake -S "$here" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANT_TESTS=OFF \
  -DVELMORANT_SANITIZE=OFF -DVELMORANT_BENCH=ON >/dev/null
cmake --build "$build/release" -j "${VELMORANT_JOBS:-3}" --target velmorant_sanitize_worker >/dev/null

# The corpus is the one bench/sanitize_bench.cpp measures; our worker writes it out.
rm -rf "$corpus"
"$build/release/bench/velmorant_sanitize_worker" --write-corpus "$corpus"
if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
  echo "compare_sanitizers.sh: the worker wrote no corpus to $corpus" >&2
  exit 1
fi
baseline=${VELMORANT_COMPARE_BASELINE:-}
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
  echo "compare_sanitizers.sh: VELMORANT_COMPARE_BASELINE is not a program: $baseline" >&2
  exit 1
fi

# One exact version, so figures from different days compare the same code; a different version
# already in the folder is replaced.
sanitize_html_version=2.18.2
installed=$(node -p "require('$build/node/node_modules/sanitize-html/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$sanitize_html_version" ]; then
  npm install --silent --no-audit --no-fund --save-exact --prefix "$build/node" \
    "sanitize-html@$sanitize_html_version" >/dev/null
fi
cat >"$build/node/worker.js" <<'JS'
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const sanitizeHtml = require('sanitize-html');
const dir = process.argv[2];
const docs = fs.readdirSync(dir).sort().map((f) => fs.readFileSync(path.join(dir, f), 'utf8'));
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
let sink = 0;
readline.createInterface({ input: process.stdin }).on('line', (command) => {
  const times = [];
  const start = process.hrtime.bigint();
  for (const d of docs) {
    const t = process.hrtime.bigint();
    sink += sanitizeHtml(d, options).length;
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(command === 'warmup' ? 'ok\n' : `${elapsed} ${times.join(' ')}\n`);
});
JS

cat >"$build/bleach_worker.py" <<'PY'
import os, sys, time
import bleach
directory = sys.argv[1]
docs = [open(os.path.join(directory, f), encoding="utf-8").read() for f in sorted(os.listdir(directory))]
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
sink = 0
for command in sys.stdin:
    times = []
    start = time.perf_counter()
    for d in docs:
        t = time.perf_counter()
        sink += len(cleaner.clean(d))
        times.append((time.perf_counter() - t) * 1000)
    elapsed = time.perf_counter() - start
    print("ok" if command.strip() == "warmup" else " ".join([str(elapsed)] + [str(t) for t in times]), flush=True)
PY

/usr/bin/python3 - "$corpus" "$seconds" "$build/release/bench/velmorant_sanitize_worker" \
  "$build/node/worker.js" "$build/bleach_worker.py" "$baseline" <<'PY'
import json, os, statistics, subprocess, sys
corpus, seconds, ours, node_js, bleach_py, baseline = sys.argv[1], float(sys.argv[2]), *sys.argv[3:]
files = sorted(os.listdir(corpus))
size = sum(os.path.getsize(os.path.join(corpus, f)) for f in files)
node_version = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
package = os.path.join(os.path.dirname(node_js), "node_modules", "sanitize-html", "package.json")
sanitize_html_version = json.load(open(package))["version"]
bleach_version = subprocess.run(["/usr/bin/python3", "-c", "import bleach; print(bleach.__version__)"],
                                capture_output=True, text=True).stdout.strip()
tools = [("velmorant", [ours, corpus]),
         (f"sanitize-html {sanitize_html_version} (node {node_version})", ["node", node_js, corpus]),
         (f"bleach {bleach_version}", ["/usr/bin/python3", bleach_py, corpus])]
if baseline:
    tools.append(("velmorant (baseline)", [baseline, corpus]))
# The script and every worker share one CPU (the highest the script may use: the lowest take most
# interrupts), so the CPU never idles between two passes and every tool runs at the same clock:
# on this kind of machine (virtual CPUs on a shared host) a CPU that idles between commands, even
# briefly, runs the next pass a third slower, which a pass of 40 ms feels in full and one of 1.5 s
# hardly at all. The tools run one at a time anyway. VELMORANT_COMPARE_PIN=0 leaves placement to
# the scheduler.
pinned = ""
if os.environ.get("VELMORANT_COMPARE_PIN", "1") != "0":
    cpu = max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    pinned = f"; all on CPU {cpu}"
workers = [subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for _, argv in tools]


def ask(worker, command):
    worker.stdin.write(command + "\n")
    worker.stdin.flush()
    line = worker.stdout.readline()
    if not line:
        sys.exit("a sanitiser worker stopped")
    return line.split()


# Every tool's share of a round lasts about as long as the slowest tool's one pass: a tool whose
# pass is shorter runs several passes back to back. A short pass timed right after another tool's
# long one would otherwise pay most of the machine's wake-up (a core left idle while the other
# tool ran, clocked down, its caches cold), which a long pass spreads thin.
# The length of a pass is read from one more untimed pass after the warm-up (the warm-up itself
# is slower by its first touches).
for w in workers:
    if ask(w, "warmup") != ["ok"]:
        sys.exit("a sanitiser worker did not warm up")
pass_seconds = [max(float(ask(w, "round")[0]), 1e-3) for w in workers]
share = max(pass_seconds)
passes = [max(1, round(share / t)) for t in pass_seconds]
load_before = open("/proc/loadavg").read().split()[:3]
elapsed = [0.0] * len(tools)
per_message = [[] for _ in tools]
rounds = []
spent = [0.0] * len(tools)
while len(rounds) < 5 or min(spent) < seconds:
    this_round = [0.0] * len(tools)
    for k in range(len(tools)):
        i = (k + len(rounds)) % len(tools)
        for _ in range(passes[i]):
            answer = ask(workers[i], "round")
            this_round[i] += float(answer[0]) / passes[i]
            spent[i] += float(answer[0])
            per_message[i].extend(float(t) for t in answer[1:])
        elapsed[i] += this_round[i]
    rounds.append(this_round)
load_after = open("/proc/loadavg").read().split()[:3]
for w in workers:
    w.stdin.close()
    w.wait()

cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print(f"machine: {os.cpu_count()} CPUs, {cpu}")
print(f"corpus: {len(files)} messages (newsletters and replies), {size / 1e6:.2f} MB; "
      f"{len(rounds)} interleaved rounds after two untimed passes per tool, wall clock; passes per "
      f"share of a round: {', '.join(str(k) for k in passes)}{pinned}")
print(f"load average (1, 5, 15 min): {' '.join(load_before)} at the start, {' '.join(load_after)} at the end")
print(f"{'sanitiser':<38} {'MB/s':>8} {'p95 ms/msg':>11}")
mbs = []
for i, (name, _) in enumerate(tools):
    mbs.append(size * len(rounds) / elapsed[i] / 1e6)
    times = sorted(per_message[i])
    print(f"{name:<38} {mbs[i]:>8.2f} {times[int(len(times) * 0.95)]:>11.3f}")
for i, short in ((1, "sanitize-html"), (2, "bleach"), (3, "velmorant (baseline)"))[:len(tools) - 1]:
    quartiles = statistics.quantiles([r[i] / r[0] for r in rounds], n=4)
    print(f"velmorant / {short}: {mbs[0] / mbs[i]:.2f}x (per-round ratios: median {quartiles[1]:.2f}x, "
          f"quartiles {quartiles[0]:.2f}x-{quartiles[2]:.2f}x)")
PY
