// What the store benchmarks share: a store in a fresh temporary directory, the bench account
// with its Inbox, Archive and Sent, generated conversations, and the insert path the sync
// application takes (insert, then refresh every touched thread, in one job).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::bench_support {

inline constexpr std::int64_t kT0 = 1'690'000'000'000;
inline constexpr std::int64_t kMinute = 60'000;

// A store opened in a fresh temporary directory; the directory goes with it.
class TempStore {
 public:
  explicit TempStore(Clock clock = [] { return kT0; });
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  bool ok() const { return store_ != nullptr; }
  // Why the store did not open.
  const std::string& error() const { return error_; }
  Store& store() { return *store_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  std::string error_ = "temporary directory";
};

// Account 1 ("bench@example.com", multi-folder, the given capabilities document) with the
// containers INBOX, ARCHIVE and SENT, in one job.
[[nodiscard]] Status add_bench_account(Store& store, std::string_view capabilities);

// Message `n` of generated mail: conversations of up to six messages, each reply naming its
// parent and carrying the chain before it; a fifth labelled, three in four read, a few in Sent
// or Archive.
RemoteMessage conversation_message(std::int64_t n);

// Inserts the messages for `account` in one job and refreshes the threads they touched.
[[nodiscard]] Status insert_and_refresh(Store& store, std::int64_t account, const std::vector<RemoteMessage>& messages);

// The thread id of the store's writer. Asked on the interactive lane as the store's own work: as
// a user's write it would make a sync that follows start with short page jobs.
[[nodiscard]] pid_t writer_thread_id(Store& store);

// CPU time of the calling thread, in microseconds: what a job costs without the waits of a busy
// machine.
[[nodiscard]] double thread_cpu_us();

}  // namespace velmorant::bench_support
