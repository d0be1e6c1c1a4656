// Killing the engine with SIGKILL during the first sync, then starting it again on the same store
// and the same demo mailbox: the sync resumes from the last committed cursor and nothing is lost
// or stored twice. The engine runs in a child process (this test program again, running only the
// child test below); the parent follows the child's provider calls through the scripted
// provider's log file and kills it at a drawn point, also between the writer jobs of one page.
//
// A second test kills the engine while it replays the user's label and folder catalogue edits:
// the demo mailbox's catalogue lives in a file the provider rewrites after each write it makes,
// so the provider's side survives the kills; once the queue is drained the store's labels and
// folders are exactly the provider's, and no label or folder was made twice.
//
// Each trial starts from an empty store and kills the child three times before the check;
// VELMORANT_ENGINE_CRASH_TRIALS sets the number of trials (scripts/engine_crash.sh runs many).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "support/crash_child.hpp"
#include "support/engine_fixture.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSeed = 21;
constexpr std::uint32_t kCount = 5'000;
constexpr const char* kDirVariable = "VELMORANT_ENGINE_CRASH_DIR";
constexpr const char* kAddress = "crash@demo.velmorant.invalid";

std::size_t lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The child: syncs the demo mailbox into the store of the given folder until it is killed.
TEST(EngineCrashChild, SyncsUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  auto clock = std::make_shared<fake::testing::FixedClock>(kNow);
  auto store = store::open(dir, [clock] { return clock->now_ms(); });
  ASSERT_TRUE(store) << store.error().message;
  auto engine = lib::new_engine(*store, EnginePorts{clock, nullptr, nullptr});
  ASSERT_TRUE(engine);
  auto mailbox = fake::seeded_mailbox(kSeed, kCount, clock);
  fake::register_mailbox(kAddress, mailbox);
  auto provider = std::make_shared<ScriptedProvider>(std::make_shared<fake::FakeProvider>(mailbox),
                                                     std::filesystem::path(dir) / "calls.log");
  auto id = lib::add_demo_account_with_provider(**engine, lib::demo_account_record(kAddress, mailbox->capabilities()),
                                                provider);
  ASSERT_TRUE(id);
  // Small writer jobs, so that kills land between the jobs of one page. A child that gets to the
  // end of the first sync before it is killed ends by itself.
  auto w = lib::worker_for(**engine, *id);
  for (;;) {
    w->apply_budget.store(4);
    w->interactive_apply_budget.store(4);
    {
      PoisonGuard hold(w->status_lock);
      if (w->status.first_sync_done) ::_exit(0);
    }
    std::this_thread::sleep_for(1ms);
  }
}


// ---- Catalogue replay under kills ----

constexpr std::uint64_t kCatalogueSeed = 23;
constexpr std::uint32_t kCatalogueCount = 60;
constexpr int kCatalogueEdits = 40;
constexpr const char* kCatalogueAddress = "catalogue@demo.velmorant.invalid";

// The demo mailbox where labels have ids of their own (renames go to the provider, which refuses
// them), listing its labels with its folders.
std::shared_ptr<fake::Mailbox> catalogue_mailbox(const std::shared_ptr<fake::testing::FixedClock>& clock) {
  auto seeded = fake::seeded_mailbox(kCatalogueSeed, kCatalogueCount, clock);
  auto caps = fake::seeded_capabilities();
  caps.label_catalog = LabelCatalog::Full;
  auto mailbox = std::make_shared<fake::Mailbox>(clock, caps);
  auto from = seeded->lock();
  auto to = mailbox->lock();
  to.state.folders = from.state.folders;
  for (const auto& [id, m] : from.state.messages()) to.state.store(m);
  return mailbox;
}

