// Crash safety of local changes: a child process opens the store and runs random thread commands,
// undos and the change-replay loop against a fake provider that lives in this process, at the
// other end of a socket pair; the child is killed with SIGKILL at random points and started again,
// many times. At the end the outbox is drained and the provider must hold exactly what the store
// shows: no change lost, none applied twice to a different effect (targets are absolute), and no
// row left in flight after an open.
//
// VELMORANT_CRASH_KILLS sets the number of kills (200 by default; 1000 for a long run).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {
namespace {

constexpr int kThreads = 24;
constexpr int kLabels = 3;
constexpr std::int64_t kBase = 1'700'000'000'000;

// What the fake provider holds for one message.
struct ProviderMessage {
  bool read = false;
  bool flagged = false;
  std::set<std::int64_t> containers;
  std::set<std::int64_t> labels;
  friend bool operator==(const ProviderMessage&, const ProviderMessage&) = default;
};
using Provider = std::map<std::int64_t, ProviderMessage>;

void apply_to_provider(Provider& provider, const MessageStateMap& args) {
  for (const auto& [id, state] : args) {
    ProviderMessage& m = provider[id];
    if (const auto* r = std::get_if<MessageState::Read>(&state.state)) m.read = r->value;
    if (const auto* f = std::get_if<MessageState::Flag>(&state.state)) m.flagged = f->value;
    if (const auto* c = std::get_if<MessageState::Containers>(&state.state)) m.containers = c->ids;
    if (const auto* l = std::get_if<MessageState::Labels>(&state.state)) m.labels = l->ids;
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::shared_ptr<Store> open_store(const std::filesystem::path& dir, std::int64_t start) {
  auto clock = std::make_shared<std::atomic<std::int64_t>>(start);
  auto opened = store::open(dir, [clock] { return clock->fetch_add(700); });
  if (!opened) return nullptr;
  return std::move(*opened);
}

// Sends one row to the provider; true when the provider took it.
using Send = std::function<bool(const DueChange&)>;

// One pass of the change-replay loop: due rows, claim, send, acknowledge (or retry).
bool replay_pass(Store& s, const Send& send, std::mt19937& rng) {
  auto due = writer::call(s.writer, false, [](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
  if (!due) return false;
  for (const DueChange& row : *due) {
    auto claimed = writer::call(s.writer, false, [&](WriteTx& tx) { return outbox::claim(tx, row.id); });
    if (!claimed || !*claimed) continue;
    if (rng() % 10 == 0) {  // a failure worth retrying; the provider saw nothing
      (void)writer::call(s.writer, false, [&](WriteTx& tx) { return outbox::schedule_retry(tx, row.id, "busy"); });
      continue;
    }
    if (!send(row)) return false;
    (void)writer::call(s.writer, false, [&](WriteTx& tx) { return outbox::mark_acked(tx, row.id); });
  }
  return !due->empty();
}

[[noreturn]] void child_main(const std::filesystem::path& dir, int fd, std::uint32_t seed, std::int64_t start) {
  auto s = open_store(dir, start);
  if (!s) _exit(3);
  std::mt19937 rng(seed);
  const char ready = 'r';
  if (!write_all(fd, &ready, 1)) _exit(4);
  const Send send = [fd](const DueChange& row) {
    const std::string text = outbox::inverse_to_json(row.args);
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    if (!write_all(fd, &size, sizeof size) || !write_all(fd, text.data(), text.size())) return false;
    char reply = 0;
    return read_all(fd, &reply, 1) && reply == 'k';
  };
  const std::vector<std::string> commands = {"toggleRead", "toggleFlag", "archive", "moveToInbox", "trash"};
  for (int step = 0; step < 100000; ++step) {
    const unsigned pick = rng() % 100;
    if (pick < 40) {
      std::vector<std::int64_t> threads{static_cast<std::int64_t>(rng() % kThreads + 1)};
      if (rng() % 3 == 0) threads.push_back(static_cast<std::int64_t>(rng() % kThreads + 1));
      const std::string& command = commands[rng() % commands.size()];
      (void)writer::call(s->writer, false, [&](WriteTx& tx) {
        return jobs::run_command(tx, command, std::nullopt, threads);
      });
    } else if (pick < 55) {
      const std::int64_t label = static_cast<std::int64_t>(rng() % kLabels + 1);
      const std::vector<std::int64_t> threads{static_cast<std::int64_t>(rng() % kThreads + 1)};
      const bool on = rng() % 2 == 0;
      (void)writer::call(s->writer, false, [&](WriteTx& tx) { return jobs::set_label(tx, threads, label, on); });
    } else if (pick < 65) {
      // Undo some queued, in-flight or acknowledged change by its token.
      (void)writer::call(s->writer, false, [&](WriteTx& tx) -> Status {
        auto token = tx.conn.query_text(
            "SELECT client_uuid FROM pending_mutation WHERE state IN ('queued', 'inflight', 'acked') AND kind != 'undo'"
            " ORDER BY random() LIMIT 1");
        if (!token) return std::unexpected(token.error());
        if (!*token) return {};
        auto done = jobs::undo(tx, **token);
        if (!done) return std::unexpected(done.error());
        return {};
      });
    } else {
      if (!replay_pass(*s, send, rng)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  _exit(0);
}

std::map<std::int64_t, ProviderMessage> local_state(Store& s) {
  std::map<std::int64_t, ProviderMessage> out;
  auto rows = read::with_reader(*s.readers, [&](db::Connection& c) -> Result<bool> {
    auto st = c.prepare("SELECT id, is_read, flag_state = 1 FROM message ORDER BY id");
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[st->int64(0)] = ProviderMessage{st->int64(1) != 0, st->int64(2) != 0, {}, {}};
    }
    auto in = c.prepare("SELECT message_id, container_id FROM message_container ORDER BY 1, 2");
    if (!in) return std::unexpected(in.error());
    while (true) {
      auto more = in->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[in->int64(0)].containers.insert(in->int64(1));
    }
    auto labelled = c.prepare("SELECT message_id, label_id FROM message_label ORDER BY 1, 2");
    if (!labelled) return std::unexpected(labelled.error());
    while (true) {
      auto more = labelled->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[labelled->int64(0)].labels.insert(labelled->int64(1));
    }
    return true;
  });
  EXPECT_TRUE(rows);
  return out;
}

TEST(OutboxCrash, RandomKillsLoseNothingAndApplyNothingTwice) {
  int kills = 200;
  if (const char* env = std::getenv("VELMORANT_CRASH_KILLS")) kills = std::max(1, std::atoi(env));
  runtime_testing::TempDir dir;
  const auto data = dir.path() / "data";
  Provider provider;
  {
    auto s = open_store(data, kBase);
    ASSERT_TRUE(s);
    auto seeded = writer::call(s->writer, false, [](WriteTx& tx) -> Status {
      std::string sql =
          "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');"
          "INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox'),"
          " (2, 1, 'ARCHIVE', 'archive', 'Archive'), (3, 1, 'TRASH', 'trash', 'Trash');"
          "INSERT INTO label(id, account_id, scope, remote_id, name) VALUES (1, 1, 'server', 'L1', 'One'),"
          " (2, 1, 'server', 'L2', 'Two'), (3, 1, 'server', 'L3', 'Three');";
      for (int t = 1; t <= kThreads; ++t) {
        sql += "INSERT INTO thread(id, account_id, last_msg_at) VALUES (" + std::to_string(t) + ", 1, " +
               std::to_string(kBase + t) + ");";
        for (int k = 0; k < 2; ++k) {
          const int m = 2 * t - k;
          sql += "INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES (" +
                 std::to_string(m) + ", 1, " + std::to_string(t) + ", 'r" + std::to_string(m) + "', " +
                 std::to_string(kBase + m) + ", 0, 0);"
                 "INSERT INTO message_container(message_id, container_id) VALUES (" + std::to_string(m) + ", 1);";
        }
      }
      return tx.conn.exec(sql);
    });
    ASSERT_TRUE(seeded) << seeded.error().message;
    provider = local_state(*s);
  }

  std::mt19937 rng(20261216);
  std::int64_t clock_start = kBase;
  int sent = 0;
  for (int kill = 0; kill < kills; ++kill) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    clock_start += 10'000'000;  // each run's clock starts after the last one's
    const std::uint32_t seed = static_cast<std::uint32_t>(rng());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child_main(data, fds[1], seed, clock_start);
    }
    ::close(fds[1]);
    const int fd = fds[0];
    char ready = 0;
    bool opened = read_all(fd, &ready, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 60'000);
    while (opened) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint32_t size = 0;
      if (!read_all(fd, &size, sizeof size)) break;
      std::string text(size, '\0');
      if (!read_all(fd, text.data(), size)) break;
      auto args = outbox::parse_inverse_json(text);
      ASSERT_TRUE(args);
      apply_to_provider(provider, *args);
      ++sent;
      const char ok = 'k';
      if (!write_all(fd, &ok, 1)) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    ASSERT_TRUE(opened) << "the child could not open the store (status " << status << ")";
  }

  // Open once more, check nothing is in flight, and drain the outbox far in the future.
  auto s = open_store(data, clock_start + 1'000'000'000);
  ASSERT_TRUE(s);
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'inflight'").value_or(1), 0u);
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'failed'").value_or(1), 0u);
  std::mt19937 drain_rng(7);
  const Send local_send = [&](const DueChange& row) {
    apply_to_provider(provider, row.args);
    return true;
  };
  for (int pass = 0; pass < 10000; ++pass) {
    auto due = writer::call(s->writer, false, [](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
    ASSERT_TRUE(due);
    if (due->empty() &&
        read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'queued'").value_or(1) == 0) {
      break;
    }
    (void)replay_pass(*s, local_send, drain_rng);
  }
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state IN ('queued', 'inflight')")
                .value_or(1),
            0u);
  const auto local = local_state(*s);
  int differing = 0;
  for (const auto& [id, mine] : local) {
    const auto theirs = provider.find(id);
    if (theirs == provider.end() || !(theirs->second == mine)) {
      if (++differing <= 5) ADD_FAILURE() << "message " << id << " differs between the store and the provider";
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(sent, 0);
  RecordProperty("kills", kills);
  RecordProperty("rows_sent", sent);
}

}  // namespace
}  // namespace velmorant
