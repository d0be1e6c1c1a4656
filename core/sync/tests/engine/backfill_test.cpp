#include "velmorant/sync/engine/backfills.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include "support/engine_fixture.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/content/contact_index_merge.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/search/people.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;

class RecordingBodies final : public BodyObserver {
 public:
  void body_ready(std::int64_t) override {}
  void body_failed(std::int64_t) override {}
  void attachment_changed(std::int64_t id, AttachmentState state) override {
    std::lock_guard hold(lock_);
    seen_.emplace_back(id, state);
  }
  std::vector<AttachmentState> of(std::int64_t id) {
    std::lock_guard hold(lock_);
    std::vector<AttachmentState> out;
    for (const auto& [each, state] : seen_) {
      if (each == id) out.push_back(state);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::int64_t, AttachmentState>> seen_;
};

AttachmentState state(AttachmentState::Kind kind, AttachmentFailure failure = AttachmentFailure::other) {
  return AttachmentState{kind, 0, failure};
}

class BackfillTest : public EngineFixture {
 protected:
  std::optional<CatchUp> catch_up(std::int64_t account) {
    auto w = worker(account);
    PoisonGuard hold(w->status_lock);
    return w->status.catch_up;
  }

  // Everything the catch-up fetches is stored: every message of the mailbox, headers of all of
  // them, bodies of the recent ones, recent small attachments; and the step is cleared.
  bool caught_up(std::int64_t account, fake::Mailbox& mailbox) {
    const auto where = fmt::format("account_id = {} AND substr(remote_id, 1, 6) <> 'local:'", account);
    return count(fmt::format("SELECT count(*) FROM message WHERE {}", where)) ==
               static_cast<std::int64_t>(message_count(mailbox)) &&
           count(fmt::format("SELECT count(*) FROM message WHERE {} AND headers_state < 2", where)) == 0 &&
           count(fmt::format("SELECT count(*) FROM message WHERE {} AND body_state < 2 AND (date >= {} OR is_draft)",
                             where, kNow - kRecentWindowMs)) == 0 &&
           !catch_up(account);
  }

  // Two recent inbox messages of the seed get an attachment each with the same bytes.
  std::shared_ptr<fake::Mailbox> mailbox_with_twin_attachments(std::uint64_t seed, std::uint32_t n) {
    auto mailbox = fake::seeded_mailbox(seed, n, clock_);
    auto locked = mailbox->lock();
    int given = 0;
    for (const auto& [rid, m] : locked.state.messages()) {
      if (given == 2 || m.header.date < kNow - 5 * 86'400'000LL) continue;
      auto copy = m;
      copy.header.has_attachments = true;
      RemoteAttachment part{fmt::format("att-{}", given), "minutes.pdf", "application/pdf", 9, std::nullopt, false};
      copy.attachments.push_back(fake::DemoAttachment{part, {'s', 'a', 'm', 'e', ' ', 'p', 'd', 'f', '!'}});
      twins_.push_back(rid);
      locked.state.store(std::move(copy));
      ++given;
    }
    return mailbox;
  }

  std::int64_t attachment_of(const std::string& message_remote_id) {
    return count(fmt::format(
        "SELECT a.id FROM attachment a JOIN message m ON m.id = a.message_id WHERE m.remote_id = '{}'",
        message_remote_id));
  }

  // The full-text index's segments on each level.
  std::vector<int> segment_levels() {
    auto levels = read::with_reader(*store_->readers, [](db::Connection& c) { return index_merge::levels(c); });
    if (!levels) throw std::runtime_error(levels.error().message);
    return std::move(*levels);
  }

  // The most segments on one level of the full-text index.
  int most_segments() {
    const auto levels = segment_levels();
    return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  }

  // The full-text index's segments on every level.
  int all_segments() {
    const auto levels = segment_levels();
    return std::accumulate(levels.begin(), levels.end(), 0);
  }

  // Whether the contacts' indexes are left for idle work to merge.
  bool contacts_due() {
    auto due = read::with_reader(*store_->readers, [](db::Connection& c) { return contact_index_merge::due(c); });
    if (!due) throw std::runtime_error(due.error().message);
    return *due;
  }

  std::vector<std::string> twins_;
};

TEST_F(BackfillTest, AfterTheFirstSyncEveryFolderIsListedInFullWithHeadersAndRecentBodies) {
  auto demo = start_demo(21, 400);
  wait_first_sync(demo.account);
  ASSERT_LT(fast_window_count(*demo.mailbox), message_count(*demo.mailbox));
  EXPECT_TRUE(eventually([&] { return caught_up(demo.account, *demo.mailbox); }));
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope LIKE 'folder:%:full' AND cursor NOT LIKE 'done|%'"), 0);
  EXPECT_TRUE(aggregate_problems().empty());
  // Bodies of older mail outside the Inbox are left for the reader to ask for.
  EXPECT_GT(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {} AND body_state < 2", demo.account)),
            0);
}

// A store whose full-text index was left with unmerged segments (a run closed before its listings
// were done, or before the merging that follows them) is merged to the end once the listings are
// done, into one segment as the segments the last run left hold more than an eighth of the
// largest, and the index answers for every text row as it is.
TEST_F(BackfillTest, AnIndexLeftUnmergedByTheLastRunIsMergedOnceTheListingsAreDone) {
  hold_catch_up();
  auto mailbox = fake::seeded_mailbox(24, 600, clock_);
  const std::string address = "merge-later@demo.velmorant.invalid";
  auto demo = start_mailbox(mailbox, address);
  wait_first_sync(demo.account);
  close();
  int changed = 0;
  {
    // Interactive jobs never merge: each leaves one more segment on the first level (which the
    // index merges on its own at 16).
    auto clock = clock_;
    auto store = store::open(dir_, [clock] { return clock->now_ms(); });
    ASSERT_TRUE(store) << store.error().message;
    store_ = *store;
    for (; changed < 40 && most_segments() < 8; ++changed) {
      auto done = writer::call(store_->writer, false, [changed](WriteTx& tx) -> Status {
        return tx.conn.execute(
            "UPDATE message_text SET subject = subject || ' zqxlater'\n"
            " WHERE id = (SELECT id FROM message_text ORDER BY id LIMIT 1 OFFSET ?1)",
            changed);
      });
      ASSERT_TRUE(done) << done.error().message;
    }
    EXPECT_GE(most_segments(), 8);
    store_.reset();
  }
  open();
  fake::register_mailbox(address, mailbox);
  ASSERT_TRUE(lib::start_all_accounts(*engine_));
  EXPECT_TRUE(eventually([&] { return caught_up(demo.account, *mailbox) && all_segments() == 1; }));
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'zqxlater'"), changed);
  auto checked = writer::call(store_->writer, false, [](WriteTx& tx) -> Status {
    return tx.conn.exec("INSERT INTO message_fts(message_fts, rank) VALUES ('integrity-check', 1)");
  });
  EXPECT_TRUE(checked) << checked.error().message;
}

// The contacts' indexes, left in many segments by contacts that came in over many jobs, are merged
// into one segment each once the listings are done, and a lookup finds what it found before.
TEST_F(BackfillTest, TheContactsIndexesLeftInManySegmentsAreMergedOnceTheListingsAreDone) {
  hold_catch_up();
  auto mailbox = fake::seeded_mailbox(25, 300, clock_);
  const std::string address = "contacts-later@demo.velmorant.invalid";
  auto demo = start_mailbox(mailbox, address);
  wait_first_sync(demo.account);
  close();
  const auto lookups = [&] {
    std::vector<std::string> out;
    for (const char* typed : {"zqxmerge", "corp", "Person", "demo"}) {
      auto rows = read::with_reader(*store_->readers, [&](db::Connection& c) {
        return search::parse::lookup_people(c, demo.account, typed, true);
      });
      if (!rows) throw std::runtime_error(rows.error().message);
      for (const search::parse::ContactRow& row : *rows) out.push_back(fmt::format("{}:{}", typed, row.id));
    }
    return out;
  };
  std::vector<std::string> before;
  {
    // Interactive jobs never merge the contacts' indexes beyond what the indexes do on their own.
    auto clock = clock_;
    auto store = store::open(dir_, [clock] { return clock->now_ms(); });
    ASSERT_TRUE(store) << store.error().message;
    store_ = *store;
    for (int job = 0; job < 400 && !contacts_due(); ++job) {
      auto done = writer::call(store_->writer, false, [&](WriteTx& tx) -> Status {
        return tx.conn.execute(
            "INSERT INTO contact(account_id, email, name) VALUES (?1, 'zqxmerge' || ?2 || '@corp' || (?2 % 7) || "
            "'.example', 'Person ' || ?2)",
            demo.account, job);
      });
      ASSERT_TRUE(done) << done.error().message;
    }
    ASSERT_TRUE(contacts_due());
    before = lookups();
    store_.reset();
  }
  open();
  fake::register_mailbox(address, mailbox);
  ASSERT_TRUE(lib::start_all_accounts(*engine_));
  EXPECT_TRUE(eventually([&] { return caught_up(demo.account, *mailbox) && !contacts_due(); }));
  EXPECT_EQ(lookups(), before);
  auto checked = writer::call(store_->writer, false, [](WriteTx& tx) -> Status {
    if (auto words = tx.conn.exec("INSERT INTO contact_fts(contact_fts, rank) VALUES ('integrity-check', 1)"); !words)
      return words;
    return tx.conn.exec("INSERT INTO contact_address_fts(contact_address_fts, rank) VALUES ('integrity-check', 1)");
  });
  EXPECT_TRUE(checked) << checked.error().message;
}

TEST_F(BackfillTest, AnAccountWideFeedIsListedInFullToo) {
  AccountCapabilities caps = fake::seeded_mailbox(22, 1, clock_)->capabilities();
  caps.change_feed = ChangeFeed::PerAccount;
  auto demo = start_demo(22, 300, caps);
  wait_first_sync(demo.account);
  EXPECT_TRUE(eventually([&] { return caught_up(demo.account, *demo.mailbox); }));
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope = 'account:full' AND cursor LIKE 'done|%'"), 1);
  EXPECT_TRUE(aggregate_problems().empty());
}

TEST_F(BackfillTest, RecentAttachmentsAreFetchedAndIdenticalBytesShareOneFile) {
  auto observer = std::make_shared<RecordingBodies>();
  lib::set_body_observer(*engine_, observer);
  auto demo = start_mailbox(mailbox_with_twin_attachments(23, 200), "twins@" + std::string(kDemoMailDomain));
  ASSERT_EQ(twins_.size(), 2u);
  wait_first_sync(demo.account);
  EXPECT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL") == 2 && !catch_up(demo.account);
  }));
  EXPECT_EQ(count("SELECT count(DISTINCT sha256) FROM attachment"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 1);
  const auto a = attachment_of(twins_[0]);
  EXPECT_EQ(observer->of(a), (std::vector{state(AttachmentState::Kind::downloading), state(AttachmentState::Kind::local)}));
}

