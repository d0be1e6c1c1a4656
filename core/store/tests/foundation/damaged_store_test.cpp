// A store whose database file (or a committed page of its log) holds a damaged page: after an
// unclean shutdown the open checks the file and refuses it, and once SQLite reports corruption
// during use no write goes through. Either way the files stay byte for byte as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;
// Enough rows of filler for a table of about 150 pages.
constexpr const char* kFiller =
    "CREATE TABLE filler(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO filler(id, body) SELECT i, printf('%.300c', 'x') FROM n;";
constexpr const char* kMoreFiller =
    "WITH RECURSIVE n(i) AS (SELECT 2001 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
    "INSERT INTO filler(id, body) SELECT i, printf('%.300c', 'y') FROM n;";

Clock fixed_clock() {
  return [] { return std::int64_t{1'700'000'000'000}; };
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write(Store& s, const std::string& sql) {
  auto r = writer::call(s.writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

Status try_write(Store& s, const std::string& sql) {
  return writer::call(s.writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
}

std::string random_page(unsigned seed) {
  std::mt19937 gen(seed);
  std::string page(kPage, '\0');
  for (char& c : page) c = static_cast<char>(gen() & 0xff);
  return page;
}

// The filler table's pages in the database file, in page order (read through SQLite's page
// statistics on a connection of the test's own, after the store has closed).
std::vector<std::uint32_t> filler_pages(const fs::path& db) {
  auto conn = db::Connection::open(db.string(), db::OpenMode::ReadOnly);
  EXPECT_TRUE(conn.has_value());
  std::vector<std::uint32_t> out;
  if (!conn) return out;
  auto st = (*conn)->prepare("SELECT pageno FROM dbstat WHERE name = 'filler' ORDER BY pageno");
  EXPECT_TRUE(st.has_value());
  auto ids = db::collect_ids(*st);
  EXPECT_TRUE(ids.has_value());
  if (ids) {
    for (auto id : *ids) out.push_back(static_cast<std::uint32_t>(id));
  }
  return out;
}

// Opens the store in a child process, commits `sql` and kills the child before it can close: the
// open marker stays set and the commit stays in the log.
void crash_after_commit(const fs::path& dir, const std::string& sql) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    if (!s) ::_exit(2);
    auto r = writer::call((*s)->writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
    if (!r) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
}

std::uint32_t get32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Replaces the page of the last log frame that holds one of `pages` (the newest copy of that
// page, the one SQLite reads) with random bytes and writes every frame's checksum again as SQLite
// computes it, so that the log replays the damaged page as if SQLite had written it.
void damage_page_in_log(const fs::path& log, const std::vector<std::uint32_t>& pages) {
  std::string bytes = file_bytes(log);
  auto* b = reinterpret_cast<unsigned char*>(bytes.data());
  ASSERT_GE(bytes.size(), 32u + 24u + kPage);
  const bool big_endian = (get32(b) & 1u) != 0;
  const std::uint32_t salt1 = get32(b + 16);
  const std::uint32_t salt2 = get32(b + 20);
  const std::size_t frame = 24 + kPage;
  const std::size_t frames = (bytes.size() - 32) / frame;
  std::size_t chosen = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    const unsigned char* h = b + 32 + i * frame;
    if (get32(h + 8) != salt1 || get32(h + 12) != salt2) break;
    for (auto p : pages) {
      if (get32(h) == p) chosen = i;
    }
  }
  ASSERT_LT(chosen, frames) << "no frame of the filler table in the log";
  const std::string damage = random_page(7);
  std::memcpy(b + 32 + chosen * frame + 24, damage.data(), kPage);

  auto word = [&](const unsigned char* p) {
    return big_endian ? get32(p) : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                        (std::uint32_t{p[1]} << 8) | p[0];
  };
  std::uint32_t s1 = get32(b + 24);
  std::uint32_t s2 = get32(b + 28);
  auto sum = [&](const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      s1 += word(p + i) + s2;
      s2 += word(p + i + 4) + s1;
    }
  };
  for (std::size_t i = 0; i < frames; ++i) {
    unsigned char* h = b + 32 + i * frame;
    if (get32(h + 8) != salt1 || get32(h + 12) != salt2) break;
    sum(h, 8);
    sum(h + 24, kPage);
    put32(h + 16, s1);
    put32(h + 20, s2);
  }
  put_bytes(log, bytes);
}

void damage_page_in_file(const fs::path& db, std::uint32_t page) {
  std::string bytes = file_bytes(db);
  ASSERT_GE(bytes.size(), page * kPage);
  const std::string damage = random_page(page);
  bytes.replace((page - 1) * kPage, kPage, damage);
  put_bytes(db, bytes);
}

struct Files {
  std::string db;
  std::string log;
};

Files files_of(const fs::path& dir) {
  const fs::path db = store::database_path(dir);
  return {file_bytes(db), file_bytes(wal_owner::log_path(db))};
}

// A store with the filler table, closed cleanly: the whole table is in the database file.
void make_store(const fs::path& dir) {
  auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
  ASSERT_TRUE(s.has_value()) << s.error().message;
  write(**s, kFiller);
  // The close copies the log into the file only once any check of the file has ended.
  store::finish_file_check(**s);
}

TEST(DamagedStore, AfterAnUncleanShutdownADamagedPageIsFoundAndTheStoreRefusedUnchanged) {
  enum class Where { middle_page, last_page, header_page, log };
  struct Case {
    const char* name;
    Where where;
  };
  const Case cases[] = {
      {"a page in the middle of the file", Where::middle_page},
      {"the filler's last page, near the end of the file", Where::last_page},
      {"the header page", Where::header_page},
      {"a page committed in the log", Where::log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    const fs::path db = store::database_path(dir);
    make_store(dir);
    const auto pages = filler_pages(db);
    ASSERT_GT(pages.size(), 100u);
    // The last run ends with a kill after a commit: the marker and the log stay behind.
    crash_after_commit(dir, c.where == Where::log ? std::string(kMoreFiller) : "UPDATE filler SET body = 'z' WHERE id = 1");
    switch (c.where) {
      case Where::middle_page: damage_page_in_file(db, pages[pages.size() / 2]); break;
      case Where::last_page: damage_page_in_file(db, pages.back()); break;
      case Where::header_page: damage_page_in_file(db, 1); break;
      case Where::log: damage_page_in_log(wal_owner::log_path(db), pages); break;
    }
    const Files before = files_of(dir);

    std::vector<std::string> notices;
    auto refused = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
    ASSERT_FALSE(refused.has_value());
    const CoreError& e = refused.error();
    EXPECT_TRUE(e.is_corrupt());
    EXPECT_TRUE(file_check::is_refusal(e, db)) << e.message;
    EXPECT_TRUE(e.message.starts_with(db.string() + ": the mail store is damaged (")) << e.message;
    EXPECT_NE(e.message.find("its files are left as they are"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("Your mail is still on your provider"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("move the folder " + dir.string()), std::string::npos) << e.message;
    const Files after = files_of(dir);
    EXPECT_TRUE(after.db == before.db) << "the database file changed";
    EXPECT_TRUE(after.log == before.log) << "the log changed";

    // Refused again, and still unchanged; the line for the log says what the last run found.
    notices.clear();
    auto again = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(file_check::is_refusal(again.error(), db)) << again.error().message;
    EXPECT_TRUE(files_of(dir).db == before.db);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices[0].find("the last run found the store damaged and left it as it was; the file check took"),
              std::string::npos)
        << notices[0];
  }
}

TEST(DamagedStore, ASoundStoreAfterAnUncleanShutdownIsCheckedAndOpens) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  make_store(dir);
  // A table keyed in another order than its columns, whose every row the quick check of this
  // SQLite reports as holding a NULL.
  crash_after_commit(dir,
                     "UPDATE filler SET body = 'z' WHERE id = 1;"
                     "CREATE TABLE pairs(a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY(b, a)) WITHOUT ROWID;"
                     "INSERT INTO pairs VALUES (1, 2), (3, 4)");
  std::vector<std::string> notices;
  auto s = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("did not close the store; the file check took"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("found it sound"), std::string::npos) << notices[0];
  write(**s, "UPDATE filler SET body = 'w' WHERE id = 2");
  s->reset();
  // A clean close clears the marker: the next open does not check.
  notices.clear();
  auto next = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_TRUE(notices.empty()) << notices.front();
}

// Damage that comes after the file was checked (a disk failing while the store is open): the first
// time SQLite reports it, the file is checked again and no write goes through from then on, nor
// does the close copy the log in.
TEST(DamagedStore, CorruptionSeenDuringUseStopsEveryWrite) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path db = store::database_path(dir);
  make_store(dir);
  const auto pages = filler_pages(db);
  ASSERT_GT(pages.size(), 100u);
  std::string db_before;
  {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    store::finish_file_check(**s);
    damage_page_in_file(db, pages[pages.size() / 2]);
    db_before = file_bytes(db);
    // A write elsewhere still goes through: nothing has been reported yet.
    write(**s, "CREATE TABLE other(x); INSERT INTO other VALUES (1)");
    auto read = read::with_reader(*(*s)->readers, [](db::Connection& c) {
      return c.query_int64("SELECT sum(length(body)) FROM filler");
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().is_corrupt()) << read.error().message;

    auto refused = try_write(**s, "INSERT INTO other VALUES (2)");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(file_check::is_refusal(refused.error(), db)) << refused.error().message;
    // Every later write gets the same answer without another check.
    auto later = try_write(**s, "INSERT INTO other VALUES (3)");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), refused.error());
  }
  EXPECT_TRUE(file_bytes(db) == db_before) << "the database file changed";
  // The marker stayed: the next open checks, and refuses.
  auto reopened = store::open(dir, fixed_clock(), [](const std::string&) {});
  ASSERT_FALSE(reopened.has_value());
  EXPECT_TRUE(file_check::is_refusal(reopened.error(), db)) << reopened.error().message;
  EXPECT_TRUE(file_bytes(db) == db_before);
}

// The first freelist trunk page of a database file (the header's word at offset 32); 0 when the
// file has no free pages.
std::uint32_t first_free_page(const fs::path& db) {
  const std::string bytes = file_bytes(db);
  if (bytes.size() < 100) return 0;
  return get32(reinterpret_cast<const unsigned char*>(bytes.data()) + 32);
}

// A store closed cleanly, then damaged on disk: the check that follows the open (in the background)
// finds it before anything is copied into the file. Writes made before the check ends go to the
// log only; from then on every write is refused, the close leaves the file as it was, and the next
// open refuses the store. So too with nothing written, the check waited for as a close waits for it.
TEST(DamagedStore, AfterACleanCloseTheCheckFindsTheDamageAndNothingGoesIntoTheFile) {
  enum class Where { free_page, middle_page, last_page, header_page };
  struct Case {
    const char* name;
    Where where;
  };
  const Case cases[] = {
      {"a page of the free list, which no read visits", Where::free_page},
      {"a page in the middle of the file", Where::middle_page},
      {"the filler's last page, near the end of the file", Where::last_page},
      {"the header page", Where::header_page},
  };
  for (const auto& [c, wait] : std::vector<std::pair<Case, bool>>{
           {cases[0], true}, {cases[1], true}, {cases[2], true}, {cases[3], true}, {cases[0], false}, {cases[1], false}}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(wait ? "writes after the check" : "closed at once");
    TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    const fs::path db = store::database_path(dir);
    make_store(dir);
    if (c.where == Where::free_page) {
      auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
      ASSERT_TRUE(s.has_value()) << s.error().message;
      write(**s, "DELETE FROM filler WHERE id > 200");
      // The close copies the log (and so the free pages) into the file only after the check that
      // follows this clean open has ended, and it waits for that check only so long.
      store::finish_file_check(**s);
    }
    const auto pages = filler_pages(db);
    ASSERT_GT(pages.size(), 10u);
    switch (c.where) {
      case Where::free_page: {
        const std::uint32_t page = first_free_page(db);
        ASSERT_GT(page, 1u) << "the deleted rows left no free page";
        damage_page_in_file(db, page);
        break;
      }
      case Where::middle_page: damage_page_in_file(db, pages[pages.size() / 2]); break;
      case Where::last_page: damage_page_in_file(db, pages.back()); break;
      case Where::header_page: damage_page_in_file(db, 1); break;
    }
    const std::string db_before = file_bytes(db);
    bool found_at_open = false;
    {
      auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
      found_at_open = !s.has_value();
      if (s && wait) {
        // Whether or not the check has ended by now, this write never reaches the file.
        (void)try_write(**s, "CREATE TABLE other(x); INSERT INTO other VALUES (1)");
        store::finish_file_check(**s);
        auto refused = try_write(**s, "CREATE TABLE later(x)");
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(file_check::is_refusal(refused.error(), db)) << refused.error().message;
      } else if (s) {
        // Closed with nothing written. The close waits for the check in this same way, but for
        // kCheckWaitAtClose only: at idle priority on a busy machine the check can outlast that,
        // and is then stopped (AStoppedCheckLeavesTheFileUncheckedAndItsLogBeside). Here the wait
        // has no such end, so the check always finds the damage before the close.
        store::end_file_check(**s, std::chrono::hours(24));
        ASSERT_NE((*s)->checked_health, nullptr);
        EXPECT_TRUE((*s)->checked_health->damaged.has_value());
      } else {
        // Damage SQLite meets while opening is refused at once.
        EXPECT_TRUE(file_check::is_refusal(s.error(), db)) << s.error().message;
      }
    }
    EXPECT_TRUE(file_bytes(db) == db_before) << "the database file changed";
    std::vector<std::string> notices;
    auto again = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(file_check::is_refusal(again.error(), db)) << again.error().message;
    EXPECT_TRUE(file_bytes(db) == db_before) << "the database file changed";
    // The last run closed the store: the line for the log never says it did not. Once the damage
    // was found (the check waited for here), it says so.
    for (const auto& line : notices) EXPECT_EQ(line.find("did not close the store"), std::string::npos) << line;
    if (wait || !found_at_open) {
      ASSERT_FALSE(notices.empty());
      EXPECT_NE(notices[0].find("the last run found the store damaged"), std::string::npos) << notices[0];
    }
  }
}

// A sound store closed cleanly: the check after the open passes, and from then on the log is
// copied into the file as before (the close leaves an empty log), without a line for the log.
TEST(DamagedStore, AfterACleanCloseASoundFileIsCheckedAndItsLogCopiedIn) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path db = store::database_path(dir);
  make_store(dir);
  std::vector<std::string> notices;
  {
    auto s = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
    ASSERT_TRUE(s.has_value()) << s.error().message;
    write(**s, "UPDATE filler SET body = 'w' WHERE id = 2");
    store::finish_file_check(**s);
    write(**s, "UPDATE filler SET body = 'v' WHERE id = 3");
  }
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_EQ(fs::file_size(wal_owner::log_path(db)), 0u) << "the close did not copy the log in";
  auto next = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_TRUE(notices.empty()) << notices.front();
}

// A close waits for the check that follows the open only so long: on a machine kept busy the
// check, at idle priority, gets almost no processor time. Stopped, it leaves the file unchecked:
// nothing of the log goes into the file at the close, and the store opens again without checking
// the whole file first (which held the first list back for seconds at 1M messages): the check
// follows that open as it follows any clean one, and the log is copied in once it has passed.
TEST(DamagedStore, AStoppedCheckLeavesTheFileUncheckedAndItsLogBeside) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path db = store::database_path(dir);
  {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    // About 60 MB: the check takes far longer than the rest of the next open.
    write(**s,
          "CREATE TABLE filler(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
          "INSERT INTO filler(id, body) SELECT i, printf('%.1000c', 'x') FROM n;");
  }
  {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    write(**s, "UPDATE filler SET body = 'w' WHERE id = 2");
    store::end_file_check(**s, std::chrono::milliseconds(0));
    ASSERT_NE((*s)->checked_health, nullptr);
    {
      std::lock_guard guard((*s)->checked_health->end_lock);
      EXPECT_TRUE((*s)->checked_health->check_ended);
    }
    EXPECT_FALSE((*s)->checked_health->checked.load()) << "the check was not stopped";
    EXPECT_FALSE((*s)->checked_health->damaged.has_value());
  }
  EXPECT_GT(fs::file_size(wal_owner::log_path(db)), 0u) << "the close copied the log into an unchecked file";
  std::vector<std::string> notices;
  auto next = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  auto body = read::with_reader(*(*next)->readers, [](db::Connection& c) {
    return c.query_int64("SELECT length(body) FROM filler WHERE id = 2");
  });
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(body->value_or(-1), 1);
  EXPECT_TRUE(notices.empty()) << "checked before the open: " << notices.front();
  ASSERT_NE((*next)->checked_health, nullptr) << "no check follows the open";
  store::finish_file_check(**next);
  EXPECT_TRUE((*next)->checked_health->checked.load());
  write(**next, "UPDATE filler SET body = 'v' WHERE id = 3");
  next->reset();
  EXPECT_EQ(fs::file_size(wal_owner::log_path(db)), 0u) << "the close did not copy the log in";
}

