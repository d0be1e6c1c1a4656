// Fuzzes the exported C interface with sequences of calls, as any caller of the library could make
// them: the input picks each export and gives its arguments (live, released, made-up or wrong-kind
// handles; a valid sample of each buffer argument, a damaged one or bytes from the input; numbers;
// Boolean bytes), and every call runs against one core on a temporary demo store. Each call must
// answer code 0, 1 (its declared error) or 2 with a message; a refused argument must be named in
// "Failed to convert arg '<name>'"; nothing may crash, leak or trip a sanitizer.
//
// Built two ways: with libFuzzer over a clang build of the whole core (scripts/fuzz.sh
// export_calls_fuzz), and in the normal sanitized build with replay_main.cpp, which runs the kept
// inputs (core/ffi/tests/data/export_calls_fuzz) as a test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export_args_support.hpp"
#include "velmorant/testing/wire_samples.hpp"

namespace velmorant::export_args {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The most calls one input makes, and the longest buffer it gives.
constexpr int kMaxCalls = 24;
constexpr std::size_t kMaxBufferBytes = 512;

// Reads the input from the front; past its end every read gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t be(int width) {
    std::uint64_t out = 0;
    for (int i = 0; i < width; ++i) out = (out << 8) | byte();
    return out;
  }
  Bytes bytes(std::size_t n) {
    Bytes out;
    while (n-- > 0 && !done()) out.push_back(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Bytes string_bytes(std::string_view text, bool alone) {
  Bytes out;
  if (!alone) put_be(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Arguments that name files or folders, or a server to fetch from: a caller may pass any path, but
// a fuzzer should not write over the machine's files or reach the network, so these stay inside
// the temporary folder (the name still comes from the input) and the mirror stays unset.
struct Pinned {
  std::string_view export_name;
  std::string_view argument;
};
constexpr Pinned kPinned[] = {
    {"core_new", "config"},
    {"ai_engine_new", "models_dir"},
    {"ai_engine_new", "weights_mirror"},
    {"core_add_attachment", "path"},
    {"ai_engine_use_model_file", "path"},
    {"func_ai_embedding_tensors", "tokenizer_path"},
    {"func_ai_embedding_tensors", "table_path"},
    {"func_ai_embedding_tensors", "model_path"},
    {"func_ai_triage_eval", "model_path"},
    {"func_ai_triage_eval", "sets_dir"},
    {"func_ai_triage_eval", "baseline_path"},
};

std::optional<Bytes> pinned(std::string_view export_name, std::string_view argument, bool alone, Input& in) {
  for (const Pinned& p : kPinned) {
    if (p.export_name != export_name || p.argument != argument) continue;
    if (argument == "weights_mirror") return Bytes{0};  // none
    // A short name of hex digits inside the folder.
    std::string name = live_folder() + "/fuzz-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0, n = in.byte() % 4 + 1; i < n; ++i) name += kHex[in.byte() % 16];
    return string_bytes(name, alone);
  }
  return std::nullopt;
}

// Counts that make work in proportion: the library bounds them, but seeding a hundred thousand
// demo messages per call would only slow the search down. A number over the bound stays (its
// refusal is worth reaching); one under it becomes small.
struct Bounded {
  std::string_view export_name;
  std::string_view argument;
  std::uint64_t bound;
};
constexpr Bounded kBounded[] = {
    {"core_add_demo_account", "messages", 100'000},
    {"core_seed_demo_mailbox", "count", 1'000'000},
};

std::uint64_t bounded(std::string_view export_name, std::string_view argument, std::uint64_t value) {
  for (const Bounded& b : kBounded) {
    if (b.export_name == export_name && b.argument == argument) {
      const auto low = static_cast<std::uint32_t>(value);
      return low > b.bound ? low : low % 40;
    }
  }
  return value;
}

// A handle for an argument (or `self`) of `kind`: mostly a clone of the live object, otherwise
// none, made up, odd (the application's), released or another kind's.
std::uint64_t handle_for(std::string_view kind, bool callback, int position, Input& in, ArgValues& v) {
  const std::uint8_t pick = in.byte();
  if (!callback && pick < 200 && has_live(kind)) {
    const std::uint64_t h = live_clone(kind);
    v.clones.push_back({kind, h, position});
    return h;
  }
  const auto bad = bad_handles(kind, callback);
  const BadHandle& chosen = bad[pick % bad.size()];
  // The other kinds' clones not chosen are given back now.
  for (const BadHandle& b : bad) {
    if (b.owner.empty()) continue;
    if (&b == &chosen) {
      v.clones.push_back({b.owner, b.handle, position});
    } else {
      release_object(b.owner, b.handle);
    }
  }
  return chosen.handle;
}

// A buffer argument: its valid sample, the sample damaged as the tests damage it, the sample with
// some bytes overwritten, or bytes straight from the input.
Bytes buffer_for(const CallableSpec& spec, const ArgSpec& a, Input& in) {
  const auto* info = wire_samples::find_argument(spec.export_name, a.name);
  if (auto p = pinned(spec.export_name, a.name, info != nullptr && info->string_alone, in)) return *p;
  const std::uint8_t mode = in.byte();
  if (info == nullptr || mode >= 192) {
    const std::size_t n = in.byte() | (static_cast<std::size_t>(mode & 1) << 8);
    return in.bytes(std::min(n, kMaxBufferBytes));
  }
  wire_samples::Sample sample = info->sample(in.byte());
  if (mode < 96) return sample.bytes;
  if (mode < 144) {
    auto damaged = wire_samples::damage(sample, info->string_alone);
    if (damaged.empty()) return sample.bytes;
    return damaged[in.be(2) % damaged.size()].bytes;
  }
  for (int i = 0, n = in.byte() % 4 + 1; i < n && !sample.bytes.empty(); ++i) {
    sample.bytes[in.be(2) % sample.bytes.size()] = in.byte();
  }
  return sample.bytes;
}

// A number: mostly small (row ids, counts), otherwise any bits.
std::uint64_t number_for(Input& in) {
  const std::uint8_t mode = in.byte();
  if (mode < 192) return mode % 48;
  return in.be(1 << (mode % 4));  // 1, 2, 4 or 8 bytes
}

[[noreturn]] void fail(const CallableSpec& spec, const Outcome& outcome, std::string_view why) {
  std::fprintf(stderr, "export %.*s: %.*s (code %d, message \"%s\")\n", static_cast<int>(spec.export_name.size()),
               spec.export_name.data(), static_cast<int>(why.size()), why.data(), outcome.code, outcome.message.c_str());
  std::abort();
}

// The position of the argument a refusal names (-1: `self`), if it is one.
std::optional<int> refused_at(const CallableSpec& spec, const Outcome& outcome) {
  static constexpr std::string_view kHead = "Failed to convert arg '";
  if (outcome.code != 2 || !outcome.message.starts_with(kHead)) return std::nullopt;
  const std::string_view rest = std::string_view(outcome.message).substr(kHead.size());
  const std::string_view name = rest.substr(0, rest.find('\''));
  if (name == "self") return -1;
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    if (spec.args[i].name == name) return static_cast<int>(i);
  }
  fail(spec, outcome, "a refusal names no argument of the export");
}

void call_once(const CallableSpec& spec, Input& in) {
  ArgValues v;
  if (!spec.self.empty()) v.self = handle_for(spec.self, spec.self_is_callback, -1, in, v);
  v.bytes.resize(spec.args.size());
  v.scalars.resize(spec.args.size());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    const ArgSpec& a = spec.args[i];
    switch (a.kind) {
      case ArgKind::Buffer: v.bytes[i] = buffer_for(spec, a, in); break;
      case ArgKind::Boolean: {
        const std::uint8_t b = in.byte();
        v.scalars[i] = b < 224 ? b % 2 : b;
        break;
      }
      case ArgKind::Handle:
        v.scalars[i] = handle_for(a.object, false, static_cast<int>(i), in, v);
        break;
      case ArgKind::Number: v.scalars[i] = bounded(spec.export_name, a.name, number_for(in)); break;
    }
  }

  const Outcome outcome = spec.call(v);
  if (outcome.code < 0 || outcome.code > 2) fail(spec, outcome, "a status code outside 0, 1 and 2");
  if (outcome.code != 0 && outcome.message.empty() && outcome.code == 2) fail(spec, outcome, "a failure without a message");
  // A call takes over every handle it lifted: those from a refused argument on were never lifted.
  const std::optional<int> refused = refused_at(spec, outcome);
  for (const Clone& c : v.clones) {
    if (refused && c.position >= *refused) release_object(c.kind, c.handle);
  }
}

}  // namespace
}  // namespace velmorant::export_args

namespace {
// One core for many inputs, made at the first and made anew after kInputsPerCore: what the inputs
// add to it (demo accounts with their mailboxes, seeded messages, drafts) would otherwise grow for
// the whole run, and a long run would end on its memory limit instead of on a finding.
constexpr int kInputsPerCore = 1000;
std::unique_ptr<velmorant::export_args::LiveObjects> live;
int inputs_on_live = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmorant::export_args;
  if (live && inputs_on_live >= kInputsPerCore) live.reset();
  if (!live) {
    live = std::make_unique<LiveObjects>();
    inputs_on_live = 0;
  }
  ++inputs_on_live;
  static const std::span<const CallableSpec> all = callables();
  Input in(data, size);
  for (int n = 0; n < kMaxCalls && !in.done(); ++n) {
    call_once(all[in.be(2) % all.size()], in);
  }
  return 0;
}

// The replay program frees the core before the process ends (under libFuzzer it lives to the end).
extern "C" void fuzz_target_finish() { live.reset(); }
