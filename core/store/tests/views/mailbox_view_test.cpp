#include "velmorant/store/views/mailbox_view.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/view_recorder.hpp"
#include "support/random_choices.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/store/views/view_source.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::Recorder;
using mail_testing::ids_of;
using mail_testing::message;
using mail_testing::RandomChoices;

constexpr std::int64_t kT0 = 1'700'000'000'000;

std::string s(std::int64_t v) { return std::to_string(v); }


class MailboxViewTest : public MailFixture {
 protected:
  std::int64_t add_thread(const std::string& remote_id, std::int64_t date,
                          std::vector<std::string> containers = {"INBOX"}, std::vector<std::string> labels = {}) {
    RemoteMessage m = message(remote_id, date, "Subject " + remote_id, std::move(containers));
    m.labels = std::move(labels);
    return thread_of(insert(m).message_id);
  }
  void set_date(std::int64_t thread, std::int64_t date) {
    change("UPDATE message SET date = " + s(date) + " WHERE thread_id = " + s(thread), {thread});
  }
  void move_to(std::int64_t thread, std::int64_t from, std::int64_t to) {
    change("UPDATE message_container SET container_id = " + s(to) + " WHERE container_id = " + s(from) +
               " AND message_id IN (SELECT id FROM message WHERE thread_id = " + s(thread) + ")",
           {thread});
  }
  void decide(std::int64_t thread, const std::string& split) {
    change("INSERT OR REPLACE INTO triage(message_id, label, confidence, source, model_ver, decided_at)"
           " SELECT last_msg_id, '" + split + "', 1.0, 'user', 'user', 0 FROM thread WHERE id = " + s(thread),
           {thread});
  }
  void settle() { views::wait_for_views(db_.store()); }

  std::unique_ptr<ViewSource> open(const ViewSpec& spec) {
    auto opened = views::open_mail_view(db_.store(), spec);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return nullptr;
    EXPECT_EQ(opened->spec, spec);
    return std::move(opened->source);
  }
  std::vector<std::int64_t> ids(const ViewSource& source) {
    auto got = source.thread_ids();
    EXPECT_TRUE(got) << got.error().message;
    return got ? got->ids : std::vector<std::int64_t>{};
  }
};

