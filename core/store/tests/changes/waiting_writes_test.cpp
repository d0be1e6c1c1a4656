/*
 * Checks that store calls which change lists return only after the live views have been told,
 * while failed calls and folder creation return without that wait. The fixture attaches a Recorder
 * to each view it opens, so a test can read what was delivered as soon as a call returns. Two
 * tests hold a thread on purpose: one parks the view thread inside a Gate's refresh, the other
 * parks the writer in a job and poisons the queue lock. In both, the calls under test run through
 * std::async, which leaves the test thread free to let go of what it holds.
 */
#include "velmorant/store/changes/waiting_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/view_recorder.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/views/view_source.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;
using mail_testing::Recorder;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'700'000'000'000;
// Only a guard against a hang; no test measures time.
constexpr auto kHang = std::chrono::seconds(60);

// A live view whose refresh holds the view thread until it is opened.
struct Gate : LiveView {
  // Guards both flags; moved signals a change to either of them.
  std::mutex lock;
  std::condition_variable moved;
  bool entered = false;
  // Neither flag is ever reset, so a released gate lets later refreshes straight through.
  bool open = false;
  void refresh(const ChangeSummary&) override {
    std::unique_lock guard(lock);
    // Must be set and signalled before the wait below, or wait_entered would never return. The
    // wait gives up the mutex while it sleeps, which lets release() take it.
    entered = true;
    moved.notify_all();
    moved.wait(guard, [&] { return open; });
  }
  // The predicate makes this return at once when the refresh began before the call.
  void wait_entered() {
    std::unique_lock guard(lock);
    moved.wait(guard, [&] { return entered; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    moved.notify_all();
  }
};

class WaitingWrites : public MailFixture {
 protected:
  std::int64_t add_thread(const std::string& remote_id, std::int64_t date,
                          std::vector<std::string> containers = {"INBOX"}) {
    return thread_of(insert(message(remote_id, date, "Subject " + remote_id, std::move(containers))).message_id);
  }
  // Waits for the views first, so that work left by earlier inserts is finished before the
  // recorder is attached. Returns null when opening fails, so callers assert on the pointer before
  // using it.
  std::unique_ptr<ViewSource> watch(const ViewSpec& spec, const std::shared_ptr<Recorder>& rec) {
    views::wait_for_views(db_.store());
    auto opened = views::open_mail_view(db_.store(), spec);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return nullptr;
    opened->source->set_observer(rec);
    return std::move(opened->source);
  }
  // Holds the view thread inside a refresh until the gate is released.
  std::shared_ptr<Gate> hold_view_thread() {
    // The gate must be registered before the insert, because it is the insert that triggers the
    // refresh. The thread goes to ARCHIVE, which keeps it out of the Inbox lists. The caller has
    // to release the gate, or the view thread stays blocked.
    auto gate = std::make_shared<Gate>();
    views::register_view(db_.store(), gate);
    add_thread("wake" + std::to_string(++wakes_), kT0 - 1000, {"ARCHIVE"});
    gate->wait_entered();
    return gate;
  }
  // Gives each wake-up message a remote id of its own: wake1, wake2 and so on.
  int wakes_ = 0;
};

TEST_F(WaitingWrites, ListChangesReachTheObserverBeforeTheCallReturns) {
  // The later date puts b at row 0 of the Inbox and a at row 1; the expected row numbers below
  // depend on this.
  const std::int64_t a = add_thread("a", kT0 + 1);
  const std::int64_t b = add_thread("b", kT0 + 2);
  const std::int64_t work = db_.add_label(account_, "server", "Work", "Work");
  auto inbox_rec = std::make_shared<Recorder>();
  auto inbox = watch(view_spec::Inbox{account_}, inbox_rec);
  auto label_rec = std::make_shared<Recorder>();
  auto label = watch(view_spec::Label{account_, work}, label_rec);
  ASSERT_TRUE(inbox && label);

  auto moved = store::move_threads(db_.store(), Destination{Destination::Role{ContainerRole::archive}}, {a}, inbox_,
                                   std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  // The three lists hold removed, inserted and updated rows. Archiving a removes row 1 and leaves
  // one row. The fourth value goes up by one with each change to the same view: 1 here, then 2 and
  // 3 below.
  EXPECT_EQ(inbox_rec->take(), (std::vector<ViewChange>{ViewChange{{1}, {}, {}, 1, 1, false}}));

  auto read = store::run_command(db_.store(), "toggleRead", inbox_, {b});
  ASSERT_TRUE(read) << read.error().message;
  // With a gone, b is the single row 0, and toggling read updates it in place.
  EXPECT_EQ(inbox_rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {0}, 2, 1, false}}));