// The provider's catalogue kept in a file, rewritten whole (write and rename) after each write.
void save_catalogue(fake::Mailbox& mailbox, const std::filesystem::path& file) {
  std::ostringstream out;
  {
    auto locked = mailbox.lock();
    out << "counter\t" << locked.state.id_counter << "\t" << locked.state.folder_version << "\n";
    for (const auto& f : locked.state.folders) {
      if (!f.role) out << "folder\t" << f.remote_id << "\t" << f.name << "\n";
    }
    for (const auto& l : locked.state.categories) {
      out << "label\t" << l.remote_id << "\t" << l.name << "\t"
          << (l.colour ? label_colour_name(*l.colour) : std::string_view("-")) << "\n";
    }
  }
  const auto next = file.string() + ".next";
  {
    std::ofstream f(next, std::ios::trunc);
    f << out.str();
  }
  std::filesystem::rename(next, file);
}

void load_catalogue(fake::Mailbox& mailbox, const std::filesystem::path& file) {
  std::ifstream in(file);
  auto locked = mailbox.lock();
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
    if (parts.size() == 3 && parts[0] == "counter") {
      locked.state.id_counter = std::stoull(parts[1]);
      locked.state.folder_version = std::stoull(parts[2]);
    } else if (parts.size() == 3 && parts[0] == "folder") {
      locked.state.folders.push_back({parts[1], parts[2], std::nullopt, std::nullopt});
    } else if (parts.size() == 4 && parts[0] == "label") {
      std::optional<LabelColour> colour;
      if (parts[3] != "-") colour = label_colour_from_name(parts[3]);
      locked.state.categories.push_back({parts[1], parts[2], false, false, colour});
    }
  }
}

// The scripted provider over the mailbox, its catalogue kept in the folder's file.
std::shared_ptr<ScriptedProvider> catalogue_provider(const std::shared_ptr<fake::Mailbox>& mailbox,
                                                     const std::filesystem::path& dir) {
  auto provider = std::make_shared<ScriptedProvider>(std::make_shared<fake::FakeProvider>(mailbox), dir / "calls.log");
  provider->list_labels([mailbox] { return mailbox->lock().state.categories; });
  provider->after_catalogue_write([mailbox, file = dir / "provider.state"] { save_catalogue(*mailbox, file); });
  return provider;
}

// One edit of the catalogue as the user makes it; refused edits (a name taken, a label gone) do
// nothing.
void edit_catalogue(Store& store, std::int64_t account, std::mt19937& draw) {
  const std::string name = fmt::format("L{}", draw() % 6);
  const auto colour = static_cast<LabelColour>(draw() % 14);
  const unsigned pick = draw() % 6;
  (void)call_store_job(store, false, [&](WriteTx& tx) -> Status {
    auto some = tx.conn.query_int64(
        "SELECT id FROM label WHERE account_id = ?1 AND scope = 'server' AND pending IS NOT 'delete'"
        " ORDER BY random() LIMIT 1",
        account);
    if (!some) return std::unexpected(some.error());
    if (pick <= 1) {
      auto id = labels::create_label(tx, account, name, colour, LabelScope::server, std::nullopt);
      if (!id) return std::unexpected(id.error());
      return {};
    }
    if (pick == 5) {
      auto id = folders::create_folder(tx, account, fmt::format("F{}", draw() % 4));
      if (!id) return std::unexpected(id.error());
      return {};
    }
    if (!*some) return {};
    if (pick == 2) return labels::rename_label(tx, **some, name);
    if (pick == 3) return labels::recolour_label(tx, **some, colour);
    return labels::delete_label(tx, **some);
  });
}

std::int64_t catalogue_rows_pending(Store& store) {
  auto n = call_store_job(store, false, [](WriteTx& tx) {
    return tx.conn.query_int64(
        "SELECT count(*) FROM pending_mutation WHERE state IN ('queued', 'inflight')"
        " AND kind IN ('label_create', 'label_rename', 'label_recolour', 'label_delete', 'folder_create')");
  });
  return n && *n ? **n : -1;
}

