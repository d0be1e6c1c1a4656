#include "velmorant/store/search/held_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/runtime_support.hpp"
#include "support/unit_vectors.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

using mail_testing::unit_vector;

constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr int kMessages = 1500;

std::vector<std::uint8_t> bits_of(std::uint32_t seed) { return embeddings::quantize(unit_vector(seed), 400.0F).bits; }

// The file of the mapping of this process that holds `address`, from /proc/self/maps; empty for
// memory of the process's own (or when no mapping holds it).
std::string mapped_file_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, path;
    in >> range >> perms >> offset >> device >> inode;
    std::getline(in >> std::ws, path);
    const auto dash = range.find('-');
    const auto low = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (at >= low && at < high) return path;
  }
  return {};
}

// A store directory with one account, kMessages messages (id i dated i) and a vector each (message
// i's from seed i), opened and closed by these helpers.
class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open();
    auto filled = writer::call(s->writer, false, [&](WriteTx& tx) -> Status {
      return with_vectors_ ? mail_testing::fill_with_vectors(tx, kMessages, model_)
                           : mail_testing::fill_messages(tx, kMessages);
    });
    ASSERT_TRUE(filled) << filled.error().message;
  }

  std::shared_ptr<Store> open() {
    auto s = store::open(dir_, [] { return kT0; });
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : nullptr;
  }
  // Opens the store, lets the warm-up finish (the indexes built or taken from the file) and closes
  // it, which writes the file.
  void open_and_close() {
    auto s = open();
    ASSERT_TRUE(s);
    store::finish_warm_up(*s);
  }
  std::filesystem::path file() const { return search::held_file::path_of(store::database_path(dir_)); }
  // The token the last close stored, read beside the store (while it is closed).
  std::vector<std::vector<std::uint8_t>> tokens() {
    std::vector<std::vector<std::uint8_t>> out;
    auto c = db::Connection::open(store::database_path(dir_).string(), db::OpenMode::ReadOnly);
    EXPECT_TRUE(c);
    if (!c) return out;
    auto st = (*c)->prepare("SELECT token FROM search_held_file");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) {
      const auto b = st->blob(0);
      out.emplace_back(b.begin(), b.end());
    }
    return out;
  }
  // The one token the last close stored, as a token; all zero (and a failure) unless there is one.
  search::held_file::Token kept_token() {
    search::held_file::Token token{};
    const auto kept = tokens();
    EXPECT_EQ(kept.size(), 1u);
    if (kept.size() != 1 || kept[0].size() != token.size()) {
      ADD_FAILURE() << "no token of " << token.size() << " bytes";
      return token;
    }
    std::copy(kept[0].begin(), kept[0].end(), token.begin());
    return token;
  }
  // The nearest stored row to `bits` in the store's index, and the date it holds for `id`.
  std::int64_t nearest(Store& s, const std::vector<std::uint8_t>& bits) {
    auto got = read::with_reader(*s.readers, [&](db::Connection& conn) {
      return s.readers->coarse->nearest(conn, model_, std::nullopt, bits, 1);
    });
    EXPECT_TRUE(got) << got.error().message;
    return got && !got->empty() ? got->front() : -1;
  }
  std::optional<std::int64_t> date_of(Store& s, std::int64_t id) {
    auto got = read::with_reader(*s.readers, [&](db::Connection& conn) {
      return s.readers->dates->with_account(conn, 1, [&](const search::AccountDates& d) { return d.date(id); });
    });
    EXPECT_TRUE(got) << got.error().message;
    return got && *got ? **got : std::nullopt;
  }
  // Opens and closes the store, then opens it again: the dates it holds, and the facts beside
  // them, are the file's pages, and the facts are those the tables give.
  void expect_dates_served_from_the_files_map() {
    {
      // Facts of every kind, so the file's bytes are not all alike.
      auto s = open();
      ASSERT_TRUE(s);
      write(*s, [](WriteTx& tx) {
        return tx.conn.exec(
            "UPDATE message SET is_read = id % 2, has_attachments = (id % 3 = 0), flag_state = (id % 5 = 0),"
            " is_draft = (id % 7 = 0);"
            "INSERT INTO container(id, account_id, remote_id, role, name) VALUES"
            " (1, 1, 'in', 'inbox', 'Inbox'), (2, 1, 'tr', 'trash', 'Trash'), (3, 1, 'se', 'sent', 'Sent');"
            "INSERT INTO message_container(message_id, container_id)"
            " SELECT id, CASE WHEN id % 11 = 0 THEN 2 ELSE 1 END FROM message WHERE id % 13 != 0;"
            "INSERT INTO message_container(message_id, container_id) SELECT id, 3 FROM message WHERE id % 4 = 0");
      });
    }
    open_and_close();
    auto s = open();
    ASSERT_TRUE(s);
    store::finish_warm_up(*s);
    ASSERT_EQ(s->readers->dates->size(1), static_cast<std::size_t>(kMessages));
    using Tables = std::pair<const void*, std::pair<const void*, search::HeldArray<std::uint8_t>>>;
    auto table = read::with_reader(*s->readers, [&](db::Connection& conn) {
      return s->readers->dates->with_account(conn, 1, [&](const search::AccountDates& d) {
        return Tables{d.table().data(), {d.facts_table().data(), d.facts_table()}};
      });
    });
    ASSERT_TRUE(table && *table) << (table ? "not held" : table.error().message);
    EXPECT_EQ(std::filesystem::path(mapped_file_of((*table)->first)), file());
    EXPECT_EQ(std::filesystem::path(mapped_file_of((*table)->second.first)), file());
    EXPECT_EQ(date_of(*s, 700), 700);
    // The same facts as an index that reads them from the tables.
    search::DateIndex fresh;
    auto built = read::with_reader(*s->readers, [&](db::Connection& conn) {
      return fresh.with_account(conn, 1, [&](const search::AccountDates& d) { return d.facts_table(); });
    });
    ASSERT_TRUE(built && *built);
    EXPECT_EQ(**built, (*table)->second.second);
    std::set<std::uint8_t> kinds((*table)->second.second.begin(), (*table)->second.second.end());
    EXPECT_GE(kinds.size(), 8u);
  }
  void write(Store& s, const std::function<Status(WriteTx&)>& body) {
    auto done = writer::call(s.writer, false, [&](WriteTx& tx) { return body(tx); });
    ASSERT_TRUE(done) << done.error().message;
  }

  runtime_testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path() / "data";
  std::int64_t model_ = 0;
  bool with_vectors_ = true;
};

