#include "velmorant/store/views/view_source.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "support/view_recorder.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::Recorder;
using mail_testing::message;

using ViewSourceTest = MailFixture;

TEST_F(ViewSourceTest, SearchSourceAnswersIdsInResultOrderAndRefusesPositions) {
  auto opened = views::open_search_view(db_.store(), account_, {12, 7, 30}, 2);
  EXPECT_EQ(opened.spec, ViewSpec(view_spec::Search{account_}));
  ASSERT_TRUE(opened.source && opened.view);
  const ViewSource& source = *opened.source;
  EXPECT_EQ(source.count(), 3u);
  EXPECT_EQ(source.generation(), 0u);
  EXPECT_EQ(source.thread_ids(), (Result<ThreadIds>(ThreadIds{{12, 7, 30}, 0})));

  auto positions = source.positions({1000});
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error(), CoreError::invalid_argument("this view is not in time order"));

  // The session installs through its own reference; the source shows the same view.
  auto rec = std::make_shared<Recorder>();
  opened.source->set_observer(rec);
  ASSERT_TRUE(views::install_search_results(*opened.view, {5, 9, 5}, 1));
  EXPECT_EQ(source.thread_ids(), (Result<ThreadIds>(ThreadIds{{5, 9, 5}, 1})));
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].generation, 1u);

  auto page = source.page(0, 10);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->generation, 1u);
  EXPECT_EQ(page->total, 3u);
  ASSERT_EQ(page->rows.size(), 3u);
  EXPECT_EQ(page->rows[2].thread_id, 5);
}

TEST_F(ViewSourceTest, TheSourceAloneKeepsTheViewAliveAndRefreshed) {
  const auto thread = thread_of(insert(message("m1", 1000, "Hello")).message_id);
  // The insert's own change report must reach the views before this view exists, or the view
  // would see it as a second change.
  views::wait_for_views(db_.store());
  auto opened = views::open_search_view(db_.store(), account_, {thread, 4242}, 2);
  std::weak_ptr<SearchView> weak = opened.view;
  opened.view.reset();
  ASSERT_FALSE(weak.expired());

  auto rec = std::make_shared<Recorder>();
  opened.source->set_observer(rec);
  change("UPDATE message SET is_read = 1", {thread});
  views::wait_for_views(db_.store());
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].updated, (std::vector<std::uint32_t>{0}));

  opened.source.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace velmorant