// Whether the account's catalogue has settled: nothing left to replay, and the catalogue listed
// since the last change settled. A rename, recolour or deletion refused after an attempt whose
// answer never came (the child was killed) may still have taken effect, so settling it forgets
// the catalogue's cursor in the same transaction and the account's next pass lists the catalogue
// again; the two are read in one query, so the store is never compared before that listing has
// committed.
bool catalogue_settled(Store& store, std::int64_t account) {
  auto settled = call_store_job(store, false, [account](WriteTx& tx) {
    return tx.conn.query_int64(
        "SELECT NOT EXISTS (SELECT 1 FROM pending_mutation WHERE account_id = ?1 AND state IN ('queued', 'inflight')"
        "   AND kind IN ('label_create', 'label_rename', 'label_recolour', 'label_delete', 'folder_create'))"
        " AND EXISTS (SELECT 1 FROM sync_cursor WHERE account_id = ?1 AND scope = 'folders' AND cursor LIKE 'done|%')",
        account);
  });
  return settled && *settled && **settled == 1;
}

// The child: edits the label and folder catalogue while the engine replays the edits, until it
// is killed or everything has reached the provider.
TEST(EngineCrashChild, EditsTheCatalogueUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (dir == nullptr || std::getenv("VELMORANT_ENGINE_CRASH_CATALOGUE") == nullptr) {
    GTEST_SKIP() << "runs only as the catalogue crash test's child";
  }
  auto clock = std::make_shared<fake::testing::FixedClock>(kNow);
  auto store = store::open(dir, [clock] { return clock->now_ms(); });
  ASSERT_TRUE(store) << store.error().message;
  auto engine = lib::new_engine(*store, EnginePorts{clock, nullptr, nullptr});
  ASSERT_TRUE(engine);
  auto mailbox = catalogue_mailbox(clock);
  load_catalogue(*mailbox, std::filesystem::path(dir) / "provider.state");
  fake::register_mailbox(kCatalogueAddress, mailbox);
  auto provider = catalogue_provider(mailbox, dir);
  auto id = lib::add_demo_account_with_provider(
      **engine, lib::demo_account_record(kCatalogueAddress, mailbox->capabilities()), provider);
  ASSERT_TRUE(id);
  auto w = lib::worker_for(**engine, *id);
  std::mt19937 draw(static_cast<unsigned>(::getpid()));
  int edits = 0;
  for (;;) {
    bool synced = false;
    {
      PoisonGuard hold(w->status_lock);
      synced = w->status.first_sync_done;
    }
    if (synced && edits < kCatalogueEdits) {
      edit_catalogue(**store, *id, draw);
      ++edits;
      w->wake_replay.notify();
    } else if (edits == kCatalogueEdits && catalogue_rows_pending(**store) == 0) {
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + draw() % 3'000));
  }
}

using EngineCrash = EngineFixture;

TEST_F(EngineCrash, KilledDuringTheFirstSyncResumesWithNothingLostOrStoredTwice) {
  const int trials = crash_trials();
  std::mt19937 draw(static_cast<unsigned>(::getpid()));
  const auto log = dir_ / "calls.log";
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    close();  // the child holds the store while it runs
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (int kill = 0; kill < 3; ++kill) {
      const std::size_t before = lines_of(log);
      // Killed after a drawn number of provider calls of this run, a drawn moment later; a child
      // that finished the first sync first has ended by itself.
      const std::size_t calls = 1 + draw() % 6;
      const auto delay = std::chrono::microseconds(draw() % 20'000);
      const ChildRun run = run_child("EngineCrashChild.SyncsUntilKilled", {{kDirVariable, dir_.string()}},
                                     [&] { return lines_of(log) >= before + calls; }, delay);
      if (run.ended) {
        EXPECT_TRUE(run.succeeded) << "the child failed";
      }
      ASSERT_TRUE(run.reached) << "the child made no provider calls";
    }

    // The same store and the same mailbox again, in this process, to the end of the first sync.
    open();
    auto mailbox = fake::seeded_mailbox(kSeed, kCount, clock_);
    fake::register_mailbox(kAddress, mailbox);
    ASSERT_TRUE(lib::start_all_accounts(*engine_));
    const auto account = count("SELECT id FROM account");
    wait_first_sync(account);
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", account)),
              static_cast<std::int64_t>(fast_window_count(*mailbox)));
    EXPECT_EQ(aggregate_problems(), std::vector<std::string>{});
    EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope LIKE 'folder:%:fast' AND cursor LIKE 'done|%'"), 6);
    if (HasFailure()) break;
  }
}

