/*
 * Tests a generated thread list that needs no store: a row count and a seed fix its content. Pages
 * are cut at the row count, repeat exactly for the same seed, and agree wherever they overlap. The
 * list stays at generation 0, so it keeps no observer, and it refuses requests for thread ids or
 * time positions. Specs that need stored mail get an error instead of a view.
 */
#include "velmorant/store/views/synthetic_view.hpp"

#include <gtest/gtest.h>

#include <limits>


namespace velmorant {
namespace {

constexpr std::int64_t kNewest = 1793923200000;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// A failed open is recorded here and returned as null, so a caller can stop with its own assertion
// before using the view.
std::unique_ptr<ViewSource> open(std::uint32_t rows, std::uint64_t seed) {
  auto view = views::open_synthetic(view_spec::Synthetic{rows, seed});
  EXPECT_TRUE(view);
  return view ? std::move(*view) : nullptr;
}

std::vector<std::int64_t> message_ids(const ViewPage& page) {
  std::vector<std::int64_t> out;
  for (const auto& r : page.rows) out.push_back(r.last_msg_id);
  return out;
}

TEST(SyntheticView, PagesAreCutAtTheRowCount) {
  struct Case {
    std::uint32_t rows, start, len;
    std::vector<std::int64_t> ids;  // newest message ids count down from the row total
  };
  // The row at position p carries message id rows - p: with 10 rows, positions 8 and 9 give 2 and
  // 1, however long the requested page is.
  const Case cases[] = {
      {10, 8, 5, {2, 1}},
      {10, 20, 5, {}},
      {10, 10, 1, {}},
      {10, 4, kMax, {6, 5, 4, 3, 2, 1}},
      {0, 0, 50, {}},
      // start + len would wrap: the sum saturates, so the last row still comes back.
      {kMax, kMax - 1, 5, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows from " << c.start << " len " << c.len);
    auto view = open(c.rows, 7);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->count(), c.rows);
    EXPECT_EQ(view->generation(), 0u);
    auto page = view->page(c.start, c.len);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->start, c.start);
    EXPECT_EQ(page->total, c.rows);
    EXPECT_EQ(page->generation, 0u);
    EXPECT_EQ(message_ids(*page), c.ids);
  }
}

TEST(SyntheticView, SameSeedSamePagesAndStoredThreadsAreRefused) {
  auto a = open(1000, 42), b = open(1000, 42), other = open(1000, 43);
  auto pa = a->page(100, 200), pb = b->page(100, 200), po = other->page(100, 200);
  ASSERT_TRUE(pa && pb && po);
  EXPECT_EQ(pa->rows, pb->rows);
  EXPECT_NE(pa->rows, po->rows);
  // A page inside another page holds the same rows.
  auto inner = a->page(150, 10);
  ASSERT_TRUE(inner);
  // Position 150 is offset 50 in the page that starts at 100, so its ten rows are offsets 50 to
  // 59.
  EXPECT_EQ(inner->rows, std::vector<ThreadRow>(pa->rows.begin() + 50, pa->rows.begin() + 60));

  EXPECT_EQ(a->thread_ids().error(), CoreError::invalid_argument("this view does not list its threads"));
  EXPECT_EQ(a->positions({kNewest}).error(), CoreError::invalid_argument("this view is not in time order"));

  struct Counter : ViewObserver {
    // Being called at all is the failure; nothing is counted.
    void changed(const ViewChange&) override { ADD_FAILURE() << "a synthetic list never changes"; }
  };
  auto observer = std::make_shared<Counter>();
  a->set_observer(observer);
  // The test's own pointer is the only owner left, which shows that the view kept no reference.
  EXPECT_EQ(observer.use_count(), 1);  // let go at once
}

TEST(SyntheticView, OnlyTheSyntheticSpecOpensWithoutAStore) {
  // One value for each kind of spec tried; all must give the same error, whatever ids they carry.
  const ViewSpec others[] = {view_spec::Inbox{1}, view_spec::Split{1, Triage::act}, view_spec::Splits{1, {}},
                             view_spec::Container{3}, view_spec::Label{1, 2}, view_spec::Search{1}};
  for (const auto& spec : others) {
    auto got = views::open_synthetic(spec);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CoreError::not_configured("store (no data directory)"));
  }
}

}  // namespace
}  // namespace velmorant
