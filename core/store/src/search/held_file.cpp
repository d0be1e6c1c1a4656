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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/file_io.hpp"

namespace velmorant::search::held_file {
namespace {

// Layout (this machine's byte order; the file never leaves it): the header, then the dates
// section, then the sign bits' section.
//   header: magic (8), token (16), dates offset, dates length, coarse offset, coarse length,
//           dates digest, coarse digest, header digest (the 72 bytes before it): 80 bytes.
//   dates:  accounts; then per account: account id, lowest id, n, offset of its dates, offset of
//           its facts; then per account its dates, n of them (kAbsent where no message is), and
//           its facts, n bytes, each at a multiple of 64 KiB.
//   coarse: model id, n; n rowids; n accounts; n sign bits (96 bytes each). The section and each
//           of its three arrays start at a multiple of 64 KiB (zero bytes between them), so that
//           the next opening maps the arrays where they lie (held_array.hpp).
// A coarse length of 0 means no sign bits were held.
// The last digit follows what the facts' bits mean (date_index.hpp): a file whose facts lack a
// bit the search now tests is read again from the tables.
constexpr std::array<char, 8> kMagic{'V', 'L', 'M', 'H', 'E', 'L', 'D', '5'};
// The bytes of one account's entry in the dates section's directory.
constexpr std::uint64_t kEntry = 40;
constexpr std::size_t kHeader = 80;
constexpr std::size_t kDigested = 72;
constexpr std::uint64_t kCoarseFixed = 16;
constexpr std::uint64_t kAlign = detail::HeldRegion::alignment();

std::uint64_t aligned(std::uint64_t at) { return (at + kAlign - 1) / kAlign * kAlign; }

// Where the coarse section's arrays lie for `n` rows, from the section's start `at`.
struct CoarseLayout {
  std::uint64_t rowids, accounts, bits, end;
};
CoarseLayout coarse_layout(std::uint64_t at, std::uint64_t n) {
  CoarseLayout out{};
  out.rowids = aligned(at + kCoarseFixed);
  out.accounts = aligned(out.rowids + n * sizeof(std::int64_t));
  out.bits = aligned(out.accounts + n * sizeof(std::int64_t));
  out.end = out.bits + n * sizeof(CoarseIndex::Bits);
  return out;
}

struct Header {
  Token token{};
  std::uint64_t dates_at = 0, dates_size = 0, coarse_at = 0, coarse_size = 0;
  std::uint64_t dates_digest = 0, coarse_digest = 0;
};

// A digest to tell a damaged or cut file from a sound one (not a defence against a forger: the
// file lives in the user's private folder beside the database). Four lanes of 64-bit
// multiply-mixing over 8-byte words, so it runs at memory speed; `seed` chains the parts of one
// section. A part's bytes after its last whole word are mixed one at a time.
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

// The digest of a large array of `row`-byte rows (a multiple of 32 bytes): the digests of four
// pieces cut at rows, taken side by side (the first touch of a mapped file's pages is most of the
// time, and the kernel takes the faults of one map on several processors at once), then the
// digest of those four after `seed`.
std::uint64_t digest_in_pieces(std::span<const std::uint8_t> bytes, std::size_t row, std::uint64_t seed) {
  constexpr std::size_t kPieces = 4;
  const std::size_t rows = bytes.size() / row;
  std::array<std::uint64_t, kPieces> pieces{};
  const auto piece = [&](std::size_t k) {
    const std::size_t from = rows * k / kPieces * row, to = rows * (k + 1) / kPieces * row;
    pieces[k] = digest(bytes.subspan(from, to - from), seed + k);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t k = 1; k < kPieces; ++k) {
    try {
      helpers.emplace_back(piece, k);
    } catch (const std::system_error&) {
      piece(k);  // no thread to be had: on this one
    }
  }
  piece(0);
  helpers.clear();
  return digest({reinterpret_cast<const std::uint8_t*>(pieces.data()), sizeof pieces}, seed);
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

// `n` values at `at` of the file: its pages mapped where they lie (held_array.hpp), or where the
// kernel refuses the map, read into memory of their own.
template <class T>
std::optional<HeldArray<T>> section_of(int fd, std::uint64_t at, std::size_t n) {
  if (auto mapped = HeldArray<T>::map(fd, at, n)) return mapped;
  HeldArray<T> read;
  read.resize(n);
  if (!read_all(fd, read.data(), n * sizeof(T), at)) return std::nullopt;
  return read;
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
  // An empty section holds nothing to read: a file without sign bits names the aligned place
  // after the dates, past the end of the file, for theirs.
  const auto inside = [&](std::uint64_t at, std::uint64_t n) {
    return n == 0 || (at >= kHeader && at <= size && n <= size - at);
  };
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
  // The dates section's directory; the tables, like the sign bits, go straight from the indexes'
  // arrays.
  Out d;
  d.put<std::uint64_t>(dates.size());
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> tables;
  std::uint64_t end = kHeader + 8 + kEntry * dates.size();
  for (const auto& [account, held] : dates) {
    const std::uint64_t at = aligned(end);
    const std::uint64_t facts_at = aligned(at + held.table().bytes().size());
    d.put<std::int64_t>(account);
    d.put<std::int64_t>(held.first());
    d.put<std::uint64_t>(held.table().size());
    d.put<std::uint64_t>(at);
    d.put<std::uint64_t>(facts_at);
    tables.emplace_back(at, held.table().bytes());
    tables.emplace_back(facts_at, held.facts_table().bytes());
    end = facts_at + held.facts_table().bytes().size();
  }
  std::uint64_t dates_digest = digest(d.bytes, 0);
  for (const auto& [at, table] : tables) dates_digest = digest(table, dates_digest);
  Out c;
  const std::uint64_t coarse_at = aligned(end);
  std::uint64_t coarse_size = 0;
  std::uint64_t coarse_digest = 0;
  CoarseLayout layout{};
  if (coarse != nullptr) {
    c.put<std::int64_t>(coarse->model);
    c.put<std::uint64_t>(coarse->rowids.size());
    layout = coarse_layout(coarse_at, coarse->rowids.size());
    coarse_size = layout.end - coarse_at;
    coarse_digest = digest(c.bytes, 0);
    coarse_digest = digest(coarse->rowids.bytes(), coarse_digest);
    coarse_digest = digest(coarse->accounts.bytes(), coarse_digest);
    coarse_digest = digest_in_pieces(coarse->bits.bytes(), sizeof(CoarseIndex::Bits), coarse_digest);
  }
  Out h;
  h.bytes.insert(h.bytes.end(), kMagic.begin(), kMagic.end());
  h.bytes.insert(h.bytes.end(), token.begin(), token.end());
  h.put<std::uint64_t>(kHeader);
  h.put<std::uint64_t>(end - kHeader);
  h.put<std::uint64_t>(coarse_at);
  h.put<std::uint64_t>(coarse_size);
  h.put<std::uint64_t>(dates_digest);
  h.put<std::uint64_t>(coarse_digest);
  h.put<std::uint64_t>(digest(h.bytes, 0));

  const std::filesystem::path part = file.string() + ".part";
  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(file_error("open"));
  // Zero bytes up to `at`, from `written` bytes in.
  std::uint64_t written_size = 0;
  const auto put = [&](std::span<const std::uint8_t> bytes, std::uint64_t at) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    while (written_size < at) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), at - written_size));
      if (!file_io::write_all(fd.get(), {kZeros.data(), n})) return false;
      written_size += n;
    }
    written_size += bytes.size();
    return file_io::write_all(fd.get(), bytes);
  };
  bool written = put(h.bytes, 0) && put(d.bytes, kHeader);
  for (const auto& [at, table] : tables) written = written && put(table, at);
  if (written && coarse != nullptr) {
    written = put(c.bytes, coarse_at) && put(coarse->rowids.bytes(), layout.rowids) &&
              put(coarse->accounts.bytes(), layout.accounts) && put(coarse->bits.bytes(), layout.bits);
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
  const std::uint64_t section_end = h.dates_at + h.dates_size;
  std::uint64_t accounts = 0;
  if (h.dates_size < 8 || !read_all(fd.get(), &accounts, 8, h.dates_at) || accounts > (h.dates_size - 8) / kEntry)
    return std::nullopt;
  // The directory, then each table where it lies (mapped; read where the kernel refuses the map).
  constexpr std::size_t kWords = kEntry / 8;
  std::vector<std::uint64_t> directory(1 + kWords * static_cast<std::size_t>(accounts));
  directory[0] = accounts;
  if (!read_all(fd.get(), directory.data() + 1, kEntry * accounts, h.dates_at + 8)) return std::nullopt;
  std::uint64_t d = digest({reinterpret_cast<const std::uint8_t*>(directory.data()), directory.size() * 8}, 0);
  std::map<std::int64_t, AccountDates> out;
  std::uint64_t end = h.dates_at + 8 + kEntry * accounts;
  for (std::uint64_t a = 0; a < accounts; ++a) {
    const std::uint64_t* entry = directory.data() + 1 + kWords * a;
    const auto account = static_cast<std::int64_t>(entry[0]);
    const auto first = static_cast<std::int64_t>(entry[1]);
    const std::uint64_t n = entry[2], at = entry[3], facts_at = entry[4];
    if (at < end || at > section_end || n > (section_end - at) / 8) return std::nullopt;
    end = at + n * 8;
    if (facts_at < end || facts_at > section_end || n > section_end - facts_at) return std::nullopt;
    end = facts_at + n;
    auto table = section_of<std::int64_t>(fd.get(), at, static_cast<std::size_t>(n));
    if (!table) return std::nullopt;
    d = digest(table->bytes(), d);
    auto facts = section_of<std::uint8_t>(fd.get(), facts_at, static_cast<std::size_t>(n));
    if (!facts) return std::nullopt;
    d = digest(facts->bytes(), d);
    auto held = AccountDates::of(first, std::move(*table), std::move(*facts));
    if (!held) return std::nullopt;
    out.emplace(account, std::move(*held));
  }
  if (end != section_end || d != h.dates_digest) return std::nullopt;
  return out;
}