TEST_F(BackfillTest, ADownloadForAReplacedRowStoresNothingKeepsTheOtherRowsFileAndSaysRemote) {
  auto observer = std::make_shared<RecordingBodies>();
  lib::set_body_observer(*engine_, observer);
  auto demo = start_mailbox(mailbox_with_twin_attachments(24, 200), "replaced@" + std::string(kDemoMailDomain));
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL") == 2 && !catch_up(demo.account);
  }));
  const auto a = attachment_of(twins_[0]);
  const auto b = attachment_of(twins_[1]);
  const auto digest = texts(fmt::format("SELECT sha256 FROM attachment WHERE id = {}", b)).at(0);
  // The first row is replaced while its bytes are on their way: it no longer has the remote id
  // the download was asked for.
  auto replace = [&](WriteTx& tx) -> Status {
    return tx.conn.execute("UPDATE attachment SET sha256 = NULL, remote_id = 'att-new' WHERE id = ?1", a);
  };
  ASSERT_TRUE(call_store_job(*store_, false, replace));
  auto w = worker(demo.account);
  auto stale = run_on<EngineStatus>(*engine_->runtime, [&] {
    return attachment_download(w, a, twins_[0], "att-0", 2, true);
  });
  ASSERT_TRUE(stale);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM attachment WHERE id = {} AND sha256 IS NULL", a)), 1);
  EXPECT_EQ(observer->of(a).back(), state(AttachmentState::Kind::remote));
  EXPECT_EQ(texts(fmt::format("SELECT sha256 FROM attachment WHERE id = {}", b)).at(0), digest);
  EXPECT_TRUE(std::filesystem::exists(blobs::blob_path(blobs::blob_folder(store_->dir), digest)));
}