  auto labelled = store::set_label(db_.store(), {b}, work, true);
  ASSERT_TRUE(labelled) << labelled.error().message;
  EXPECT_EQ(label_rec->take(), (std::vector<ViewChange>{ViewChange{{}, {0}, {}, 1, 1, false}}));
  // The Inbox row shows its labels: the same row, updated.
  EXPECT_EQ(inbox_rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {0}, 3, 1, false}}));

  ASSERT_TRUE(moved->undo_token);
  auto undone = store::undo(db_.store(), *moved->undo_token);
  ASSERT_TRUE(undone) << undone.error().message;
  // Undo brings a back below b, so it is inserted at row 1 again.
  const auto back = inbox_rec->take();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].inserted, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(inbox->count(), 2u);
}

TEST_F(WaitingWrites, ADraftMessageIsDiscardedFromItsConversation) {
  const std::int64_t root = insert(conversation_message("root", kT0)).message_id;
  const std::int64_t draft = insert(conversation_message("reply", kT0 + 1, {"DRAFTS"}, /*draft=*/true)).message_id;
  const std::int64_t thread = thread_of(root);
  ASSERT_EQ(thread_of(draft), thread);

  // An existing message that isn't a draft and a made-up id get the same error.
  for (std::int64_t not_a_draft : {root, std::int64_t{987654}}) {
    auto refused = store::discard_draft_message(db_.store(), thread, not_a_draft);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::invalid_argument("that message isn't a draft in this conversation"));
  }
  auto token = store::discard_draft_message(db_.store(), thread, draft);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_FALSE(token->empty());
  // The draft alone goes to Trash; the conversation's other message stays where it was.
  EXPECT_EQ(db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(root)),
            std::vector<std::string>{std::to_string(inbox_)});
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM message_container WHERE message_id = " + std::to_string(draft) +
                       " AND container_id = " + std::to_string(trash_)),
            1);
  // The returned token is the client_uuid of the one pending mutation that the discard queued.
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM pending_mutation WHERE client_uuid = '" + *token + "'"), 1);
  auto again = store::discard_draft_message(db_.store(), thread, draft);
  ASSERT_FALSE(again);  // now in Trash
}

TEST_F(WaitingWrites, FailuresAndFolderCreationDoNotWaitForTheViews) {
  AccountCapabilities caps;
  // Folder creation is expected to succeed below, so the account is first given the capability for
  // it.
  caps.create_folders = true;
  db_.exec("UPDATE account SET capabilities = '" + capabilities::write_capabilities(caps) + "'");
  views::wait_for_views(db_.store());
  auto gate = hold_view_thread();

  auto calls = std::async(std::launch::async, [&] {
    // The empty thread list makes this call fail with InvalidArgument.
    auto failed = store::move_threads(db_.store(), Destination{Destination::Role{ContainerRole::archive}}, {}, inbox_,
                                      std::nullopt);
    auto folder = store::create_folder(db_.store(), account_, "Projects");
    return std::make_pair(std::move(failed), std::move(folder));
  });
  // The outcome is stored and the gate released before anything is asserted. A failed ASSERT
  // leaves the test early, and the destructor of a std::async future blocks until its task ends,
  // so with the gate still closed the test could hang instead of failing.
  const bool returned = calls.wait_for(kHang) == std::future_status::ready;
  gate->release();
  ASSERT_TRUE(returned) << "a call waited for the held view thread";
  auto [failed, folder] = calls.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CoreError::Kind::InvalidArgument);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_GT(*folder, 0);
}

TEST_F(WaitingWrites, AJobDroppedUnrunFailsWithWriterStopped) {
  const std::int64_t a = add_thread("a", kT0);
  views::wait_for_views(db_.store());
  // Hold the writer with a job of its own, queue the move behind it, then stop the writer.
  std::promise<void> entered;
  std::promise<void> leave;
  // A shared future can be copied, so the job that captures it by value can be copied as well.
  auto leave_signal = leave.get_future().share();
  ASSERT_TRUE(writer::submit(*db_.store().writer.queue, false, [&, leave_signal](db::Connection&) {
    entered.set_value();
    leave_signal.wait();
  }));
  // Once this returns the writer is busy inside the job, so the move submitted next has to stay in
  // the queue.
  entered.get_future().wait();
  auto move = std::async(std::launch::async, [&] {
    return store::move_threads(db_.store(), Destination{Destination::Role{ContainerRole::archive}}, {a}, inbox_,
                               std::nullopt);
  });
  // Polls until the move's job shows up in the interactive queue. The check and the poisoning
  // happen under one hold of the lock, so the queue can't change between them.
  for (;;) {
    PoisonGuard guard(db_.store().writer.queue->lock);
    if (!db_.store().writer.queue->interactive.empty()) {
      db_.store().writer.queue->lock.poison();
      break;
    }
    // Unlocks before yielding, so that the thread submitting the move can get the lock.
    guard.unlock();
    std::this_thread::yield();
  }
  // The writer may go on only now that the lock is poisoned; released earlier, it could run the
  // move and the call would succeed.
  leave.set_value();
  ASSERT_EQ(move.wait_for(kHang), std::future_status::ready);
  auto got = move.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::store("writer stopped"));
}

}  // namespace
}  // namespace velmorant
