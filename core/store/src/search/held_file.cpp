#include "velmorant/store/search/held_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/file_io.hpp"

namespace velmorant::search::held_file {
namespace {

// Layout (this machine's byte order; the file never leaves it): the header, then the dates
// section, then the sign bits' section.
//   header: magic (8), token (16), dates offset, dates length, coarse offset, coarse length,
//           dates digest, coarse digest, header digest (the 72 bytes before it): 80 bytes.
//   dates:  accounts; then per account: account id, lowest id, n, then n dates (kAbsent where no
//           message is).
//   coarse: model id, n; n rowids; n accounts; n sign bits (96 bytes each).
// A coarse length of 0 means no sign bits were held.
constexpr std::array<char, 8> kMagic{'V', 'L', 'M', 'H', 'E', 'L', 'D', '1'};
constexpr std::size_t kHeader = 80;
constexpr std::size_t kDigested = 72;

struct Header {
  Token token{};
  std::uint64_t dates_at = 0, dates_size = 0, coarse_at = 0, coarse_size = 0;
  std::uint64_t dates_digest = 0, coarse_digest = 0;
};

// A digest to tell a damaged or cut file from a sound one (not a defence against a forger: the
// file lives in the user's private folder beside the database). Four lanes of 64-bit
// multiply-mixing over 8-byte words, so it runs at memory speed; `seed` chains the parts of one
// section. Every part here is a whole number of words.
std::uint64_t digest(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t lane[4] = {seed ^ 0x243F6A8885A308D3ULL, seed ^ 0x13198A2E03707344ULL, seed ^ 0xA4093822299F31D0ULL,
                           seed ^ 0x082EFA98EC4E6C89ULL};
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h ^= w;
    h *= kMul;
    return h ^ (h >> 29);
  };
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes.data() + i + 8 * k, 8);
      lane[k] = mix(lane[k], w);
    }
  }
  std::uint64_t h = mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
  for (; i < n; ++i) h = mix(h, bytes[i]);
  return mix(h, n);
}

template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// `v` sized to `n` elements with its pages made present by one call before they are written: a
// large array is fresh memory, and the first touch of each of its pages is otherwise a page fault
// of its own (on a virtual machine with shadow page tables about 20 µs each: most of the time of
// reading the file's 120 MB at a million vectors). Where the kernel cannot do it, the pages fault in
// as they are written.
template <class T>
void resize_present(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + n * sizeof(T)) & ~(page - 1);
  // A few MB a call: the kernel holds the process's memory map lock for the length of one call,
  // and every other thread's mapping or unmapping of memory (a large allocation, a connection
  // mapping its file) waits behind it; one call over the 112 MB of a million vectors held the
  // other warm-up thread and the first search for tens of milliseconds.
  constexpr std::uintptr_t kStep = std::uintptr_t{1} << 20;
  for (std::uintptr_t at_page = first; page > 0 && at_page < end; at_page += kStep) {
    (void)::madvise(reinterpret_cast<void*>(at_page), std::min(kStep, end - at_page), MADV_POPULATE_WRITE);
  }
#endif
  v.resize(n);
}

CoreError file_error(const std::string& what) {
  return CoreError::store("the search indexes' file could not be written: " + what + ": " + std::strerror(errno));
}

bool read_all(int fd, void* out, std::size_t size, std::uint64_t at) {
  auto* data = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// An appendable byte buffer for the small parts.
struct Out {
  std::vector<std::uint8_t> bytes;
  template <class T>
  void put(T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file's header when it carries `token` and its sections lie inside it.
std::optional<std::pair<Header, std::uint64_t>> header_of(int fd, const Token& token) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < kHeader) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::array<std::uint8_t, kHeader> raw{};
  if (!read_all(fd, raw.data(), raw.size(), 0)) return std::nullopt;
  std::uint64_t stored = 0;
  std::memcpy(&stored, raw.data() + kDigested, 8);
  if (std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0 || digest({raw.data(), kDigested}, 0) != stored)
    return std::nullopt;
  Header h;
  std::memcpy(h.token.data(), raw.data() + 8, h.token.size());
  if (h.token != token) return std::nullopt;
  std::uint64_t fields[6];
  std::memcpy(fields, raw.data() + 24, sizeof fields);
  h.dates_at = fields[0];
  h.dates_size = fields[1];
  h.coarse_at = fields[2];
  h.coarse_size = fields[3];
  h.dates_digest = fields[4];
  h.coarse_digest = fields[5];
  const auto inside = [&](std::uint64_t at, std::uint64_t n) { return at >= kHeader && at <= size && n <= size - at; };
  if (!inside(h.dates_at, h.dates_size) || !inside(h.coarse_at, h.coarse_size)) return std::nullopt;
  return std::pair{h, size};
}

constexpr std::string_view kTake = "SELECT token FROM search_held_file";

}  // namespace