// A download cut part-way (the first half of its bytes written) stores nothing: no row takes a
// digest, no part file stays in the blobs folder, and the failure is the network's.
TEST_F(BackfillTest, ADownloadCutPartWayLeavesNoBlobAndFailsAsTheNetworkSaid) {
  auto observer = std::make_shared<RecordingBodies>();
  lib::set_body_observer(*engine_, observer);
  auto demo = start_mailbox(mailbox_with_twin_attachments(26, 200), "cut@" + std::string(kDemoMailDomain));
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL") == 2 && !catch_up(demo.account);
  }));
  // Both rows forget their bytes and the file goes, as if never downloaded.
  const auto a = attachment_of(twins_[0]);
  const auto digest = texts(fmt::format("SELECT sha256 FROM attachment WHERE id = {}", a)).at(0);
  ASSERT_TRUE(call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
    return tx.conn.execute("UPDATE attachment SET sha256 = NULL");
  }));
  const auto folder = blobs::blob_folder(store_->dir);
  std::filesystem::remove(blobs::blob_path(folder, digest));
  auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    return out;
  };
  const auto before = files();

  const auto cut = ProviderError::transient("transport failed: error decoding response body");
  demo.mailbox->script_error("attachment body", cut);
  auto w = worker(demo.account);
  auto done = run_on<EngineStatus>(*engine_->runtime, [&] {
    return attachment_download(w, a, twins_[0], "att-0", 2, true);
  });
  ASSERT_FALSE(done);
  const auto* error = std::get_if<ProviderError>(&done.error().error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error, cut);
  EXPECT_EQ(observer->of(a).back(), state(AttachmentState::Kind::failed, AttachmentFailure::other));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM attachment WHERE id = {} AND sha256 IS NULL", a)), 1);
  EXPECT_EQ(files(), before);

  // The next attempt runs whole and stores the same file as before.
  auto again = run_on<EngineStatus>(*engine_->runtime, [&] {
    return attachment_download(w, a, twins_[0], "att-0", 2, true);
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(texts(fmt::format("SELECT sha256 FROM attachment WHERE id = {}", a)).at(0), digest);
  EXPECT_TRUE(std::filesystem::exists(blobs::blob_path(folder, digest)));
}

TEST_F(BackfillTest, FailedDownloadsTellTheObserverAndReportOnce) {
  auto observer = std::make_shared<RecordingBodies>();
  lib::set_body_observer(*engine_, observer);
  auto demo = start_mailbox(mailbox_with_twin_attachments(25, 200), "failing@" + std::string(kDemoMailDomain));
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL") == 2 && !catch_up(demo.account);
  }));
  const auto a = attachment_of(twins_[0]);
  auto w = worker(demo.account);
  const auto reports_before = log_->reports().size();

  // A user's request for an attachment gone from the service: failed(gone), one report, no issue.
  demo.mailbox->script_error("attachment", ProviderError::not_found());
  const std::string message = twins_[0], part = "att-0";
  auto user = run_on<bool>(*engine_->runtime, [&]() -> Awaitable<bool> {
    co_await attachment_task(w, a, message, part);
    co_return true;
  });
  ASSERT_TRUE(user);
  EXPECT_EQ(observer->of(a).back(), state(AttachmentState::Kind::failed, AttachmentFailure::gone));
  EXPECT_EQ(log_->reports().size(), reports_before + 1);
  EXPECT_EQ(log_->reports().back().area, ErrorArea::attachment);
  EXPECT_FALSE(current_issue(*w));

  // The same in the background: the chip stays remote, the backfill skips it from now on.
  demo.mailbox->script_error("attachment", ProviderError::permanent("gone", "no such part"));
  auto background = run_on<EngineStatus>(*engine_->runtime, [&] { return backfill_attachment(w, a, twins_[0], "att-0", 4); });
  EXPECT_TRUE(background);
  EXPECT_EQ(observer->of(a).back(), state(AttachmentState::Kind::remote));
  EXPECT_EQ(log_->reports().size(), reports_before + 2);
  EXPECT_TRUE(copy_or_empty_set(w->missing_lock, w->failed_attachments).contains(a));

  // Offline on a user's request: failed(offline) and the account reads offline.
  demo.mailbox->script_error("attachment", ProviderError::offline());
  (void)run_on<bool>(*engine_->runtime, [&]() -> Awaitable<bool> {
    co_await attachment_task(w, a, message, part);
    co_return true;
  });
  EXPECT_EQ(observer->of(a).back(), state(AttachmentState::Kind::failed, AttachmentFailure::offline));
  ASSERT_TRUE(current_issue(*w));
  EXPECT_EQ(current_issue(*w)->kind, WorkerIssue::Kind::offline);

  // After a stop nothing is asked and nothing is told.
  const auto told = observer->of(a).size();
  const auto asked = demo.provider->calls_of("attachment");
  stop_worker(*w);
  auto stopped = run_on<EngineStatus>(*engine_->runtime, [&] { return attachment_download(w, a, twins_[0], "att-0", 2, true); });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(observer->of(a).size(), told);
  EXPECT_EQ(demo.provider->calls_of("attachment"), asked);
}

