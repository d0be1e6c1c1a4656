#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/changes/outbox.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

TEST(CoreViews, AGeneratedListOpensWithoutAStore) {
  auto core = Core::create({""});
  const ViewSpec spec = view_spec::Synthetic{1'000, 7};
  auto view = core->open_view(spec);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ((*view)->count(), 1'000u);
  EXPECT_EQ((*view)->spec(), spec);
  // The store stays unopened (it could not be opened at all).
  EXPECT_EQ(core->store().error().kind, CoreError::Kind::NotConfigured);
}

TEST(CoreViews, PageLengthsAndPositionCountsAreHeldToTheirLimits) {
  auto core = Core::create({""});
  auto view = core->open_view(view_spec::Synthetic{1'000, 7});
  ASSERT_TRUE(view);
  const MailView& v = **view;
  struct Case {
    std::uint32_t len;
    const char* error;  // nullptr: reaches the source
  };
  for (const Case& c : {Case{0, "page length 0 is outside 1 to 500"}, Case{1, nullptr}, Case{500, nullptr},
                        Case{501, "page length 501 is outside 1 to 500"}}) {
    auto page = v.page(0, c.len);
    if (c.error) {
      ASSERT_FALSE(page) << c.len;
      EXPECT_EQ(page.error().kind, CoreError::Kind::InvalidArgument);
      EXPECT_EQ(page.error().message, c.error);
    } else {
      ASSERT_TRUE(page) << c.len;
      EXPECT_EQ(page->rows.size(), c.len);
    }
  }
  // 64 times reach the source, which answers for itself (generated rows have no time order).
  auto sixty_four = v.positions(std::vector<std::int64_t>(64, 0));
  ASSERT_FALSE(sixty_four);
  EXPECT_EQ(sixty_four.error().message, "this view is not in time order");
  auto sixty_five = v.positions(std::vector<std::int64_t>(65, 0));
  ASSERT_FALSE(sixty_five);
  EXPECT_EQ(sixty_five.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(sixty_five.error().message, "65 positions asked; at most 64");
}

class Counter final : public ViewObserver {
 public:
  void changed(const ViewChange&) override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

TEST_F(CoreFixture, AMailboxListKeepsItsSpecAndStopsReportingOnceItsObserverIsRemoved) {
  const auto account = seed_demo();
  const ViewSpec spec = view_spec::Splits{account, {Triage::read, Triage::act}};
  auto view = core_->open_view(spec);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ((*view)->spec(), spec);
  EXPECT_GT((*view)->count(), 0u);

  auto inbox = core_->open_view(view_spec::Inbox{account});
  ASSERT_TRUE(inbox);
  auto positions = (*inbox)->positions(std::vector<std::int64_t>(64, core_testing::kNow));
  ASSERT_TRUE(positions) << positions.error().message;
  EXPECT_EQ(positions->indices.size(), 64u);
  auto observer = std::make_shared<Counter>();
  (*inbox)->set_observer(observer);
  auto first = (*inbox)->page(0, 1);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->rows.empty());
  const auto thread = first->rows.front().thread_id;
  auto mark = [&](bool read) {
    auto token = core_->write([&](WriteTx& tx) { return outbox::change_threads(tx, {thread}, {ThreadChange::SetRead{read}}); });
    ASSERT_TRUE(token) << token.error().message;
    views::wait_for_views(store());
  };
  const bool was_read = (first->rows.front().flags & row_flags::kRead) != 0;
  mark(!was_read);
  EXPECT_EQ(observer->calls.load(), 1);
  (*inbox)->set_observer(nullptr);
  mark(was_read);
  EXPECT_EQ(observer->calls.load(), 1);

  auto missing = core_->open_view(view_spec::Container{987'654});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace velmorant