std::filesystem::path path_of(const std::filesystem::path& db) { return db.string() + "-held"; }

Result<std::optional<Token>> take_token(db::Connection& conn) {
  std::optional<Token> out;
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st) return std::unexpected(st.error());
  auto read = [&]() -> Status {
    auto st = conn.prepare(kTake);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      const auto blob = st->blob(0);
      if (blob.size() == Token{}.size()) {
        Token t{};
        std::memcpy(t.data(), blob.data(), t.size());
        out = t;
      }
    }
    return conn.exec("DELETE FROM search_held_file");
  };
  Status done = read();
  auto ended = conn.exec(done ? "COMMIT" : "ROLLBACK");
  if (!done) return std::unexpected(done.error());
  if (!ended) return std::unexpected(ended.error());
  return out;
}

Status save(db::Connection& conn, const std::filesystem::path& file, const std::map<std::int64_t, AccountDates>& dates,
            const CoarseIndex::Held* coarse) {
  Token token{};
  {
    std::random_device rd;
    for (std::size_t i = 0; i < token.size(); i += 4) {
      const std::uint32_t r = rd();
      std::memcpy(token.data() + i, &r, 4);
    }
  }
  // The dates section, whole, in memory (8 bytes a message); the sign bits go straight from the
  // index's arrays.
  Out d;
  d.put<std::uint64_t>(dates.size());
  for (const auto& [account, held] : dates) {
    d.put<std::int64_t>(account);
    d.put<std::int64_t>(held.first());
    d.put<std::uint64_t>(held.table().size());
    const auto table = bytes_of(held.table());
    d.bytes.insert(d.bytes.end(), table.begin(), table.end());
  }
  Out c;
  std::uint64_t coarse_size = 0;
  std::uint64_t coarse_digest = 0;
  if (coarse != nullptr) {
    c.put<std::int64_t>(coarse->model);
    c.put<std::uint64_t>(coarse->rowids.size());
    coarse_size = c.bytes.size() + bytes_of(coarse->rowids).size() + bytes_of(coarse->accounts).size() +
                  bytes_of(coarse->bits).size();
    coarse_digest = digest(c.bytes, 0);
    for (auto part : {bytes_of(coarse->rowids), bytes_of(coarse->accounts), bytes_of(coarse->bits)})
      coarse_digest = digest(part, coarse_digest);
  }
  Out h;
  h.bytes.insert(h.bytes.end(), kMagic.begin(), kMagic.end());
  h.bytes.insert(h.bytes.end(), token.begin(), token.end());
  h.put<std::uint64_t>(kHeader);
  h.put<std::uint64_t>(d.bytes.size());
  h.put<std::uint64_t>(kHeader + d.bytes.size());
  h.put<std::uint64_t>(coarse_size);
  h.put<std::uint64_t>(digest(d.bytes, 0));
  h.put<std::uint64_t>(coarse_digest);
  h.put<std::uint64_t>(digest(h.bytes, 0));

  const std::filesystem::path part = file.string() + ".part";
  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(file_error("open"));
  bool written = file_io::write_all(fd.get(), h.bytes) && file_io::write_all(fd.get(), d.bytes);
  if (written && coarse != nullptr) {
    written = file_io::write_all(fd.get(), c.bytes) && file_io::write_all(fd.get(), bytes_of(coarse->rowids)) &&
              file_io::write_all(fd.get(), bytes_of(coarse->accounts)) && file_io::write_all(fd.get(), bytes_of(coarse->bits));
  }
  // The bytes reach the disk before the name does, and the name before the token that names it.
  if (!written || ::fsync(fd.get()) != 0) {
    const CoreError error = file_error("write");
    ::unlink(part.c_str());
    return std::unexpected(error);
  }
  if (::close(fd.release()) != 0 || ::rename(part.c_str(), file.c_str()) != 0) {
    const CoreError error = file_error("rename");
    ::unlink(part.c_str());
    return std::unexpected(error);
  }
  {
    Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) return std::unexpected(file_error("flush the folder"));
  }
  auto st = conn.prepare("INSERT INTO search_held_file(token) VALUES (?1)");
  if (!st) return std::unexpected(st.error());
  st->bind_blob(1, token.data(), token.size());
  return st->run();
}