TEST_F(BackfillTest, TheServiceDownloadsAnAttachmentTheUserAsksForOnItsAccountsWorker) {
  auto observer = std::make_shared<RecordingBodies>();
  lib::set_body_observer(*engine_, observer);
  // The catch-up's first download is refused for good, so that attachment stays remote.
  auto mailbox = mailbox_with_twin_attachments(29, 200);
  mailbox->script_error("attachment", ProviderError::permanent("gone", "no such part"));
  auto demo = start_mailbox(mailbox, "asked@" + std::string(kDemoMailDomain));
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL") == 1 && !catch_up(demo.account);
  }));
  const auto missing = count("SELECT id FROM attachment WHERE sha256 IS NULL");
  ASSERT_GT(missing, 0);

  ASSERT_TRUE(lib::fetch_attachment(*engine_, missing));
  EXPECT_TRUE(eventually([&] {
    return count(fmt::format("SELECT count(*) FROM attachment WHERE id = {} AND sha256 IS NOT NULL", missing)) == 1 &&
           !observer->of(missing).empty() && observer->of(missing).back() == state(AttachmentState::Kind::local);
  }));
  EXPECT_EQ(observer->of(missing).front(), state(AttachmentState::Kind::downloading));

  // An attachment that is not stored, and one whose account no longer has a worker.
  EXPECT_EQ(lib::fetch_attachment(*engine_, missing + 1000), std::unexpected(CoreError::not_found()));
  ASSERT_TRUE(lib::sign_out_account(*engine_, demo.account));
  EXPECT_EQ(lib::fetch_attachment(*engine_, missing), std::unexpected(CoreError::not_configured("sync")));
}

