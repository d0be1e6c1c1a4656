/*
 * Tests a view over a list of thread ids that a search hands over ready-made, with a boundary
 * between hits by words and hits by meaning. Two routes change the list: installing new results
 * replaces it and reports a reset, while a change summary edits it and reports the positions
 * concerned. Both raise the generation when something differs, and a recorder set as observer
 * captures the reports. The last test leaves the refresh to the view thread and waits for it.
 */
#include "velmorant/store/views/search_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/view_recorder.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::Recorder;
using mail_testing::MailFixture;

// Small offsets from this base keep thread dates distinct, so result order can be told apart from
// date order.
constexpr std::int64_t kT0 = 1'700'000'000'000;

class SearchViewTest : public MailFixture {
 protected:
  std::int64_t add_thread(const std::string& remote_id, std::int64_t date) {
    // The insert yields a message id, which still has to be mapped to the thread id that the views
    // list.
    return thread_of(insert(message(remote_id, date, "Subject " + remote_id)).message_id);
  }
  void delete_thread(std::int64_t thread) {
    const std::string t = std::to_string(thread);
    // Text and container rows are found through a subquery on message, so the message rows must go
    // last; deleted first, they would leave the other two statements nothing to match.
    change("DELETE FROM message_text WHERE id IN (SELECT id FROM message WHERE thread_id = " + t +
               "); DELETE FROM message_container WHERE message_id IN (SELECT id FROM message WHERE thread_id = " + t +
               "); DELETE FROM message WHERE thread_id = " + t,
           {thread});
  }
};

TEST_F(SearchViewTest, OpensWithTheOutcomeAndInstallsOnlyDifferentResults) {
  auto empty = views::register_search_view(db_.store(), account_, {}, 0);
  EXPECT_EQ(empty->count(), 0u);
  EXPECT_EQ(empty->generation(), 0u);
  EXPECT_EQ(views::view_size(*empty), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  // Without an observer installs are silent.
  ASSERT_TRUE(views::install_search_results(*empty, {1, 2}, 1));
  EXPECT_EQ(empty->generation(), 1u);

  auto view = views::register_search_view(db_.store(), account_, {12, 7, 30}, 2);
  // The pair is list length, then boundary: three hits, of which the first two lie before the
  // boundary.
  EXPECT_EQ(views::view_size(*view), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);

  // Id 5 is listed twice and both copies count, hence the total of 3 in the reported change.
  ASSERT_TRUE(views::install_search_results(*view, {5, 9, 5}, 1));
  ASSERT_TRUE(views::install_search_results(*view, {5, 9, 5}, 1));  // the same again: nothing
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0], (ViewChange{{}, {}, {}, 1, 3, true}));
  ASSERT_TRUE(views::install_search_results(*view, {5, 9, 5}, 2));  // another total: a new list
  ASSERT_EQ(rec->seen.size(), 2u);
  EXPECT_EQ(rec->seen[1].generation, 2u);
  EXPECT_TRUE(rec->seen[1].reset);
  EXPECT_EQ(view->generation(), 2u);

  // Removing the observer stops the reports, not the installs: the recorder stays at two entries
  // while the generation moves on to 3.
  view->set_observer(nullptr);
  ASSERT_TRUE(views::install_search_results(*view, {}, 0));
  EXPECT_EQ(rec->seen.size(), 2u);
  EXPECT_EQ(view->generation(), 3u);
}

TEST_F(SearchViewTest, PagesReadRowsInResultOrderWithPlaceholders) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1);
  const std::int64_t c = add_thread("c", kT0 + 2);
  // The order b, 999, a, c follows no date order, so a page sorted by date would fail. No thread
  // was added under id 999.
  auto view = views::register_search_view(db_.store(), account_, {b, 999, a, c}, 4);
  auto page = view->page(0, 3);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->total, 4u);
  EXPECT_EQ(page->generation, 0u);
  ASSERT_EQ(page->rows.size(), 3u);
  EXPECT_EQ(page->rows[0].subject, "Subject b");
  // A hit without a stored thread keeps its slot, so the rows after it still line up with the
  // result list.
  EXPECT_EQ(page->rows[1].thread_id, 999);
  EXPECT_EQ(page->rows[1].account_id, account_);
  EXPECT_EQ(page->rows[1].split, Triage::unsure);
  EXPECT_EQ(page->rows[1].subject, "");
  EXPECT_EQ(page->rows[2].thread_id, a);

  // In 32 bits, 3 + 0xFFFFFFFF wraps to 2, so the end must be capped at the count of 4 for the
  // last row to come back.
  auto tail = view->page(3, 0xFFFFFFFFu);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->rows.size(), 1u);
  EXPECT_EQ(tail->rows[0].thread_id, c);
  auto past = view->page(10, 5);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->rows.empty());
  // A start past the end is echoed as requested, not clamped to the count.
  EXPECT_EQ(past->start, 10u);
}

TEST_F(SearchViewTest, CommittedChangesDropDeletedThreadsAndReportTouchedOnes) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1);
  const std::int64_t c = add_thread("c", kT0 + 2);
  const std::int64_t d = add_thread("d", kT0 + 3);
  const std::int64_t outside = add_thread("e", kT0 + 4);
  // b, a and d matched by words, c by meaning. Not registered: only this test refreshes it.
  auto view = std::make_shared<SearchView>(db_.store().readers, account_, views::Snapshot(0, {b, a, d, c}, 3));
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);

  ChangeSummary untouched;
  untouched.threads = {outside};
  auto none = view->refresh_list(untouched);
  // The outer result says the refresh succeeded; the empty inner value says no listed thread was
  // touched, so the generation stays put.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(view->generation(), 0u);

  // Deleting a thread before the boundary moves the boundary down; a changed thread is updated.
  delete_thread(a);
  ChangeSummary changes;
  changes.threads = {a, d, outside};
  auto got = view->refresh_list(changes);
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().message);
  // Removed positions refer to the old list b, a, d, c, where a sat at 1. Updated positions refer
  // to the new list b, d, c, where d has moved up to 1. The outside thread is named in the summary
  // but not listed, so it adds nothing.
  EXPECT_EQ(**got, (ViewChange{{1}, {}, {1}, 1, 3, false}));
  EXPECT_EQ(rec->seen, std::vector<ViewChange>{**got});
  EXPECT_EQ(views::view_size(*view), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));

  // Deleting one at or after the boundary leaves it alone.
  delete_thread(c);
  changes.threads = {c};
  got = view->refresh_list(changes);
  ASSERT_TRUE(got && *got);
  // In b, d, c the deleted thread sits at 2, equal to the boundary, so only the length drops, from
  // 3 to 2.
  EXPECT_EQ(**got, (ViewChange{{2}, {}, {}, 2, 2, false}));
  EXPECT_EQ(views::view_size(*view), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  auto page = view->page(0, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].thread_id, b);
  EXPECT_EQ(page->rows[1].thread_id, d);
}

TEST_F(SearchViewTest, TheViewThreadRefreshesARegisteredView) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1);
  // Otherwise reports of the two inserts could still reach the newly registered view and add a
  // second entry to the recorder.
  views::wait_for_views(db_.store());  // the inserts are behind us
  auto view = views::register_search_view(db_.store(), account_, {a, b}, 2);
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);
  delete_thread(a);
  // The refresh runs on another thread, so the recorder is read only after that thread has caught
  // up.
  views::wait_for_views(db_.store());
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].removed, std::vector<std::uint32_t>{0});
  EXPECT_EQ(view->count(), 1u);
}

}  // namespace
}  // namespace velmorant