// How many bytes the calling thread has read through system calls so far (page cache hits
// included).
std::int64_t bytes_read_by_this_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/thread-self/io";
  return 0;
}

// A stop asked before the check has begun (a close that comes before the check, at idle
// priority, has had the processor, as on a busy machine) ends it before it reads the file: SQLite
// forgets an interrupt that comes before a connection's statement starts, and its one step over
// the pages calls no progress handler, so such a stop used to let the whole file be read, and the
// close wait for it.
TEST(DamagedStore, ACheckStoppedBeforeItBeginsDoesNotReadTheFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path db = store::database_path(dir);
  {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    write(**s,
          "CREATE TABLE filler(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
          "INSERT INTO filler(id, body) SELECT i, printf('%.1000c', 'x') FROM n;");
  }
  const auto file_bytes = static_cast<std::int64_t>(fs::file_size(db));
  ASSERT_GT(file_bytes, 30'000'000);
  file_check::FileHealth health;
  health.db = db;
  std::stop_source stop;
  stop.request_stop();
  const std::int64_t before = bytes_read_by_this_thread();
  file_check::check_after_open(health, stop.get_token());
  const std::int64_t read = bytes_read_by_this_thread() - before;
  EXPECT_LT(read, file_bytes / 10) << "the stopped check read " << read << " of " << file_bytes << " bytes";
  EXPECT_TRUE(health.check_ended);
  EXPECT_FALSE(health.checked.load());
  EXPECT_FALSE(health.damaged.has_value());
}

// The refusal counts what the file still tells of the changes that had not reached the provider.
TEST(DamagedStore, TheRefusalNamesTheChangesStillWaiting) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path db = store::database_path(dir);
  make_store(dir);
  {
    auto s = store::open(dir, fixed_clock(), [](const std::string&) {});
    ASSERT_TRUE(s.has_value());
    write(**s,
          "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES "
          "('u1', 1, 'archive', '[]', '{}', 'queued', 0), ('u2', 1, 'flag', '[]', '{}', 'inflight', 0),"
          "('u3', 1, 'flag', '[]', '{}', 'done', 0)");
  }
  const std::string with_changes = file_check::refusal(db, "test").message;
  EXPECT_NE(with_changes.find("Not yet on your provider, and lost when you start over: 2 changes to your mail"),
            std::string::npos)
      << with_changes;
  damage_page_in_file(db, 1);
  const std::string unreadable = file_check::refusal(db, "test").message;
  EXPECT_NE(unreadable.find("These could not be read from the damaged file and may be lost: messages waiting to be "
                            "sent, drafts not yet saved to your provider, changes to your mail"),
            std::string::npos)
      << unreadable;
}

}  // namespace
}  // namespace velmorant