TEST_F(MailboxViewTest, OpeningRefusesWhatItCannotShow) {
  const std::int64_t other = db_.add_account("other@example.com", true);
  const std::int64_t foreign_label = db_.add_label(other, "server", "F", "F");
  struct Case {
    const char* name;
    ViewSpec spec;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {"no splits", view_spec::Splits{account_, {}},
       CoreError::invalid_argument("a splits view needs at least one split")},
      {"label of another account", view_spec::Label{account_, foreign_label}, CoreError::not_found()},
      {"missing label", view_spec::Label{account_, 987654}, CoreError::not_found()},
      {"missing container", view_spec::Container{987654}, CoreError::not_found()},
      {"search", view_spec::Search{account_}, CoreError::invalid_argument("search results are opened by a search")},
  };
  for (const Case& c : cases) {
    auto opened = views::open_mail_view(db_.store(), c.spec);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  auto synthetic = open(view_spec::Synthetic{7, 3});
  ASSERT_TRUE(synthetic);
  EXPECT_EQ(synthetic->count(), 7u);
}

TEST_F(MailboxViewTest, LoadsInListOrderAndAnswersPagesAndPositions) {
  const std::int64_t a = add_thread("a", kT0 + 10);
  const std::int64_t b = add_thread("b", kT0 + 20);
  const std::int64_t c = add_thread("c", kT0 + 20);
  const std::int64_t d = add_thread("d", kT0);
  add_thread("elsewhere", kT0 + 50, {"ARCHIVE"});
  // The inserts' change reports must reach the views before this view exists, or the view would
  // apply them as a first change.
  settle();
  auto view = open(view_spec::Container{inbox_});
  ASSERT_TRUE(view);
  // Equal times: the higher thread id first.
  const std::vector<std::int64_t> order = {std::max(b, c), std::min(b, c), a, d};
  EXPECT_EQ(ids(*view), order);
  EXPECT_EQ(view->count(), 4u);
  EXPECT_EQ(view->generation(), 0u);
  auto inbox = open(view_spec::Inbox{account_});
  ASSERT_TRUE(inbox);
  EXPECT_EQ(ids(*inbox), order);

  struct PageCase {
    std::uint32_t start, len;
    std::vector<std::int64_t> rows;
  };
  for (const PageCase& p : std::vector<PageCase>{{1, 2, {order[1], order[2]}},
                                                 {2, std::numeric_limits<std::uint32_t>::max(), {a, d}},
                                                 {10, 5, {}},
                                                 {0, 0, {}}}) {
    auto page = view->page(p.start, p.len);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(ids_of(page->rows), p.rows) << p.start << "+" << p.len;
    EXPECT_EQ(page->start, p.start);
    EXPECT_EQ(page->total, 4u);
    EXPECT_EQ(page->generation, 0u);
  }
  auto first = view->page(2, 1);
  ASSERT_TRUE(first && first->rows.size() == 1);
  EXPECT_EQ(first->rows[0].subject, "Subject a");
  EXPECT_EQ(first->rows[0].last_msg_at, kT0 + 10);

  // Newer than all: 0; older than all: the count; equal: after the last row of that time.
  auto places = view->positions({kT0 + 30, kT0 - 1, kT0 + 20, kT0 + 10, kT0 + 15});
  ASSERT_TRUE(places) << places.error().message;
  EXPECT_EQ(*places, (Positions{0, {0, 4, 2, 3, 2}}));
}

TEST_F(MailboxViewTest, RefreshReportsMovesRowsInsertionsAndRemovals) {
  const std::int64_t a = add_thread("a", kT0 + 10);
  const std::int64_t b = add_thread("b", kT0 + 20);
  const std::int64_t c = add_thread("c", kT0 + 30);
  settle();
  auto view = open(view_spec::Container{inbox_});
  ASSERT_TRUE(view);
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);
  ASSERT_EQ(ids(*view), (std::vector<std::int64_t>{c, b, a}));

  struct Step {
    const char* name;
    std::function<void()> write;
    std::vector<ViewChange> expected;
    std::vector<std::int64_t> ids_after;
  };
  std::int64_t n = 0;
  const std::vector<Step> steps = {
      // A moved row is removed at its old place and inserted at its new one, never updated.
      {"newer", [&] { set_date(a, kT0 + 40); }, {ViewChange{{2}, {0}, {}, 1, 3, false}}, {a, c, b}},
      {"older", [&] { set_date(a, kT0 + 25); }, {ViewChange{{0}, {1}, {}, 2, 3, false}}, {c, a, b}},
      // Same time, other content: updated only.
      {"flag", [&] { change("UPDATE message SET flag_state = 1 WHERE thread_id = " + s(b), {b}); },
       {ViewChange{{}, {}, {2}, 3, 3, false}}, {c, a, b}},
      {"read", [&] { change("UPDATE message SET is_read = 1 WHERE thread_id = " + s(c), {c}); },
       {ViewChange{{}, {}, {0}, 4, 3, false}}, {c, a, b}},
      // A thread that is not in the list and does not enter it: nothing, and no new generation.
      {"elsewhere", [&] { add_thread("z", kT0 + 99, {"ARCHIVE"}); }, {}, {c, a, b}},
      {"leaves", [&] { move_to(b, inbox_, archive_); }, {ViewChange{{2}, {}, {}, 5, 2, false}}, {c, a}},
      {"arrives", [&] { n = add_thread("n", kT0 + 27); }, {ViewChange{{}, {1}, {}, 6, 3, false}}, {}},
  };
  for (const Step& step : steps) {
    step.write();
    settle();
    EXPECT_EQ(rec->take(), step.expected) << step.name;
    if (!step.ids_after.empty()) {
      EXPECT_EQ(ids(*view), step.ids_after) << step.name;
    }
  }
  EXPECT_EQ(ids(*view), (std::vector<std::int64_t>{c, n, a}));
  EXPECT_EQ(view->generation(), 6u);
}