TEST_F(BackfillTest, TheOlderMailStepAsksTheProvidersTotalOnceAndDropsATotalBelowTheStoredCount) {
  auto demo = start_demo(26, 120);
  wait_first_sync(demo.account);
  auto w = worker(demo.account);
  const auto stored = count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account));
  demo.mailbox->override_size(std::uint64_t{3});
  auto first = run_on<EngineResult<CatchUp>>(*engine_->runtime, [&] { return measure_older_mail(w, {}); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, CatchUp::Kind::olderMail);
  EXPECT_EQ(first->count, static_cast<std::uint64_t>(stored));
  EXPECT_FALSE(first->about);
  const auto asked = demo.provider->calls_of("size");
  auto second = run_on<EngineResult<CatchUp>>(*engine_->runtime, [&] { return measure_older_mail(w, {}); });
  ASSERT_TRUE(second);
  EXPECT_EQ(demo.provider->calls_of("size"), asked);
}

TEST_F(BackfillTest, BodiesTheProviderRefusesOneByOneAreRememberedUnlessTheWholeBatchFails) {
  auto demo = start_demo(27, 300);
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] { return caught_up(demo.account, *demo.mailbox); }));
  auto w = worker(demo.account);
  // Two older messages the catch-up leaves without a body.
  const auto rows = texts(fmt::format(
      "SELECT id || ' ' || remote_id FROM message WHERE account_id = {} AND body_state < 2 ORDER BY id LIMIT 2",
      demo.account));
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::pair<std::int64_t, std::string>> batch;
  for (const auto& row : rows) {
    const auto space = row.find(' ');
    batch.emplace_back(std::stoll(row.substr(0, space)), row.substr(space + 1));
  }
  const auto refused = ProviderError::permanent("gone", "no such message");
  // Batch refused, then each message refused on its own: the pass fails, nothing is remembered.
  for (int i = 0; i < 3; ++i) demo.mailbox->script_error("bodies", refused);
  auto all = run_on<EngineStatus>(*engine_->runtime, [&] { return backfill_bodies(w, batch, 4); });
  EXPECT_FALSE(all);
  EXPECT_TRUE(copy_or_empty_set(w->missing_lock, w->missing_on_provider).empty());
  // Batch refused, then only the first one: it is reported and remembered, the other stored.
  const auto reports_before = log_->reports().size();
  for (int i = 0; i < 2; ++i) demo.mailbox->script_error("bodies", refused);
  auto one = run_on<EngineStatus>(*engine_->runtime, [&] { return backfill_bodies(w, batch, 4); });
  EXPECT_TRUE(one);
  EXPECT_EQ(copy_or_empty_set(w->missing_lock, w->missing_on_provider), std::set<std::int64_t>{batch[0].first});
  EXPECT_EQ(log_->reports().size(), reports_before + 1);
  EXPECT_EQ(log_->reports().back().area, ErrorArea::body);
  EXPECT_EQ(count(fmt::format("SELECT body_state FROM message WHERE id = {}", batch[1].first)), 2);
}