// The same store without a vector: no model has run yet.
class HeldDatesOnlyTest : public HeldFileTest {
 protected:
  HeldDatesOnlyTest() { with_vectors_ = false; }
};

// A clean close writes the file and commits one token naming it; the next opening takes the token
// out before anything else, fills both indexes from the file, and follows the commits made after
// it opened. Then the close writes a new file with a new token.
TEST_F(HeldFileTest, ACleanCloseKeepsTheIndexesForTheNextOpening) {
  open_and_close();
  const auto first = tokens();
  ASSERT_EQ(first.size(), 1u);
  const search::held_file::Token token = kept_token();

  auto dates = search::held_file::read_dates(file(), token);
  ASSERT_TRUE(dates);
  ASSERT_EQ(dates->size(), 1u);
  EXPECT_EQ(dates->at(1).size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(dates->at(1).date(700), 700);
  auto held = search::held_file::read_coarse(file(), token);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->model, model_);
  ASSERT_EQ(held->rowids.size(), static_cast<std::size_t>(kMessages));
  for (std::size_t i = 0; i < held->rowids.size(); i += 97) {
    EXPECT_EQ(held->accounts[i], 1);
    EXPECT_EQ(held->bits[i], search::CoarseIndex::pack(bits_of(static_cast<std::uint32_t>(held->rowids[i]))));
  }
  search::held_file::Token other = token;
  other[0] ^= 1;
  EXPECT_FALSE(search::held_file::read_dates(file(), other));
  EXPECT_FALSE(search::held_file::read_coarse(file(), other));

  {
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM search_held_file").value_or(1), 0u);
    // A vector replaced and a message dated anew right after opening, while the warm-up may be
    // taking the file in.
    write(*s, [&](WriteTx& tx) -> Status {
      if (auto ok = embeddings::store_vector(tx, 700, model_, unit_vector(9000)); !ok) return ok;
      return tx.conn.exec("UPDATE message SET date = 5 WHERE id = 701");
    });
    store::finish_warm_up(*s);
    EXPECT_TRUE(s->readers->coarse->built_for(model_));
    EXPECT_EQ(s->readers->coarse->size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(s->readers->dates->size(1), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(nearest(*s, bits_of(9000)), 700);
    EXPECT_EQ(nearest(*s, bits_of(702)), 702);
    EXPECT_EQ(date_of(*s, 701), 5);
    EXPECT_EQ(date_of(*s, 702), 702);
  }
  const auto second = tokens();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  // The next opening sees what the last run changed.
  auto s = open();
  ASSERT_TRUE(s);
  store::finish_warm_up(*s);
  EXPECT_EQ(nearest(*s, bits_of(9000)), 700);
  EXPECT_EQ(date_of(*s, 701), 5);
}


// The dates taken from the file at opening are the file's pages where they lie, not a copy: a
// copy of a million messages' dates is 8 MB of fresh memory to fault in before the first search
// can use them.
TEST_F(HeldFileTest, TheDatesTakenFromTheFileAreServedFromItsMap) { expect_dates_served_from_the_files_map(); }

// A store without vectors keeps its dates all the same: its file has no section of sign bits,
// and a reader took the place where that section would begin, past the file's end, for damage.
TEST_F(HeldDatesOnlyTest, AFileWithoutSignBitsStillGivesTheDates) {
  open_and_close();
  const search::held_file::Token token = kept_token();
  auto dates = search::held_file::read_dates(file(), token);
  ASSERT_TRUE(dates);
  EXPECT_EQ(dates->at(1).size(), static_cast<std::size_t>(kMessages));
  EXPECT_FALSE(search::held_file::read_coarse(file(), token));
  expect_dates_served_from_the_files_map();
}


// Every account's dates go through the file, each account's table mapped on its own: a second
// account whose messages lie between the first one's (ids taken in turn as two accounts sync).
TEST_F(HeldDatesOnlyTest, EachAccountsDatesComeFromTheFile) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    write(*s, [&](WriteTx& tx) -> Status {
      return tx.conn.exec(
          "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (2, 'fake', 'b@x', 'multi', '{}');"
          "UPDATE message SET account_id = 2, date = id + 7 WHERE id % 3 = 0;"
          "UPDATE thread SET account_id = 2 WHERE id % 3 = 0");
    });
  }
  open_and_close();
  auto s = open();
  ASSERT_TRUE(s);
  store::finish_warm_up(*s);
  EXPECT_EQ(s->readers->dates->size(1), static_cast<std::size_t>(kMessages - kMessages / 3));
  EXPECT_EQ(s->readers->dates->size(2), static_cast<std::size_t>(kMessages / 3));
  for (std::int64_t account : {1, 2}) {
    auto got = read::with_reader(*s->readers, [&](db::Connection& conn) {
      return s->readers->dates->with_account(conn, account, [&](const search::AccountDates& d) {
        return std::pair{static_cast<const void*>(d.table().data()), std::pair{d.date(699), d.date(700)}};
      });
    });
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(std::filesystem::path(mapped_file_of((*got)->first)), file()) << "account " << account;
    // 699 is the second account's (dated 706), 700 the first one's.
    const auto [d699, d700] = (*got)->second;
    EXPECT_EQ(d699, account == 2 ? std::optional<std::int64_t>(706) : std::nullopt);
    EXPECT_EQ(d700, account == 1 ? std::optional<std::int64_t>(700) : std::nullopt);
  }
}