TEST_F(MailboxViewTest, MoreThanAThousandChangedThreadsReloadTheKeys) {
  const std::int64_t a = add_thread("a", kT0 + 10);
  const std::int64_t b = add_thread("b", kT0 + 20);
  settle();
  // Unregistered and not loaded, so only the changes given here reach it.
  auto fresh = [&] { return std::make_shared<MailboxView>(db_.store().readers, account_, inbox_, ListScope::Container, 0); };
  auto changes_naming = [&](std::size_t count) {
    ChangeSummary changes;
    changes.containers = {inbox_};
    changes.threads = {a, b};
    for (std::int64_t filler = 1'000'000; changes.threads.size() < count; ++filler) changes.threads.insert(filler);
    return changes;
  };
  auto diffed = fresh();
  auto at_limit = diffed->refresh_list(changes_naming(1000));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(*at_limit, (ViewChange{{}, {0, 1}, {}, 1, 2, false}));

  auto reloaded = fresh();
  auto over = reloaded->refresh_list(changes_naming(1001));
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(*over, (ViewChange{{}, {}, {}, 1, 2, true}));
  EXPECT_EQ(reloaded->thread_ids(), (Result<ThreadIds>(ThreadIds{{b, a}, 1})));
}

TEST_F(MailboxViewTest, AViewWhoseContainerGoesResetsOnceAndStaysSilent) {
  const std::int64_t folder = db_.add_container(account_, "Projects");
  add_thread("p", kT0, {"Projects"});
  settle();
  auto view = open(view_spec::Container{folder});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->count(), 1u);
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);

  auto removed = db_.write([&](WriteTx& tx) { return folders::remove_local_folder(tx, folder); });
  ASSERT_TRUE(removed) << removed.error().message;
  settle();
  EXPECT_EQ(rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {}, 1, 0, true}}));

  add_thread("later", kT0 + 5);
  settle();
  EXPECT_TRUE(rec->take().empty());
  EXPECT_EQ(view->generation(), 1u);
  auto page = view->page(0, 10);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
}

TEST_F(MailboxViewTest, AnInboxViewOpenedBeforeTheInboxExistsLoadsOnceItDoes) {
  const std::int64_t other = db_.add_account("other@example.com", true);
  auto view = open(view_spec::Split{other, Triage::unsure});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->count(), 0u);
  auto empty = view->page(0, 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  auto rec = std::make_shared<Recorder>();
  view->set_observer(rec);

  // A change of any kind, while the account still has no Inbox: nothing.
  add_thread("mine", kT0);
  settle();
  EXPECT_TRUE(rec->take().empty());

  db_.add_container(other, "INBOX", "inbox");
  auto inserted = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
    std::set<std::int64_t> touched;
    auto r = threading::insert_message(tx, other, true, ThreadHint::HintOnly, message("o1", kT0 + 1), touched);
    if (!r) return std::unexpected(r.error());
    for (std::int64_t t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
    }
    return r->message_id;
  });
  ASSERT_TRUE(inserted) << inserted.error().message;
  settle();
  EXPECT_EQ(rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {}, 1, 1, true}}));
  EXPECT_EQ(ids(*view), (std::vector<std::int64_t>{thread_of(*inserted)}));
  auto page = view->page(0, 10);
  ASSERT_TRUE(page && page->rows.size() == 1);
  EXPECT_EQ(page->rows[0].account_id, other);
}

// An observer that reads its view from inside the notification.
struct PagingObserver : ViewObserver {
  ViewSource* source = nullptr;
  std::vector<std::uint32_t> totals;
  void changed(const ViewChange& change) override {
    auto page = source->page(0, 10);
    totals.push_back(page ? static_cast<std::uint32_t>(page->rows.size()) : 999);
  }
};

TEST_F(MailboxViewTest, ObserversMayReadTheViewAndCanBeRemoved) {
  add_thread("a", kT0);
  settle();
  auto view = open(view_spec::Inbox{account_});
  ASSERT_TRUE(view);
  auto paging = std::make_shared<PagingObserver>();
  paging->source = view.get();
  view->set_observer(paging);
  add_thread("b", kT0 + 1);
  settle();
  EXPECT_EQ(paging->totals, (std::vector<std::uint32_t>{2}));

  view->set_observer(nullptr);
  add_thread("c", kT0 + 2);
  settle();
  EXPECT_EQ(paging->totals.size(), 1u);
  EXPECT_EQ(view->generation(), 2u);  // the change still counts
  EXPECT_EQ(view->count(), 3u);
}