TEST_F(BackfillTest, TheContactAndPreviewWalksGoInBatchesToTheLastMessageAndKeepTheirCursors) {
  auto demo = start_demo(28, 300);
  wait_first_sync(demo.account);
  ASSERT_TRUE(eventually([&] { return caught_up(demo.account, *demo.mailbox); }));
  auto w = worker(demo.account);
  const auto last = count(fmt::format("SELECT max(id) FROM message WHERE account_id = {}", demo.account));
  const auto stored = count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account));
  ASSERT_GT(stored, 200);
  // Both walks begin again at the first message.
  auto restart = [](WriteTx& tx) -> Status {
    return tx.conn.execute("DELETE FROM sync_cursor WHERE scope IN ('contact_backfill', 'preview_backfill_1')");
  };
  ASSERT_TRUE(call_store_job(*store_, false, restart));
  std::vector<bool> contact_answers;
  for (int i = 0; i < 5 && (contact_answers.empty() || !contact_answers.back()); ++i) {
    auto done = run_on<Result<bool>>(*engine_->runtime, [&] { return contact_backfill_job(w); });
    ASSERT_TRUE(done) << done.error().message;
    contact_answers.push_back(*done);
  }
  EXPECT_EQ(contact_answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(texts(fmt::format("SELECT cursor FROM sync_cursor WHERE account_id = {} AND scope = 'contact_backfill'",
                              demo.account)),
            std::vector<std::string>{std::to_string(last)});
  int preview_jobs = 0;
  for (bool done = false; !done && preview_jobs < 20; ++preview_jobs) {
    auto answer = run_on<Result<bool>>(*engine_->runtime, [&] { return preview_backfill_job(w); });
    ASSERT_TRUE(answer) << answer.error().message;
    done = *answer;
  }
  EXPECT_EQ(preview_jobs, static_cast<int>(stored / 32 + 1));
  EXPECT_EQ(texts("SELECT cursor FROM sync_cursor WHERE account_id = 0 AND scope = 'preview_backfill_1'"),
            std::vector<std::string>{std::to_string(last)});
}

}  // namespace
}  // namespace velmorant::engine::testing
