// Schema migrations: creating the schema from nothing, upgrading a populated version-12 database
// (the contact split of version 13 touches every message and contact), and moving a version-30
// vector table to its smaller chunks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/schema/migrations.hpp"

namespace {

using velmorant::db::Connection;
namespace migrations = velmorant::migrations;

// A connection set up as the store's writer on a new file in its own temporary directory.
struct BenchDb {
  std::filesystem::path dir;
  std::unique_ptr<Connection> conn;

  explicit BenchDb(int n) {
    dir = std::filesystem::temp_directory_path() / fmt::format("velmorant-bench-{}-{}", ::getpid(), n);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!velmorant::vec::ensure_registered()) return;
    auto c = Connection::open((dir / "velmorant.sqlite").string(), velmorant::db::OpenMode::ReadWriteCreate);
    if (!c || !velmorant::db::configure_connection(**c)) return;
    conn = std::move(*c);
  }
  ~BenchDb() {
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_CreateSchema(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDb db(n++);
    state.ResumeTiming();
    if (!db.conn || !migrations::migrate(*db.conn)) {
      state.SkipWithError("migration failed");
      return;
    }
    state.PauseTiming();  // the teardown is not part of the measure
    db.conn.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateSchema)->Unit(benchmark::kMillisecond);

// Times upgrading a database at `from` holding `fixture` to the newest version, round after round.
void time_upgrade(benchmark::State& state, std::uint32_t from, const std::string& fixture) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDb db(n++);
    if (!db.conn || !migrations::migrate_to(*db.conn, from) || !db.conn->exec(fixture)) {
      state.SkipWithError("fixture failed");
      return;
    }
    state.ResumeTiming();
    if (!migrations::migrate(*db.conn)) {
      state.SkipWithError("migration failed");
      return;
    }
    state.PauseTiming();
    db.conn.reset();
    state.ResumeTiming();
  }
}

// Messages in two accounts, each from one of messages / 10 contacts that both accounts use.
void BM_UpgradeFrom12(benchmark::State& state) {
  const auto messages = state.range(0);
  const std::string fixture = fmt::format(R"sql(
    BEGIN;
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES
      (1, 'gmail', 'a@example.com', 'multi', '{{}}'), (2, 'graph', 'b@example.com', 'exclusive', '{{}}');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
    INSERT INTO contact(id, email, name) SELECT i, 'c' || i || '@example.com', 'Person ' || i FROM n;
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 0), (2, 2, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1})
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state, from_contact_id)
      SELECT i, 1 + i % 2, 1 + i % 2, 'r' || i, i, 0, 0, 1 + i % {0} FROM n;
    INSERT INTO message_participant(message_id, contact_id, role)
      SELECT id, from_contact_id, 0 FROM message ORDER BY id;
    COMMIT;
  )sql",
                                          messages / 10, messages);
  time_upgrade(state, 12, fixture);
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_UpgradeFrom12)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Vectors of one model in a version-30 table (chunks of 1,024), moved to the chunks of 128.
void BM_UpgradeVectorsFrom30(benchmark::State& state) {
  const auto vectors = state.range(0);
  const std::string fixture = fmt::format(R"sql(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
    INSERT INTO message_vec(rowid, model_id, embedding, coarse)
      SELECT i, 1, vec_int8(randomblob(768)), vec_bit(randomblob(96)) FROM n;
    COMMIT;
  )sql",
                                          vectors);
  time_upgrade(state, 30, fixture);
  state.SetItemsProcessed(state.iterations() * vectors);
}
BENCHMARK(BM_UpgradeVectorsFrom30)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