// Applies one published change to the list before it; inserted rows take their ids from `now`.
std::vector<std::int64_t> apply(std::vector<std::int64_t> before, const ViewChange& change,
                                const std::vector<std::int64_t>& now) {
  if (change.reset) return now;
  for (auto p = change.removed.rbegin(); p != change.removed.rend(); ++p) {
    if (*p >= before.size()) return {-1};
    before.erase(before.begin() + *p);
  }
  for (std::uint32_t p : change.inserted) {
    if (p > before.size() || p >= now.size()) return {-2};
    before.insert(before.begin() + p, now[p]);
  }
  return before;
}

TEST_F(MailboxViewTest, PublishedChangesReplayToTheListAfterRandomWrites) {
  const std::int64_t work = db_.add_label(account_, "server", "Work", "Work");
  RandomChoices random(20261216);
  std::vector<std::int64_t> threads;
  for (int i = 0; i < 12; ++i) threads.push_back(add_thread("seed" + s(i), kT0 + random.roll(20) * 1000));
  settle();

  struct Watched {
    const char* name;
    std::unique_ptr<ViewSource> source;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::vector<std::int64_t> list;
    std::uint64_t generation = 0;
    ListScope scope;
    std::int64_t list_id;
    SplitSet splits;
    std::uint64_t fewest_changes = 10;  // so that the run shows the view changing
  };
  std::vector<Watched> watched;
  watched.push_back({"inbox", open(view_spec::Inbox{account_}), {}, {}, 0, ListScope::Container, inbox_, 0});
  watched.push_back({"splits", open(view_spec::Splits{account_, {Triage::act, Triage::unsure}}), {}, {}, 0,
                     ListScope::Splits, inbox_, 1 | 16});
  watched.push_back({"label", open(view_spec::Label{account_, work}), {}, {}, 0, ListScope::Label, work, 0});
  watched.push_back({"split", open(view_spec::Split{account_, Triage::decide}), {}, {}, 0, ListScope::Splits,
                     inbox_, 2, 3});
  watched.push_back({"archive", open(view_spec::Container{archive_}), {}, {}, 0, ListScope::Container, archive_, 0});
  // Opened with its first three keys only: the rest come from the view thread.
  auto in_parts = MailboxView::open(db_.store(), account_, inbox_, ListScope::Container, 0, 3);
  ASSERT_TRUE(in_parts) << in_parts.error().message;
  watched.push_back({"inbox in parts", std::make_unique<MailboxViewSource>(*in_parts), {}, {}, 0,
                     ListScope::Container, inbox_, 0});
  for (Watched& w : watched) {
    ASSERT_TRUE(w.source) << w.name;
    w.rec = std::make_shared<Recorder>();
    w.source->set_observer(w.rec);
    w.list = ids(*w.source);
  }
  const std::vector<std::string> splits = {"act", "decide", "read", "unsure"};

  for (int step = 0; step < 150; ++step) {
    const std::int64_t t = threads[static_cast<std::size_t>(random.roll(static_cast<int>(threads.size())))];
    const std::string msgs = "(SELECT id FROM message WHERE thread_id = " + s(t) + ")";
    switch (random.roll(8)) {
      case 0:
        threads.push_back(add_thread("new" + s(step), kT0 + random.roll(20) * 1000,
                                     {random.chance(70) ? "INBOX" : "ARCHIVE"},
                                     random.chance(30) ? std::vector<std::string>{"Work"} : std::vector<std::string>{}));
        break;
      case 1: set_date(t, kT0 + random.roll(20) * 1000); break;
      case 2: move_to(t, inbox_, archive_); break;
      case 3: move_to(t, archive_, inbox_); break;
      case 4: change("UPDATE message SET is_read = 1 - is_read WHERE thread_id = " + s(t), {t}); break;
      case 5: decide(t, random.pick(splits)); break;
      case 6:
        if (random.chance(50)) {
          change("INSERT OR IGNORE INTO message_label(message_id, label_id) SELECT id, " + s(work) +
                     " FROM message WHERE thread_id = " + s(t), {t});
        } else {
          change("DELETE FROM message_label WHERE label_id = " + s(work) + " AND message_id IN " + msgs, {t});
        }
        break;
      default:
        change("DELETE FROM message_label WHERE message_id IN " + msgs + "; DELETE FROM triage WHERE message_id IN " +
                   msgs + "; DELETE FROM message_text WHERE id IN " + msgs +
                   "; DELETE FROM message_container WHERE message_id IN " + msgs + "; DELETE FROM message WHERE id IN " +
                   msgs, {t});
        break;
    }
    settle();
    for (Watched& w : watched) {
      const std::vector<std::int64_t> now = ids(*w.source);
      auto truth = read::list_page_keys(*db_.store().readers, w.list_id, w.scope, w.splits);
      ASSERT_TRUE(truth);
      std::vector<std::int64_t> truth_ids;
      for (const ListKey& k : *truth) truth_ids.push_back(k.thread_id);
      ASSERT_EQ(now, truth_ids) << w.name << " step " << step;
      EXPECT_EQ(w.source->count(), now.size()) << w.name << " step " << step;
      const std::vector<ViewChange> changes = w.rec->take();
      ASSERT_LE(changes.size(), 1u) << w.name << " step " << step;
      for (const ViewChange& change : changes) {
        ASSERT_EQ(change.generation, w.generation + 1) << w.name << " step " << step;
        w.generation = change.generation;
        EXPECT_EQ(change.total, now.size()) << w.name << " step " << step;
        for (std::uint32_t p : change.updated) EXPECT_LT(p, now.size());
        EXPECT_TRUE(std::is_sorted(change.updated.begin(), change.updated.end()));
        w.list = apply(w.list, change, now);
      }
      ASSERT_EQ(w.list, now) << w.name << " step " << step;
      EXPECT_EQ(w.source->generation(), w.generation) << w.name;
    }
  }
  for (const Watched& w : watched) EXPECT_GT(w.generation, w.fewest_changes) << w.name;
}

