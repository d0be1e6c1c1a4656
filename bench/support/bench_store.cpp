#include "support/bench_store.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::bench_support {

TempStore::TempStore(Clock clock) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  auto opened = store::open(dir_ / "data", std::move(clock));
  if (!opened) {
    error_ = opened.error().message;
    return;
  }
  store_ = std::move(*opened);
}

TempStore::~TempStore() {
  store_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

pid_t writer_thread_id(Store& store) {
  pid_t tid = 0;
  (void)writer::call(
      store.writer, false,
      [&](WriteTx&) -> Status {
        tid = ::gettid();
        return {};
      },
      nullptr, writer::Interactive::own_work);
  return tid;
}

Status add_bench_account(Store& store, std::string_view capabilities) {
  constexpr std::string_view kAccount =
      "INSERT INTO account(provider, email, membership, capabilities) VALUES ('fake', 'bench@example.com', 'multi', ?1)";
  constexpr std::string_view kContainers =
      "INSERT INTO container(account_id, remote_id, role, name) VALUES"
      " (1, 'INBOX', 'inbox', 'Inbox'), (1, 'ARCHIVE', 'archive', 'Archive'), (1, 'SENT', 'sent', 'Sent')";
  return writer::call(store.writer, false, [&](WriteTx& tx) -> Status {
    if (auto ran = tx.conn.execute(kAccount, capabilities); !ran) return ran;
    return tx.conn.execute(kContainers);
  });
}

RemoteMessage conversation_message(std::int64_t n) {
  RemoteMessage m;
  m.remote_id = "r" + std::to_string(n);
  m.message_id = "<m" + std::to_string(n) + "@bench.example>";
  m.date = kT0 + n * kMinute;
  m.snippet = "A short preview of message " + std::to_string(n);
  m.sender = MailAddress{"person" + std::to_string(n % 97) + "@example.com", "Person " + std::to_string(n % 97)};
  m.recipients = {{"bench@example.com", std::string("Me")}};
  m.read = n % 4 != 0;
  m.labels = n % 5 == 0 ? std::vector<std::string>{"Work"} : std::vector<std::string>{};
  m.containers = {n % 10 == 0 ? "SENT" : (n % 7 == 0 ? "ARCHIVE" : "INBOX")};
  const std::int64_t position = n % 6;
  if (position == 0) {
    m.subject = "Topic " + std::to_string(n);
  } else {
    m.subject = "Re: Topic " + std::to_string(n - position);
    for (std::int64_t k = n - position; k < n; ++k) {
      m.references.push_back("<m" + std::to_string(k) + "@bench.example>");
    }
    m.in_reply_to = m.references.back();
  }
  return m;
}

Status insert_and_refresh(Store& store, std::int64_t account, const std::vector<RemoteMessage>& messages) {
  return writer::call(store.writer, false, [&](WriteTx& tx) -> Status {
    std::set<std::int64_t> touched;
    for (const RemoteMessage& m : messages) {
      auto r = threading::insert_message(tx, account, true, ThreadHint::HintOnly, m, touched);
      if (!r) return std::unexpected(r.error());
    }
    for (std::int64_t t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
    }
    return {};
  });
}

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace velmorant::bench_support