TEST_F(EngineCrash, KilledDuringCatalogueReplayLeavesTheCatalogueAsTheProviderHasIt) {
  const int trials = crash_trials();
  std::mt19937 draw(static_cast<unsigned>(::getpid()) + 1);
  const auto log = dir_ / "calls.log";
  // Provider calls that write the catalogue, from the log.
  const auto writes = [&] {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "change_label" || line == "create_folder";
    return n;
  };
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    close();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (int kill = 0; kill < 3; ++kill) {
      const std::size_t before = writes();
      // Killed after a drawn number of catalogue writes of this run, a drawn moment later.
      const std::size_t calls = 1 + draw() % 8;
      const auto delay = std::chrono::microseconds(draw() % 5'000);
      const ChildRun run =
          run_child("EngineCrashChild.EditsTheCatalogueUntilKilled",
                    {{kDirVariable, dir_.string()}, {"VELMORANT_ENGINE_CRASH_CATALOGUE", "1"}},
                    [&] { return writes() >= before + calls; }, delay);
      if (run.ended) {
        EXPECT_TRUE(run.succeeded) << "the child failed";
      }
      ASSERT_TRUE(run.reached) << "the child wrote nothing to the provider";
    }

    // The same store and the provider's catalogue as the file has it, until nothing is pending.
    open();
    auto mailbox = catalogue_mailbox(clock_);
    load_catalogue(*mailbox, dir_ / "provider.state");
    fake::register_mailbox(kCatalogueAddress, mailbox);
    auto provider = catalogue_provider(mailbox, dir_);
    auto id = lib::add_demo_account_with_provider(
        *engine_, lib::demo_account_record(kCatalogueAddress, mailbox->capabilities()), provider);
    ASSERT_TRUE(id);
    ASSERT_TRUE(eventually([&] {
      auto w = worker(*id);
      w->wake_replay.notify();
      if (catalogue_settled(*store_, *id)) return true;
      if (catalogue_rows_pending(*store_) == 0) w->wake_loop.notify();
      return false;
    })) << "catalogue changes still pending, or the catalogue not listed since they settled";

    using Row = std::tuple<std::string, std::string>;
    std::set<Row> provider_labels, provider_folders;
    {
      auto locked = mailbox->lock();
      for (const auto& l : locked.state.categories) provider_labels.emplace(l.remote_id, l.name);
      for (const auto& f : locked.state.folders) {
        if (!f.role) provider_folders.emplace(f.remote_id, f.name);
      }
    }
    std::set<Row> stored_labels, stored_folders;
    for (const auto& row : texts(fmt::format("SELECT coalesce(remote_id, '?') || '|' || name || '|' ||"
                                             " coalesce(pending, '-') FROM label WHERE account_id = {}"
                                             " AND scope = 'server'",
                                             *id))) {
      const auto bar = row.find('|');
      const auto last = row.rfind('|');
      EXPECT_EQ(row.substr(last + 1), "-") << row;
      stored_labels.emplace(row.substr(0, bar), row.substr(bar + 1, last - bar - 1));
    }
    for (const auto& row : texts(fmt::format("SELECT remote_id || '|' || name || '|' || coalesce(pending, '-')"
                                             " FROM container WHERE account_id = {} AND role IS NULL",
                                             *id))) {
      const auto bar = row.find('|');
      const auto last = row.rfind('|');
      EXPECT_EQ(row.substr(last + 1), "-") << row;
      stored_folders.emplace(row.substr(0, bar), row.substr(bar + 1, last - bar - 1));
    }
    // A label made twice would be a provider label no stored label stands for.
    EXPECT_EQ(stored_labels, provider_labels);
    EXPECT_EQ(stored_folders, provider_folders);
    EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE state = 'inflight'"), 0);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmorant::engine::testing