// A registered view whose refresh, once armed, holds the view thread until released, so that
// changes and loads queue up behind it.
class Gate final : public LiveView {
 public:
  void refresh(const ChangeSummary&) override {
    std::unique_lock lock(m_);
    if (!armed_) return;
    armed_ = false;
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void arm() {
    std::lock_guard lock(m_);
    armed_ = true;
    entered_ = false;
    open_ = false;
  }
  void wait_entered() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false, open_ = false;
};

class MailboxFirstKeysTest : public MailboxViewTest {
 protected:
  MailboxFirstKeysTest() { views::register_view(db_.store(), gate_); }
  ~MailboxFirstKeysTest() override { gate_->release(); }

  // Holds the view thread in the gate: a commit elsewhere, then wait until the gate has it.
  void hold_view_thread() {
    gate_->arm();
    add_thread("held" + s(++held_), kT0 - 1000, {"ARCHIVE"});
    gate_->wait_entered();
  }
  std::shared_ptr<MailboxView> open_in_parts(std::int64_t container, std::uint32_t first_keys) {
    auto view = MailboxView::open(db_.store(), account_, container, ListScope::Container, 0, first_keys);
    EXPECT_TRUE(view) << view.error().message;
    return view ? *view : nullptr;
  }
  struct Held {
    std::shared_ptr<MailboxView> view;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  };
  // Once the views have caught up: the view thread held, then the view opened on its first keys
  // with a recorder as its observer.
  Held open_held(std::int64_t container, std::uint32_t first_keys) {
    settle();
    hold_view_thread();
    Held held{open_in_parts(container, first_keys)};
    if (held.view) held.view->set_observer(held.rec);
    return held;
  }
  // Lets the view thread go and waits until it has read the rests queued so far: its tasks run
  // in turn, so one queued now runs after them.
  void release_and_wait_for_rests() {
    gate_->release();
    settle();
    auto done = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(views::run_on_view_thread(*db_.store().views, [done] { done->set_value(); }));
    done->get_future().wait();
  }
  // `n` threads in a new folder, the newest first.
  std::vector<std::int64_t> folder_with(const std::string& name, int n, std::int64_t& folder) {
    folder = db_.add_container(account_, name);
    std::vector<std::int64_t> newest_first;
    for (int i = 0; i < n; ++i) newest_first.insert(newest_first.begin(), add_thread(name + s(i), kT0 + i, {name}));
    return newest_first;
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  int held_ = 0;
};

TEST_F(MailboxFirstKeysTest, ListsNoLongerThanTheFirstKeysAreReadWholeAtOpening) {
  struct Case {
    int threads;
    std::uint32_t first_keys;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 5}, {4, 0}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, first keys " << c.first_keys);
    std::int64_t folder = 0;
    const auto order = folder_with("Short" + s(made++), c.threads, folder);
    settle();
    auto view = open_in_parts(folder, c.first_keys);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->fully_loaded());
    EXPECT_EQ(view->count(), order.size());
    auto page = view->page(0, 10);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(ids_of(page->rows), order);
    EXPECT_EQ(page->total, order.size());
    EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{order, 0})));
  }
}

