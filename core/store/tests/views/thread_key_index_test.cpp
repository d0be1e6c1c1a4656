/*
 * Tests a map from thread id to key by running the same operations on it and on a standard map.
 * Random changes cover insertion, reassignment and removal, including removal of absent ids, and
 * then the table is emptied and used again. A second test covers lookups in an empty index,
 * reserved capacity and clearing.
 */
#include "velmorant/store/views/thread_key_index.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "support/random_choices.hpp"

namespace velmorant {
namespace {

using mail_testing::RandomChoices;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The ids passed must include every id ever inserted. Equal sizes plus a match on each of them
// then rule out stray entries in the index.
void expect_same(const ThreadKeyIndex& index, const std::unordered_map<std::int64_t, std::int64_t>& model,
                 const std::vector<std::int64_t>& ids) {
  ASSERT_EQ(index.size(), model.size());
  for (std::int64_t id : ids) {
    const auto found = model.find(id);
    const std::int64_t* key = index.find(id);
    ASSERT_EQ(key != nullptr, found != model.end()) << id;
    if (key) ASSERT_EQ(*key, found->second) << id;
  }
}

// Random inserts, reassignments and removals over ids that crowd into few slots (small tables,
// runs that wrap around the end) and the extreme ids, checked against a standard map each step.
TEST(ThreadKeyIndex, AgreesWithAStandardMapThroughRandomChanges) {
  std::vector<std::int64_t> ids = {kMin, kMin + 1, kMax, -1, 0, 1};
  for (std::int64_t i = 2; i < 300; ++i) ids.push_back(i * 7919);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    RandomChoices random(seed);
    ThreadKeyIndex index;
    std::unordered_map<std::int64_t, std::int64_t> model;
    for (int step = 0; step < 4000; ++step) {
      const std::int64_t id = random.pick(ids);
      if (random.chance(60)) {
        // The subtraction lets keys be negative as well as positive.
        const std::int64_t key = random.roll(1'000'000) - 500'000;
        index.insert_or_assign(id, key);
        model.insert_or_assign(id, key);
      } else {
        // The standard map returns a count of 0 or 1, so it is turned into a bool to match;
        // removing an absent id must give false on both sides.
        EXPECT_EQ(index.erase(id), model.erase(id) == 1) << id;
      }
      // Erase results are compared at once, but the full comparison walks all ids, so it runs only
      // on steps divisible by 97.
      if (step % 97 == 0) expect_same(index, model, ids);
    }
    expect_same(index, model, ids);
    // Emptied one by one, then reused.
    for (std::int64_t id : ids) {
      // Some ids are already gone by now, and erasing them again must do no harm.
      index.erase(id);
      model.erase(id);
    }
    expect_same(index, model, ids);
    EXPECT_TRUE(index.empty());
    // The smallest possible id must work as an ordinary entry even in a table that has just been
    // emptied.
    index.insert_or_assign(kMin, 4);
    EXPECT_EQ(index.at(kMin), 4);
  }
}

TEST(ThreadKeyIndex, ReservedTablesHoldTheirEntriesAndAtRefusesMissingIds) {
  ThreadKeyIndex index;
  EXPECT_EQ(index.find(5), nullptr);
  EXPECT_FALSE(index.erase(5));
  EXPECT_THROW((void)index.at(5), std::out_of_range);
  index.reserve(100'000);
  // Measured after reserving and before filling, so any later growth would show up as a different
  // figure.
  const std::size_t reserved = index.memory();
  // Storing -id makes each expected key computable: 77'777 must give -77'777.
  for (std::int64_t id = 1; id <= 100'000; ++id) index.insert_or_assign(id, -id);
  EXPECT_EQ(index.memory(), reserved);  // no growth past the reservation
  EXPECT_EQ(index.size(), 100'000u);
  EXPECT_EQ(index.at(77'777), -77'777);
  EXPECT_FALSE(index.contains(100'001));
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(1), nullptr);
}

}  // namespace
}  // namespace velmorant