// A file the token does not name, or one that is damaged, is not used: the indexes are built from
// the tables, so they hold what the tables hold. Each case starts from a clean close (file and
// token in place), then changes a vector and a date as a run would, and leaves the file or token
// as the case says.
TEST_F(HeldFileTest, AFileThatDoesNotSpeakForTheDatabaseIsNotUsed) {
  enum class Damage { Stale, NoToken, Missing, Cut, FlippedInTheDates, FlippedInTheBits, Empty };
  for (Damage damage : {Damage::Stale, Damage::NoToken, Damage::Missing, Damage::Cut, Damage::FlippedInTheDates,
                        Damage::FlippedInTheBits, Damage::Empty}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const auto seed = 9100 + static_cast<std::uint32_t>(damage);
    const std::int64_t id = 300 + static_cast<std::int64_t>(damage);
    open_and_close();
    const std::filesystem::path kept = dir_ / "kept";
    std::filesystem::copy_file(file(), kept, std::filesystem::copy_options::overwrite_existing);
    {
      auto s = open();
      ASSERT_TRUE(s);
      store::finish_warm_up(*s);
      write(*s, [&](WriteTx& tx) -> Status {
        if (auto ok = embeddings::store_vector(tx, id, model_, unit_vector(seed)); !ok) return ok;
        return tx.conn.exec("UPDATE message SET date = 7 WHERE id = " + std::to_string(id + 1));
      });
    }
    ASSERT_EQ(tokens().size(), 1u);
    const auto size = std::filesystem::file_size(file());
    const auto flip = [&](std::uintmax_t at) {
      std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(at));
      char c = 0;
      f.read(&c, 1);
      f.seekp(static_cast<std::streamoff>(at));
      c = static_cast<char>(c ^ 0x10);
      f.write(&c, 1);
    };
    switch (damage) {
      case Damage::Stale:  // the file of an earlier close, as a crash after it would leave
        std::filesystem::copy_file(kept, file(), std::filesystem::copy_options::overwrite_existing);
        break;
      case Damage::NoToken: {  // a run that ended without closing took the token and wrote none
        auto c = db::Connection::open(store::database_path(dir_).string(), db::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("DELETE FROM search_held_file"));
        break;
      }
      case Damage::Missing:
        std::filesystem::remove(file());
        break;
      case Damage::Cut:
        std::filesystem::resize_file(file(), size - 40);
        break;
      case Damage::FlippedInTheDates: {  // message 200's date in the first account's table
        std::ifstream in(file(), std::ios::binary);
        std::uint64_t table_at = 0;
        in.seekg(80 + 8 + 24);  // the header, the number of accounts, the first account's id, lowest id, n
        in.read(reinterpret_cast<char*>(&table_at), 8);
        ASSERT_GT(table_at, 80u);
        flip(table_at + 8 * 199);
        break;
      }
      case Damage::FlippedInTheBits:
        flip(size - 500);
        break;
      case Damage::Empty:
        std::filesystem::resize_file(file(), 0);
        break;
    }
    auto s = open();
    ASSERT_TRUE(s);
    store::finish_warm_up(*s);
    EXPECT_EQ(s->readers->coarse->size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(nearest(*s, bits_of(seed)), id);
    EXPECT_EQ(date_of(*s, id + 1), 7);
    EXPECT_EQ(date_of(*s, 200), 200);
  }
}