// A list longer than the first page a list's model reads (100 rows) is opened on the keys of that
// page, however long it is: its first page is served from them and the rest comes from the view
// thread, not from the opening's caller.
TEST_F(MailboxFirstKeysTest, TheOpeningReadsTheFirstPagesKeysOfALongList) {
  std::int64_t folder = 0;
  const auto order = folder_with("Page", 200, folder);
  auto [view, rec] = open_held(folder, MailboxView::kFirstKeys);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->fully_loaded());
  EXPECT_EQ(view->count(), order.size());
  auto first = view->page(0, 100);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(ids_of(first->rows), std::vector<std::int64_t>(order.begin(), order.begin() + 100));
  EXPECT_FALSE(view->fully_loaded());

  ASSERT_NO_FATAL_FAILURE(release_and_wait_for_rests());
  EXPECT_TRUE(view->fully_loaded());
  EXPECT_TRUE(rec->take().empty());
  EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{order, 0})));
}

TEST_F(MailboxFirstKeysTest, ReadsPastTheFirstKeysLoadTheRestWhenTheViewThreadHasNot) {
  std::int64_t folder = 0;
  const auto order = folder_with("Long", 6, folder);  // times kT0 + 5 down to kT0
  auto [view, rec] = open_held(folder, 2);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->fully_loaded());
  EXPECT_EQ(view->count(), 6u);
  EXPECT_EQ(view->generation(), 0u);

  // Within the first keys (two, and the one read to learn there are more): no loading.
  auto first = view->page(0, 3);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(ids_of(first->rows), (std::vector<std::int64_t>{order[0], order[1], order[2]}));
  EXPECT_EQ(first->total, 6u);
  auto beyond_all = view->page(40, 5);
  ASSERT_TRUE(beyond_all);
  EXPECT_TRUE(beyond_all->rows.empty());
  EXPECT_EQ(beyond_all->total, 6u);
  auto newer = view->positions({kT0 + 9, kT0 + 4});
  ASSERT_TRUE(newer) << newer.error().message;
  EXPECT_EQ(*newer, (Positions{0, {0, 2}}));
  EXPECT_FALSE(view->fully_loaded());

  // Past them: the rest is read here, while the view thread is still held.
  auto later = view->page(2, 3);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(view->fully_loaded());
  EXPECT_EQ(ids_of(later->rows), (std::vector<std::int64_t>{order[2], order[3], order[4]}));
  EXPECT_EQ(later->total, 6u);
  EXPECT_EQ(later->generation, 0u);
  auto older = view->positions({kT0 + 1, kT0 - 5});
  ASSERT_TRUE(older);
  EXPECT_EQ(*older, (Positions{0, {5, 6}}));

  gate_->release();
  settle();
  EXPECT_TRUE(rec->take().empty());
  EXPECT_EQ(view->generation(), 0u);
}

