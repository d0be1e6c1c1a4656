#include "velmorant/store/foundation/wal_owner.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/data_dir.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/thread_name.hpp"

namespace velmorant::wal_owner {
namespace {

// The log format: a 32-byte header (magic, format version, page size, checkpoint sequence, two
// salts, checksum), then frames of a 24-byte header (page number, database size after a commit,
// the two salts, checksum) and one page each. Every field is big-endian; the checksums run over
// 32-bit words taken big-endian when the magic's low bit is set, little-endian otherwise.
constexpr std::uint32_t kLogMagic = 0x377f0682;
constexpr std::uint32_t kLogVersion = 3007000;
constexpr std::size_t kLogHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::size_t kDatabaseHeaderSize = 100;
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
// A commit that leaves this many frames in the log asks for a checkpoint (SQLite's automatic
// checkpoint uses the same figure); with the checkpoint thread, each time the log has grown by as
// many frames again since the last one was asked for, or kCheckpointPause after it.
constexpr int kAutoCheckpointFrames = 1000;
constexpr std::chrono::milliseconds kCheckpointPause{250};
// Until the log is within this many frames of the length at which background jobs wait for a
// catch-up, the checkpoint thread is asked only each time it has grown by this many: a first
// sync's page job writes thousands of frames, and a pass after each one copied the pages that
// every job changes (the indexes' upper pages, the tables' last leaves) into the database once
// per job, with a sync of the log and one of the database each time. Near that length the passes
// come every kAutoCheckpointFrames again, so that a catch-up finds little left to copy.
constexpr std::uint32_t kSpacedCheckpointFrames = 4096;

// The record: two slots written in turn, so a write cut short leaves the other one whole.
constexpr std::string_view kRecordMagic = "VLOG";
constexpr std::size_t kSlotSize = 24;

std::uint32_t get32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get32_le(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// SQLite's log checksum over `n` bytes (a multiple of 8), continuing from `sum`.
void checksum(bool big_endian, const unsigned char* data, std::size_t n, std::array<std::uint32_t, 2>& sum) {
  std::uint32_t s1 = sum[0];
  std::uint32_t s2 = sum[1];
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint32_t a = big_endian ? get32(data + i) : get32_le(data + i);
    const std::uint32_t b = big_endian ? get32(data + i + 4) : get32_le(data + i + 4);
    s1 += a + s2;
    s2 += b + s1;
  }
  sum = {s1, s2};
}

std::uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

std::unexpected<CoreError> system_failure(const std::filesystem::path& what, int err) {
  return store_error(fmt::format("{}: {}", what.string(), std::strerror(err)));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `n` bytes at `offset`; gives how many there were.
Result<std::size_t> read_at(int fd, unsigned char* buf, std::size_t n, off_t offset,
                            const std::filesystem::path& what) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_failure(what, errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Status write_at(int fd, const unsigned char* buf, std::size_t n, off_t offset, const std::filesystem::path& what) {
  std::size_t put = 0;
  while (put < n) {
    const ssize_t r = ::pwrite(fd, buf + put, n - put, offset + static_cast<off_t>(put));
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_failure(what, errno);
    }
    put += static_cast<std::size_t>(r);
  }
  return {};
}

// Opens for reading; -1 without error when the file does not exist.
Result<int> open_existing(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return system_failure(file, errno);
  return fd;
}

struct LogHeader {
  Generation generation;
  bool big_endian = false;
  std::uint32_t page_size = 0;
  std::array<std::uint32_t, 2> sum{};
};

// A header SQLite accepts: magic, format version, page size and checksum.
std::optional<LogHeader> parse_log_header(const unsigned char* h) {
  const std::uint32_t magic = get32(h);
  if ((magic & ~1u) != kLogMagic || get32(h + 4) != kLogVersion) return std::nullopt;
  const std::uint32_t page = get32(h + 8);
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return std::nullopt;
  LogHeader out;
  out.big_endian = (magic & 1u) != 0;
  out.page_size = page;
  checksum(out.big_endian, h, 24, out.sum);
  if (out.sum[0] != get32(h + 24) || out.sum[1] != get32(h + 28)) return std::nullopt;
  out.generation = {get32(h + 12), get32(h + 16), get32(h + 20)};
  return out;
}

// The header of the log open at `fd`; nothing when the file is short or holds no log header.
Result<std::optional<LogHeader>> read_log_header(int fd, const std::filesystem::path& log) {
  std::array<unsigned char, kLogHeaderSize> h{};
  auto got = read_at(fd, h.data(), h.size(), 0, log);
  if (!got) return std::unexpected(got.error());
  if (*got < h.size()) return std::optional<LogHeader>{};
  return parse_log_header(h.data());
}

// Opens the log and reads its header, then gives `with(fd, header)`; nothing when the log is
// missing, short or not a log.
template <class With>
Result<std::optional<Generation>> with_log_header(const std::filesystem::path& log, With&& with) {
  auto opened = open_existing(log);
  if (!opened) return std::unexpected(opened.error());
  if (*opened < 0) return std::optional<Generation>{};
  Fd fd(*opened);
  auto header = read_log_header(fd.fd, log);
  if (!header) return std::unexpected(header.error());
  if (!*header) return std::optional<Generation>{};
  return with(fd.fd, **header);
}

// The log's generation when its first frame is one SQLite would read: the header's salts and a
// checksum that continues the header's. A log without such a frame replays nothing.
Result<std::optional<Generation>> replayable_log(const std::filesystem::path& log) {
  return with_log_header(log, [&](int fd, const LogHeader& h) -> Result<std::optional<Generation>> {
    // The first frame: its header, then its page.
    std::string frame(kFrameHeaderSize + h.page_size, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
    auto got = read_at(fd, bytes, frame.size(), static_cast<off_t>(kLogHeaderSize), log);
    if (!got) return std::unexpected(got.error());
    if (*got < frame.size()) return std::optional<Generation>{};
    if (get32(bytes + 8) != h.generation.salt1 || get32(bytes + 12) != h.generation.salt2) {
      return std::optional<Generation>{};
    }
    std::array<std::uint32_t, 2> sum = h.sum;
    checksum(h.big_endian, bytes, 8, sum);
    checksum(h.big_endian, bytes + kFrameHeaderSize, h.page_size, sum);
    if (sum[0] != get32(bytes + 16) || sum[1] != get32(bytes + 20)) return std::optional<Generation>{};
    return std::optional<Generation>{h.generation};
  });
}

struct Slot {
  std::uint32_t sequence = 0;
  Generation generation;
};

std::optional<Slot> parse_slot(const unsigned char* p) {
  if (std::memcmp(p, kRecordMagic.data(), kRecordMagic.size()) != 0) return std::nullopt;
  if (fnv1a(p, kSlotSize - 4) != get32(p + kSlotSize - 4)) return std::nullopt;
  return Slot{get32(p + 4), {get32(p + 8), get32(p + 12), get32(p + 16)}};
}

// The later of the two slots that are whole (sequence numbers compared across a wrap), and which
// slot it is.
struct Newest {
  std::optional<Slot> slot;
  std::size_t index = 1;
};

Result<Newest> read_slots(int fd, const std::filesystem::path& path) {
  std::array<unsigned char, 2 * kSlotSize> both{};
  auto got = read_at(fd, both.data(), both.size(), 0, path);
  if (!got) return std::unexpected(got.error());
  Newest out;
  for (std::size_t i = 0; i < 2 && *got >= (i + 1) * kSlotSize; ++i) {
    auto slot = parse_slot(both.data() + i * kSlotSize);
    if (slot && (!out.slot || static_cast<std::int32_t>(slot->sequence - out.slot->sequence) > 0)) {
      out.slot = slot;
      out.index = i;
    }
  }
  return out;
}

// The record file held open: the newest whole slot and where the next write goes.
class RecordFile {
 public:
  static Result<std::unique_ptr<RecordFile>> open(const std::filesystem::path& db) {
    const std::filesystem::path path = record_path(db);
    if (auto st = data_dir::create_private_file(path); !st) return std::unexpected(st.error());
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return system_failure(path, errno);
    auto out = std::unique_ptr<RecordFile>(new RecordFile(fd, path));
    if (auto st = out->load(); !st) return std::unexpected(st.error());
    return out;
  }
  ~RecordFile() { ::close(fd_); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::optional<Generation> current() const {
    if (!newest_.slot) return std::nullopt;
    return newest_.slot->generation;
  }

  Status write(const Generation& g) {
    const std::uint32_t sequence = newest_.slot ? newest_.slot->sequence + 1 : 1;
    const std::size_t index = newest_.index == 0 ? 1 : 0;
    std::array<unsigned char, kSlotSize> slot{};
    std::memcpy(slot.data(), kRecordMagic.data(), kRecordMagic.size());
    put32(slot.data() + 4, sequence);
    put32(slot.data() + 8, g.checkpoint);
    put32(slot.data() + 12, g.salt1);
    put32(slot.data() + 16, g.salt2);
    put32(slot.data() + 20, fnv1a(slot.data(), kSlotSize - 4));
    if (auto st = write_at(fd_, slot.data(), slot.size(), static_cast<off_t>(index * kSlotSize), path_); !st) {
      return st;
    }
    if (::fdatasync(fd_) != 0) return system_failure(path_, errno);
    newest_ = {Slot{sequence, g}, index};
    return {};
  }

 private:
  RecordFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  Status load() {
    auto newest = read_slots(fd_, path_);
    if (!newest) return std::unexpected(newest.error());
    newest_ = *newest;
    return {};
  }

  int fd_ = -1;
  std::filesystem::path path_;
  Newest newest_;
};

std::uint32_t random_word() {
  std::uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return rd();
}

// Switches a database that is new or uses a rollback journal to write-ahead logging (written to
// the database file itself, before any log exists).
Status switch_to_wal(const std::filesystem::path& db) {
  constexpr std::string_view kWal = "PRAGMA journal_mode = WAL";
  if (auto st = data_dir::create_private_file(db); !st) return st;
  auto conn = db::Connection::open(db.string(), db::OpenMode::ReadWriteCreate);
  if (!conn) return std::unexpected(conn.error());
  auto mode = (*conn)->query_text(kWal);
  if (!mode) return std::unexpected(mode.error());
  if (mode->value_or("") != "wal") return store_error(fmt::format("{}: cannot use a write-ahead log", db.string()));
  return {};
}

Status write_log_header(const std::filesystem::path& log, const Generation& g, std::uint32_t page_size) {
  // SQLite reads a log's header only when the file is longer than the header, so an empty frame
  // header follows it (its salts do not match, so it is no frame).
  std::array<unsigned char, kLogHeaderSize + kFrameHeaderSize> h{};
  put32(h.data(), kLogMagic);
  put32(h.data() + 4, kLogVersion);
  put32(h.data() + 8, page_size);
  put32(h.data() + 12, g.checkpoint);
  put32(h.data() + 16, g.salt1);
  put32(h.data() + 20, g.salt2);
  std::array<std::uint32_t, 2> sum{};
  checksum(false, h.data(), 24, sum);
  put32(h.data() + 24, sum[0]);
  put32(h.data() + 28, sum[1]);
  // Written over in place and then cut to its length: cutting a file to nothing and writing it
  // again makes some file systems flush it at once.
  const int raw = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (raw < 0) return system_failure(log, errno);
  Fd fd(raw);
  if (::fchmod(fd.fd, 0600) != 0) return system_failure(log, errno);
  // Not synced: a header lost with the machine leaves a log that replays nothing, and SQLite
  // writes the same header again with its first frames.
  if (auto st = write_at(fd.fd, h.data(), h.size(), 0, log); !st) return st;
  if (::ftruncate(fd.fd, static_cast<off_t>(h.size())) != 0) return system_failure(log, errno);
  return {};
}

// Runs the checkpoints a long log calls for on a thread and a connection of its own, so that no
// commit waits for the database file to be synced. Its checkpoints are passive: they wait for no
// reader or writer, and they never start a new log generation (only the writer's next transaction
// does, and that transaction's commit records it). While the writer holds its background jobs for
// a catch-up, it checkpoints again and again until the whole log is in the database.
class Checkpointer {
 public:
  // What a catch-up ended with.
  enum class Outcome { reached, gave_up };
  using Resume = std::function<void()>;
  // The outcome, and whether the writer held every job for it (`hold_writer`).
  using Ended = std::function<void(Outcome, bool writer_held)>;

  // None when the connection or the thread can't be had; the writer then checkpoints itself.
  // `log_end` is the log's length after the writer's last commit; it must outlive the thread.
  static std::unique_ptr<Checkpointer> start(const std::filesystem::path& db, const std::atomic<std::uint32_t>& log_end,
                                             std::shared_ptr<const std::atomic<bool>> may_copy) {
    auto conn = db::Connection::open(db.string(), db::OpenMode::ReadWriteCreate);
    if (!conn) return nullptr;
    // Only the writer checkpoints at the end (writer.hpp); closing this one never does.
    if (sqlite3_db_config((*conn)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) return nullptr;
    // A first read opens the connection's log; until then a checkpoint there does nothing.
    if (!(*conn)->query_int64("PRAGMA schema_version")) return nullptr;
    auto c = std::unique_ptr<Checkpointer>(new Checkpointer(std::move(*conn), log_end, std::move(may_copy)));
    try {
      c->thread_ = std::thread([raw = c.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return c;
  }

  ~Checkpointer() { stop(); }

  void request() {
    {
      std::lock_guard guard(lock_);
      due_ = true;
    }
    wake_.notify_one();
  }

  // Checkpoints until the whole log is in the database (or kLogCatchUpLimit has passed), then
  // calls `ended` with the outcome and `resume`. False when a catch-up already runs.
  bool catch_up(Resume resume, Ended ended) {
    {
      std::lock_guard guard(lock_);
      if (resume_ || stopping_) return false;
      resume_ = std::move(resume);
      ended_ = std::move(ended);
      deadline_ = std::chrono::steady_clock::now() + kLogCatchUpLimit;
    }
    wake_.notify_one();
    return true;
  }

  bool catching_up() {
    std::lock_guard guard(lock_);
    return resume_ != nullptr;
  }

  // Called by the writer, which then runs no job at all until the catch-up under way has ended:
  // with nothing committed meanwhile, a pass soon sees the log's end. The limit counts from now,
  // so that a wait begun late in a catch-up gets its whole time. Returns when it has ended (at
  // once when none runs, and then false).
  bool hold_writer() {
    std::unique_lock guard(lock_);
    if (!resume_) return false;
    writer_held_ = true;
    deadline_ = std::chrono::steady_clock::now() + kLogCatchUpLimit;
    wake_.notify_one();
    ended_wake_.wait(guard, [&] { return resume_ == nullptr; });
    return true;
  }

  // Waits for a running checkpoint and ends the thread; a catch-up under way ends with it.
  void stop() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Checkpointer(std::unique_ptr<db::Connection> conn, const std::atomic<std::uint32_t>& log_end,
               std::shared_ptr<const std::atomic<bool>> may_copy)
      : conn_(std::move(conn)), log_end_(log_end), may_copy_(std::move(may_copy)) {}

  // Ends the catch-up under way (the lock held on entry and on return).
  void end_catch_up(std::unique_lock<std::mutex>& guard, Outcome outcome) {
    Resume resume = std::move(resume_);
    Ended ended = std::move(ended_);
    const bool writer_held = std::exchange(writer_held_, false);
    resume_ = nullptr;
    ended_ = nullptr;
    guard.unlock();
    if (ended) ended(outcome, writer_held);
    if (resume) resume();
    guard.lock();
    ended_wake_.notify_all();
  }

  void run() {
    velmorant::detail::set_current_thread_name("velmorant-ckpt");
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return due_ || resume_ || stopping_; });
      if (stopping_) {
        if (resume_) end_catch_up(guard, Outcome::gave_up);
        return;
      }
      due_ = false;
      if (may_copy_ && !may_copy_->load()) {
        // Nothing goes into a file not found sound (yet).
        if (resume_) end_catch_up(guard, Outcome::gave_up);
        continue;
      }
      guard.unlock();
      // Busy (the writer's own checkpoint at close) or failed: the next long commit asks again.
      int log = -1;
      int done = -1;
      const int rc = sqlite3_wal_checkpoint_v2(conn_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &done);
      guard.lock();
      if (!resume_) continue;
      // Caught up when everything the pass saw is in the database and nothing was committed since.
      if (rc == SQLITE_OK && done >= log && log_end_.load() <= static_cast<std::uint32_t>(log)) {
        end_catch_up(guard, Outcome::reached);
      } else if (std::chrono::steady_clock::now() >= deadline_) {
        end_catch_up(guard, Outcome::gave_up);
      } else if (!due_) {
        // Behind a reader's older snapshot: try again shortly, or at once after the next commit.
        wake_.wait_for(guard, kRetryEvery, [&] { return due_ || stopping_; });
      }
    }
  }

  static constexpr std::chrono::milliseconds kRetryEvery{1};

  std::unique_ptr<db::Connection> conn_;
  const std::atomic<std::uint32_t>& log_end_;
  std::shared_ptr<const std::atomic<bool>> may_copy_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable ended_wake_;  // a catch-up ended (hold_writer waits on it)
  bool due_ = false;
  bool stopping_ = false;
  bool writer_held_ = false;
  Resume resume_;
  Ended ended_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

struct Watch;

// The watches of open connections by SQLite handle, so the writer can reach its watch's thread.
struct Watches {
  std::mutex lock;
  std::map<sqlite3*, Watch*> by_handle;
};
Watches& watches() {
  static Watches* all = new Watches;  // never destroyed: connections may close during exit
  return *all;
}

// Follows the writer connection's log and records each new generation.
struct Watch {
  std::unique_ptr<RecordFile> record;
  std::filesystem::path log;
  int log_fd = -1;
  std::optional<Generation> last;  // what the record holds
  std::unique_ptr<Checkpointer> checkpointer;
  // False while the log may not be copied into the database (none: always may).
  std::shared_ptr<const std::atomic<bool>> may_copy;
  // The log's length after the last commit, the bound, and the length from which the writer next
  // waits for a catch-up (the bound, or further on after a catch-up that gave up).
  std::atomic<std::uint32_t> frames{0};
  std::atomic<std::uint32_t> bound{kLogBoundFrames};
  std::atomic<std::uint32_t> hold_from{kLogBoundFrames};
  // The length from which the writer holds every job, interactive ones too, for a catch-up: a
  // bound past the first, or further on after a catch-up that gave up with the writer held.
  std::atomic<std::uint32_t> hold_all_from{2 * kLogBoundFrames};
  std::atomic<std::uint32_t> given_up{0};       // catch-ups that ended at kLogCatchUpLimit
  std::atomic<std::uint32_t> held_given_up{0};  // of them, those the writer was held for

  // The length from which the writer waits for a catch-up: background jobs first.
  std::uint32_t first_hold() const { return std::min(hold_from.load(), hold_all_from.load()); }
  // The log's length when the checkpoint thread was last asked for a pass (0 in a new generation).
  // Asking after every commit past kAutoCheckpointFrames, as SQLite does, ran a pass (with a sync
  // of the log and one of the database) after nearly every commit of a busy writer whose jobs are
  // small: the same hot pages were copied into the database again and again, and the syncs held
  // up the writer's own writes to the log.
  // A log that stops growing is still caught up (and so started over) soon: kCheckpointPause after
  // the last ask. Both on the writer's thread only (the commit hook).
  std::uint32_t asked_at = 0;
  std::chrono::steady_clock::time_point asked_when{};

  sqlite3* handle = nullptr;

  bool copying_allowed() const { return !may_copy || may_copy->load(); }

  ~Watch() {
    {
      std::lock_guard guard(watches().lock);
      watches().by_handle.erase(handle);
    }
    checkpointer.reset();
    if (log_fd >= 0) ::close(log_fd);
  }

  void note() {
    if (log_fd < 0) {
      log_fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
      if (log_fd < 0) return;
    }
    auto header = read_log_header(log_fd, log);
    if (!header || !*header || (*header)->generation == last) return;
    // A failed write is tried again at the next commit.
    if (record->write((*header)->generation)) last = (*header)->generation;
  }
};

int commit_hook(void* context, sqlite3* handle, const char* name, int frames) {
  auto* watch = static_cast<Watch*>(context);
  if (std::strcmp(name, "main") == 0) {
    watch->note();
    watch->frames.store(static_cast<std::uint32_t>(std::max(frames, 0)));
  }
  if (frames >= kAutoCheckpointFrames && !watch->copying_allowed()) {
    // Held: the log grows until the file has been found sound.
  } else if (frames >= kAutoCheckpointFrames) {
    if (watch->checkpointer && std::strcmp(name, "main") == 0) {
      const auto length = static_cast<std::uint32_t>(frames);
      const auto now = std::chrono::steady_clock::now();
      if (length < watch->asked_at) watch->asked_at = 0;  // a new generation
      const bool near_hold = length + kSpacedCheckpointFrames >= watch->first_hold();
      const std::uint32_t stride =
          near_hold ? static_cast<std::uint32_t>(kAutoCheckpointFrames) : kSpacedCheckpointFrames;
      if (length - watch->asked_at >= stride || now - watch->asked_when >= kCheckpointPause) {
        watch->asked_at = length;
        watch->asked_when = now;
        watch->checkpointer->request();
      }
    } else {
      (void)sqlite3_wal_checkpoint(handle, name);
    }
  } else if (std::strcmp(name, "main") == 0) {
    watch->asked_at = 0;
  }
  return SQLITE_OK;
}

}  // namespace

bool follows(const Generation& next, const Generation& previous) {
  return next.checkpoint == previous.checkpoint + 1 && next.salt1 == previous.salt1 + 1;
}

std::filesystem::path log_path(const std::filesystem::path& db) { return std::filesystem::path(db.string() + "-wal"); }

std::filesystem::path record_path(const std::filesystem::path& db) {
  return std::filesystem::path(db.string() + "-log-owner");
}

Result<std::optional<Generation>> read_record(const std::filesystem::path& db) {
  auto opened = open_existing(record_path(db));
  if (!opened) return std::unexpected(opened.error());
  if (*opened < 0) return std::optional<Generation>{};
  Fd fd(*opened);
  auto newest = read_slots(fd.fd, record_path(db));
  if (!newest) return std::unexpected(newest.error());
  if (!newest->slot) return std::optional<Generation>{};
  return std::optional<Generation>{newest->slot->generation};
}

Status write_record(const std::filesystem::path& db, const Generation& generation) {
  auto record = RecordFile::open(db);
  if (!record) return std::unexpected(record.error());
  return (*record)->write(generation);
}

Result<std::optional<Generation>> log_header(const std::filesystem::path& log) {
  return with_log_header(log, [](int, const LogHeader& h) -> Result<std::optional<Generation>> {
    return std::optional<Generation>{h.generation};
  });
}

Result<Inspection> inspect(const std::filesystem::path& db) {
  Inspection out;
  auto recorded = read_record(db);
  if (!recorded) return std::unexpected(recorded.error());
  out.recorded = *recorded;

  auto opened = open_existing(db);
  if (!opened) return std::unexpected(opened.error());
  if (*opened >= 0) {
    Fd fd(*opened);
    std::array<unsigned char, kDatabaseHeaderSize> h{};
    auto got = read_at(fd.fd, h.data(), h.size(), 0, db);
    if (!got) return std::unexpected(got.error());
    out.database_present = *got > 0;
    if (*got == h.size() && std::memcmp(h.data(), kSqliteMagic.data(), kSqliteMagic.size()) == 0) {
      out.database_readable = true;
      const std::uint32_t page = (std::uint32_t{h[16]} << 8) | h[17];
      out.page_size = page == 1 ? 65536 : page;
      out.database_wal = h[18] == 2 && h[19] == 2;
      out.user_version = get32(h.data() + 60);
    }
  }

  auto log = replayable_log(log_path(db));
  if (!log) return std::unexpected(log.error());
  out.log = *log;
  return out;
}

Status check(const Inspection& seen, const std::filesystem::path& db) {
  if (!seen.log) return {};
  const bool own = seen.database_present &&
                   (!seen.recorded || *seen.log == *seen.recorded || follows(*seen.log, *seen.recorded));
  if (own) return {};
  return store_error(fmt::format(
      "{}: this write-ahead log belongs to another database; the store was not opened and both files are "
      "left as they are",
      log_path(db).string()));
}

Result<std::optional<Generation>> prepare(const std::filesystem::path& db, const Inspection& seen) {
  if (seen.log) return seen.log;
  if (seen.database_present && !seen.database_readable) return std::optional<Generation>{};

  std::uint32_t page_size = seen.page_size;
  if (!seen.database_wal) {
    if (auto st = switch_to_wal(db); !st) return std::unexpected(st.error());
    auto now = inspect(db);
    if (!now) return std::unexpected(now.error());
    if (!now->database_readable || !now->database_wal) return std::optional<Generation>{};
    page_size = now->page_size;
  }
  // The generation after the recorded one, so that a log of it is accepted even before its first
  // commit has recorded it. SQLite draws new salts for a log whose sequence is 0.
  Generation next{1, random_word(), random_word()};
  if (seen.recorded) next = {seen.recorded->checkpoint + 1, seen.recorded->salt1 + 1, random_word()};
  if (next.checkpoint == 0) next = {1, random_word(), random_word()};
  // A store without a record (new, or written by an earlier build) gets one now, once, so that it
  // is guarded from this open on even if nothing is written before it closes.
  if (!seen.recorded) {
    if (auto st = write_record(db, next); !st) return std::unexpected(st.error());
  }
  if (auto st = write_log_header(log_path(db), next, page_size); !st) return std::unexpected(st.error());
  return std::optional<Generation>{next};
}

Status watch(db::Connection& conn, const std::filesystem::path& db, std::shared_ptr<const std::atomic<bool>> may_copy) {
  auto record = RecordFile::open(db);
  if (!record) return std::unexpected(record.error());
  auto w = std::make_shared<Watch>();
  w->last = (*record)->current();
  w->record = std::move(*record);
  w->log = log_path(db);
  w->may_copy = may_copy;
  w->checkpointer = Checkpointer::start(db, w->frames, std::move(may_copy));
  w->handle = conn.handle();
  {
    std::lock_guard guard(watches().lock);
    watches().by_handle[w->handle] = w.get();
  }
  sqlite3_wal_hook(conn.handle(), commit_hook, w.get());
  conn.keep_until_closed(std::move(w));
  return {};
}

namespace {
// The watch of the writer connection; only the writer thread, which owns the connection, ends its
// watch, so on that thread the pointer stays good.
Watch* watch_of(db::Connection& conn) {
  std::lock_guard guard(watches().lock);
  const auto found = watches().by_handle.find(conn.handle());
  return found == watches().by_handle.end() ? nullptr : found->second;
}
}  // namespace

void set_log_bound(db::Connection& conn, std::uint32_t frames) {
  Watch* watch = watch_of(conn);
  if (watch == nullptr) return;
  frames = std::max<std::uint32_t>(frames, 1);
  watch->bound.store(frames);
  watch->hold_from.store(frames);
  watch->hold_all_from.store(2 * frames);
}

bool past_bound(db::Connection& conn) {
  Watch* watch = watch_of(conn);
  return watch != nullptr && watch->frames.load() >= watch->first_hold();
}

bool hold_writer_for_long_log(db::Connection& conn) {
  Watch* watch = watch_of(conn);
  if (watch == nullptr || !watch->checkpointer || watch->frames.load() < watch->hold_all_from.load()) return false;
  return watch->checkpointer->hold_writer();
}

bool catch_up(db::Connection& conn, std::function<void()> resume) {
  Watch* watch = watch_of(conn);
  if (watch == nullptr || !watch->checkpointer || !watch->copying_allowed()) return false;
  if (watch->checkpointer->catching_up()) return true;
  if (watch->frames.load() < watch->first_hold()) return false;
  // Ends on the checkpoint thread, while the writer still owns the watch: the checkpoint thread
  // is stopped before the watch goes.
  auto ended = [watch](Checkpointer::Outcome outcome, bool writer_held) {
    const std::uint32_t bound = watch->bound.load();
    if (outcome == Checkpointer::Outcome::reached) {
      watch->hold_from.store(bound);
      watch->hold_all_from.store(2 * bound);
      return;
    }
    watch->given_up.fetch_add(1);
    watch->hold_from.store(watch->frames.load() + bound);
    // Interactive commits that kept landing while background jobs waited do not move the length at
    // which every job waits: only a wait the writer was held for, which holding it longer would not
    // have ended (a reader's old snapshot, or a machine too busy to copy what was left in time).
    // The next such wait comes a bound after the length this one began at, not a bound after
    // wherever the log has got to, so that each wait given up lets the log grow by one bound; only
    // a job longer than a bound (the log already past that length) moves it on from the log's end.
    if (writer_held) {
      watch->held_given_up.fetch_add(1);
      const std::uint32_t frames = watch->frames.load();
      const std::uint32_t next = watch->hold_all_from.load() + bound;
      watch->hold_all_from.store(next > frames ? next : frames + bound);
    }
  };
  return watch->checkpointer->catch_up(std::move(resume), std::move(ended)) || watch->checkpointer->catching_up();
}

std::uint32_t catch_ups_given_up(db::Connection& conn) {
  Watch* watch = watch_of(conn);
  return watch == nullptr ? 0 : watch->given_up.load();
}

std::uint32_t held_catch_ups_given_up(db::Connection& conn) {
  Watch* watch = watch_of(conn);
  return watch == nullptr ? 0 : watch->held_given_up.load();
}

void stop_checkpoints(db::Connection& conn) {
  Watch* watch = watch_of(conn);
  if (watch != nullptr) watch->checkpointer.reset();
}

}  // namespace velmorant::wal_owner