// The indexes' own side of it: the changes noted after `expect_held` (a commit between the opening
// and the file's rows being taken in) are read again over the rows given; a change too large to
// name makes the index read the table whole instead. The dates likewise take the ids that searches
// took from the commits during the warm-up.
class HeldRowsTest : public mail_testing::MailFixture {};

TEST_F(HeldRowsTest, ChangesSinceOpeningAreTakenInOverTheRowsGiven) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(insert(mail_testing::message("m" + std::to_string(i), kT0 + i)).message_id);
  auto model = db_.write([&](WriteTx& tx) { return embeddings::register_model(tx, "test", "1", "cpu", 768); });
  ASSERT_TRUE(model);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto ok = embeddings::store_vector(tx, ids[i], *model, unit_vector(100 + static_cast<std::uint32_t>(i))); !ok)
        return ok;
    }
    return Status{};
  }));
  // The rows as a close would have kept them, before message 5's vector changed.
  const auto kept_rows = [&] {
    search::CoarseIndex::Held held;
    held.model = *model;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      held.rowids.push_back(ids[i]);
      held.accounts.push_back(account_);
      held.bits.push_back(search::CoarseIndex::pack(bits_of(100 + static_cast<std::uint32_t>(i))));
    }
    return held;
  };
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk);
    search::CoarseIndex index;
    index.expect_held();
    ASSERT_TRUE(index.claim());
    ASSERT_TRUE(db_.write([&](WriteTx& tx) {
      return embeddings::store_vector(tx, ids[5], *model, unit_vector(bulk ? 7100 : 7000));
    }));
    if (bulk) {
      index.note_all_changed();
    } else {
      index.note_changed({ids[5]});
    }
    // Rows that are not the table's (message 6's bits stand in for 7's) show which were read.
    auto given = kept_rows();
    given.bits[7] = given.bits[6];
    ASSERT_TRUE(db_.read([&](db::Connection& conn) { return index.adopt(conn, std::move(given)); }));
    EXPECT_TRUE(index.built_for(*model));
    EXPECT_EQ(index.size(), ids.size());
    const auto near = [&](std::uint32_t seed) {
      auto got = db_.read([&](db::Connection& conn) { return index.nearest(conn, *model, std::nullopt, bits_of(seed), 1); });
      EXPECT_TRUE(got);
      return got && !got->empty() ? got->front() : -1;
    };
    EXPECT_EQ(near(bulk ? 7100 : 7000), ids[5]);
    // Given rows are kept unless the whole table was read.
    EXPECT_EQ(near(107) == ids[7], bulk);
  }

  // The dates: a search that takes a commit's ids during the warm-up, before the file's dates
  // are in, does not lose them.
  search::DateIndex dates;
  dates.begin_warm_up();
  ASSERT_TRUE(db_.write([&](WriteTx& tx) {
    return tx.conn.exec("UPDATE message SET date = 11 WHERE id = " + std::to_string(ids[3]));
  }));
  dates.note_changed({ids[3]});
  auto during = db_.read([&](db::Connection& conn) {
    return dates.with_account(conn, account_, [](const search::AccountDates& d) { return d.size(); });
  });
  ASSERT_TRUE(during);
  EXPECT_FALSE(*during);  // not held yet: the search cut without them
  search::AccountDates kept;
  for (std::size_t i = 0; i < ids.size(); ++i) kept.put(ids[i], kT0 + static_cast<std::int64_t>(i), 0);
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return dates.adopt(conn, account_, std::move(kept)); }));
  dates.end_warm_up();
  auto after = db_.read([&](db::Connection& conn) {
    return dates.with_account(conn, account_, [&](const search::AccountDates& d) {
      return std::pair{d.date(ids[3]), d.date(ids[4])};
    });
  });
  ASSERT_TRUE(after);
  ASSERT_TRUE(*after);
  EXPECT_EQ((*after)->first, 11);
  EXPECT_EQ((*after)->second, kT0 + 4);
}