// Commits land after the opening read its first keys and before the rest is read: the rest still
// comes from the opening's state, and each commit then reaches the observer exactly once, as the
// same change a view loaded whole would publish.
TEST_F(MailboxFirstKeysTest, CommitsBeforeTheRestIsReadAreAppliedOnceToTheOpeningsList) {
  for (const bool read_here : {true, false}) {
    SCOPED_TRACE(read_here ? "rest read by a page" : "rest read by the view thread");
    std::int64_t folder = 0;
    const std::string name = read_here ? "Here" : "There";
    const auto t = folder_with(name, 6, folder);  // t[0] newest (kT0 + 5) .. t[5] oldest (kT0)
    auto [view, rec] = open_held(folder, 2);
    ASSERT_TRUE(view);

    set_date(t[5], kT0 + 10);                                       // the oldest moves to the top
    move_to(t[4], folder, archive_);                                // one past the first keys leaves
    const std::int64_t n = add_thread(name + "new", kT0 + 4, {name});  // ties with t[1], a newer id
    if (read_here) {
      EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{t, 0})));
    }
    gate_->release();
    settle();

    const std::vector<ViewChange> expected = {
        ViewChange{{5}, {0}, {}, 1, 6, false},
        ViewChange{{5}, {}, {}, 2, 5, false},
        ViewChange{{}, {2}, {}, 3, 6, false},
    };
    EXPECT_EQ(rec->take(), expected);
    EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{{t[5], t[0], n, t[1], t[2], t[3]}, 3})));
  }
}

// Views opened one after another (the window's inbox and its splits) while the connections for
// held reads are all taken by those before them, still reading their rest: the opening opens no
// connection of its own but reads its first keys on a pool reader, and the rest, read apart, is
// told as nothing when it agrees with what was shown and as one reset when a commit came between.
TEST_F(MailboxFirstKeysTest, AnOpeningWithNoIdleConnectionOpensNoneAndChecksTheRestAgainstItsFirstKeys) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "the oldest moves to the top before the rest is read" : "nothing changes");
    std::int64_t folder = 0;
    const auto t = folder_with(moved ? "Moved" : "Still", 6, folder);  // t[0] newest .. t[5] oldest
    settle();
    auto readers = db_.store().readers;
    std::vector<read::HeldRead> taken;
    while (!readers->spares->conns.empty()) {
      auto held = read::HeldRead::begin(readers);
      ASSERT_TRUE(held) << held.error().message;
      taken.push_back(std::move(*held));
    }
    const std::uint64_t before = read::HeldRead::connections_opened();

    auto [view, rec] = open_held(folder, 2);
    ASSERT_TRUE(view);
    EXPECT_EQ(read::HeldRead::connections_opened(), before);
    EXPECT_FALSE(view->fully_loaded());
    EXPECT_EQ(view->count(), 6u);
    auto first = view->page(0, 3);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(ids_of(first->rows), (std::vector<std::int64_t>{t[0], t[1], t[2]}));

    if (moved) set_date(t[5], kT0 + 10);
    ASSERT_NO_FATAL_FAILURE(release_and_wait_for_rests());
    EXPECT_TRUE(view->fully_loaded());
    if (moved) {
      // The whole list again (the row that moved told as updated by the commit's own refresh).
      EXPECT_EQ(rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {}, 1, 6, true}, ViewChange{{}, {}, {0}, 2, 6, false}}));
      EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{{t[5], t[0], t[1], t[2], t[3], t[4]}, 2})));
    } else {
      EXPECT_TRUE(rec->take().empty());
      EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{t, 0})));
    }
  }
}

TEST_F(MailboxFirstKeysTest, AKeptLengthThatIsWrongIsCorrectedByAReset) {
  std::int64_t folder = 0;
  const auto order = folder_with("Miscounted", 5, folder);
  change("UPDATE thread_container_size SET threads = 40 WHERE container_id = " + s(folder), {});
  auto [view, rec] = open_held(folder, 2);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->count(), 40u);

  ASSERT_TRUE(view->finish_loading());
  EXPECT_EQ(rec->take(), (std::vector<ViewChange>{ViewChange{{}, {}, {}, 1, 5, true}}));
  EXPECT_EQ(view->count(), 5u);
  EXPECT_EQ(view->thread_ids(), (Result<ThreadIds>(ThreadIds{order, 1})));
  gate_->release();
}

}  // namespace
}  // namespace velmorant