std::optional<CoarseIndex::Held> read_coarse(const std::filesystem::path& file, const Token& token) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  auto header = header_of(fd.get(), token);
  if (!header) return std::nullopt;
  const Header& h = header->first;
  constexpr std::uint64_t kRow = 16 + sizeof(CoarseIndex::Bits);
  if (h.coarse_size < kCoarseFixed || h.coarse_at % kAlign != 0) return std::nullopt;
  std::array<std::uint8_t, kCoarseFixed> fixed{};
  if (!read_all(fd.get(), fixed.data(), fixed.size(), h.coarse_at)) return std::nullopt;
  CoarseIndex::Held held;
  std::uint64_t n = 0;
  std::memcpy(&held.model, fixed.data(), 8);
  std::memcpy(&n, fixed.data() + 8, 8);
  if (n > h.coarse_size / kRow) return std::nullopt;
  const CoarseLayout layout = coarse_layout(h.coarse_at, n);
  if (layout.end - h.coarse_at != h.coarse_size) return std::nullopt;
  // The arrays are the file's pages, checked by the digest as they are read once.
  std::uint64_t d = digest(fixed, 0);
  const auto part = [&](auto& array, std::uint64_t at) {
    using Value = std::remove_reference_t<decltype(array[0])>;
    auto read = section_of<Value>(fd.get(), at, static_cast<std::size_t>(n));
    if (!read) return false;
    array = std::move(*read);
    d = sizeof(Value) == sizeof(CoarseIndex::Bits) ? digest_in_pieces(array.bytes(), sizeof(Value), d)
                                                   : digest(array.bytes(), d);
    return true;
  };
  if (!part(held.rowids, layout.rowids) || !part(held.accounts, layout.accounts) || !part(held.bits, layout.bits) ||
      d != h.coarse_digest)
    return std::nullopt;
  return held;
}

}  // namespace velmorant::search::held_file