// While the warm-up reads the dates from the file, a search of the account waits for them (a
// bounded time) and cuts its matches with them, a commit named meanwhile included; a warm-up that
// reads them from the table leaves the search to cut without them at once.
TEST_F(HeldRowsTest, ASearchDuringTheFilesWarmUpWaitsForItsDates) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(insert(mail_testing::message("m" + std::to_string(i), kT0 + i)).message_id);
  search::AccountDates kept;
  for (std::size_t i = 0; i < ids.size(); ++i) kept.put(ids[i], kT0 + static_cast<std::int64_t>(i), 0);
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    search::DateIndex dates;
    dates.begin_warm_up(from_file);
    ASSERT_TRUE(db_.write([&](WriteTx& tx) {
      return tx.conn.exec("UPDATE message SET date = " + std::to_string(from_file ? 11 : 12) + " WHERE id = " +
                          std::to_string(ids[3]));
    }));
    dates.note_changed({ids[3]});
    std::thread warm([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(db_.read([&](db::Connection& conn) { return dates.adopt(conn, account_, std::move(kept)); }));
      dates.end_warm_up();
    });
    auto during = db_.read([&](db::Connection& conn) {
      return dates.with_account(conn, account_, [&](const search::AccountDates& d) { return d.date(ids[3]); });
    });
    warm.join();
    ASSERT_TRUE(during);
    if (from_file) {
      ASSERT_TRUE(*during);
      EXPECT_EQ(**during, 11);
    } else {
      EXPECT_FALSE(*during);
    }
  }
}

}  // namespace
}  // namespace velmorant