std::optional<std::map<std::int64_t, AccountDates>> read_dates(const std::filesystem::path& file, const Token& token) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  auto header = header_of(fd.get(), token);
  if (!header) return std::nullopt;
  const Header& h = header->first;
  // Every field of the section is a word. The section is read into one array of words and the
  // last account's table is cut out of it in place: a second array of the same size would cost
  // as many fresh pages again (page faults are most of this read's time).
  if (h.dates_size % 8 != 0) return std::nullopt;
  std::vector<std::int64_t> words;
  resize_present(words, h.dates_size / 8);
  const std::span<const std::uint8_t> raw = bytes_of(words);
  if (!read_all(fd.get(), words.data(), raw.size(), h.dates_at) || digest(raw, 0) != h.dates_digest) return std::nullopt;
  struct Table {
    std::int64_t account, first;
    std::size_t at, n;
  };
  std::vector<Table> tables;
  std::size_t at = 0;
  const auto take = [&](std::uint64_t& value) {
    if (at >= words.size()) return false;
    value = static_cast<std::uint64_t>(words[at++]);
    return true;
  };
  std::uint64_t accounts = 0;
  if (!take(accounts)) return std::nullopt;
  for (std::uint64_t a = 0; a < accounts; ++a) {
    std::uint64_t account = 0, first = 0, n = 0;
    if (!take(account) || !take(first) || !take(n) || n > words.size() - at) return std::nullopt;
    tables.push_back({static_cast<std::int64_t>(account), static_cast<std::int64_t>(first), at, static_cast<std::size_t>(n)});
    at += static_cast<std::size_t>(n);
  }
  if (at != words.size()) return std::nullopt;
  std::map<std::int64_t, AccountDates> out;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    std::vector<std::int64_t> table;
    if (i + 1 < tables.size()) {
      table.assign(words.begin() + static_cast<std::ptrdiff_t>(t.at),
                   words.begin() + static_cast<std::ptrdiff_t>(t.at + t.n));
    } else {
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(t.at));
      words.resize(t.n);
      table = std::move(words);
    }
    out.emplace(t.account, AccountDates::of(t.first, std::move(table)));
  }
  return out;
}

std::optional<CoarseIndex::Held> read_coarse(const std::filesystem::path& file, const Token& token) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  auto header = header_of(fd.get(), token);
  if (!header) return std::nullopt;
  const Header& h = header->first;
  constexpr std::uint64_t kFixed = 16;
  constexpr std::uint64_t kRow = 16 + sizeof(CoarseIndex::Bits);
  if (h.coarse_size < kFixed) return std::nullopt;
  std::array<std::uint8_t, kFixed> fixed{};
  if (!read_all(fd.get(), fixed.data(), fixed.size(), h.coarse_at)) return std::nullopt;
  CoarseIndex::Held held;
  std::uint64_t n = 0;
  std::memcpy(&held.model, fixed.data(), 8);
  std::memcpy(&n, fixed.data() + 8, 8);
  if (n > (h.coarse_size - kFixed) / kRow || kFixed + n * kRow != h.coarse_size) return std::nullopt;
  // Straight into the index's arrays: one sequential read each.
  resize_present(held.rowids, n);
  resize_present(held.accounts, n);
  resize_present(held.bits, n);
  std::uint64_t at = h.coarse_at + kFixed;
  std::uint64_t d = digest(fixed, 0);
  const auto part = [&](auto& v) {
    const auto bytes = bytes_of(v);
    if (!read_all(fd.get(), v.data(), bytes.size(), at)) return false;
    at += bytes.size();
    d = digest(bytes, d);
    return true;
  };
  if (!part(held.rowids) || !part(held.accounts) || !part(held.bits) || d != h.coarse_digest) return std::nullopt;
  return held;
}

}  // namespace velmorant::search::held_file
