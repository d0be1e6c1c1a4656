#include "export_args_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "velmorant/testing/wire_samples.hpp"

namespace velmorant::export_args {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string prefix(std::string_view argument) { return "Failed to convert arg '" + std::string(argument) + "':\n"; }

void expect_refused(const Outcome& outcome, std::string_view argument, std::string_view reason, std::string_view what) {
  EXPECT_EQ(outcome.code, 2) << what << ": " << outcome.message;
  const std::string head = prefix(argument);
  if (reason.empty()) {
    EXPECT_TRUE(outcome.message.starts_with(head) && outcome.message.size() > head.size()) << what << ": " << outcome.message;
  } else {
    EXPECT_EQ(outcome.message, head + std::string(reason)) << what;
  }
}

// Valid arguments from `seed` (a buffer argument's sample, a Boolean 1, a live handle, numbers 0).
ArgValues valid_values(const CallableSpec& spec, std::uint64_t seed) {
  ArgValues v;
  if (!spec.self.empty() && !spec.self_is_callback) {
    v.self = live_clone(spec.self);
    v.clones.push_back({spec.self, v.self, -1});
  }
  v.bytes.resize(spec.args.size());
  v.scalars.resize(spec.args.size());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    const ArgSpec& a = spec.args[i];
    if (a.kind == ArgKind::Buffer) {
      const auto* info = wire_samples::find_argument(spec.export_name, a.name);
      if (info == nullptr) throw std::logic_error("no sample of " + std::string(a.name));
      v.bytes[i] = info->sample(seed).bytes;
    } else if (a.kind == ArgKind::Boolean) {
      v.scalars[i] = 1;
    } else if (a.kind == ArgKind::Handle) {
      v.scalars[i] = live_clone(a.object);
      v.clones.push_back({a.object, v.scalars[i], static_cast<int>(i)});
    }
  }
  return v;
}

constexpr std::uint64_t kSeeds = 3;

// One call refused at argument `refused` (-1: `self`). A call takes over each handle it lifts,
// and it lifts in order up to the refused argument: the clones from there on are freed here.
Outcome run(const CallableSpec& spec, const ArgValues& v, int refused) {
  Outcome out = spec.call(v);
  for (const Clone& c : v.clones) {
    if (c.position >= refused) release_object(c.kind, c.handle);
  }
  return out;
}

}  // namespace

void check_callable(const CallableSpec& spec) {
  // Made and freed inside the test, while the library's statics are all alive: freeing a core
  // whose first sync still runs from a static destructor at exit would race the library's own.
  const LiveObjects live;
  const std::string before = live_snapshot();

  if (!spec.self.empty()) {
    for (const BadHandle& bad : bad_handles(spec.self, spec.self_is_callback)) {
      ArgValues v = valid_values(spec, 0);
      v.self = bad.handle;
      if (!bad.owner.empty()) v.clones.push_back({bad.owner, bad.handle, -1});
      expect_refused(run(spec, v, -1), "self", "", "self: " + bad.what);
    }
  }
  // A core-made callback object's exports need such an object: only their handle checks run.
  if (spec.self_is_callback) return;

  for (std::size_t k = 0; k < spec.args.size(); ++k) {
    const ArgSpec& a = spec.args[k];
    SCOPED_TRACE(std::string(spec.export_name) + " argument " + std::string(a.name));
    if (a.kind == ArgKind::Buffer) {
      const auto* info = wire_samples::find_argument(spec.export_name, a.name);
      ASSERT_NE(info, nullptr);
      std::size_t damaged = 0;
      for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const wire_samples::Sample sample = info->sample(seed);
        auto copies = wire_samples::damage(sample, info->string_alone);
        if (info->holds_handles) {
          // Present, with a handle the core never gave out.
          Bytes made_up{1};
          put_be(made_up, 0xFFFFFFFFFFFFFFF0ULL, 8);
          copies.push_back({"a made-up handle", made_up, ""});
        }
        for (const auto& d : copies) {
          ArgValues v = valid_values(spec, seed);
          v.bytes[k] = d.bytes;
          expect_refused(run(spec, v, static_cast<int>(k)), a.name, d.message, d.what);
          ++damaged;
        }
      }
      EXPECT_GT(damaged, 0u) << "no damaged form of " << a.name;
    } else if (a.kind == ArgKind::Boolean) {
      for (std::uint64_t byte : {std::uint64_t{2}, std::uint64_t{0xFF}}) {
        ArgValues v = valid_values(spec, 0);
        v.scalars[k] = byte;
        expect_refused(run(spec, v, static_cast<int>(k)), a.name, "unexpected byte for Boolean", "Boolean " + std::to_string(byte));
      }
    } else if (a.kind == ArgKind::Handle) {
      for (const BadHandle& bad : bad_handles(a.object, false)) {
        ArgValues v = valid_values(spec, 0);
        v.scalars[k] = bad.handle;
        if (!bad.owner.empty()) v.clones.push_back({bad.owner, bad.handle, static_cast<int>(k)});
        expect_refused(run(spec, v, static_cast<int>(k)), a.name, "", bad.what);
      }
    }
  }
  EXPECT_EQ(live_snapshot(), before) << "a refused call changed the core";
}

}  // namespace velmorant::export_args
