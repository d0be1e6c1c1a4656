// The vector extension: a pinned sqlite-vec build, checked against its SHA-256 before it is
// loaded, then added to SQLite's automatic-extension list so that every connection opened
// afterwards has the vec0 module and the vector functions. SQL's load_extension stays off.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "velmorant/build_paths.h"
#include "velmorant/crypto/sha256.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"

#ifndef VELMORANT_VEC0_PATH
#error "VELMORANT_VEC0_PATH must name the sqlite-vec library"
#endif
#ifndef VELMORANT_VEC0_SHA256
#error "VELMORANT_VEC0_SHA256 must give the sqlite-vec library's digest"
#endif

namespace velmorant::vec {
namespace {

constexpr std::string_view kPath = VELMORANT_VEC0_PATH;
constexpr std::string_view kDigest = VELMORANT_VEC0_SHA256;
constexpr const char* kInitSymbol = "sqlite3_vec_init";

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Status register_once() {
  // The file is opened once, its bytes checked through that descriptor, and the same descriptor
  // loaded, so a file swapped after the check is never the one that runs.
  const std::string path(kPath);
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return store_error(fmt::format("sqlite-vec: {}: {}", path, std::strerror(errno)));
  // A file that cannot be read to its end is refused as unverifiable, never loaded unchecked.
  const auto sum = crypto::sha256_of_file(file.fd);
  if (!sum) return store_error(fmt::format("sqlite-vec: {} cannot be verified: {}", path, sum.error()));
  if (const std::string digest = crypto::hex(*sum); digest != kDigest) {
    return store_error(fmt::format("sqlite-vec: {} has digest {}, expected {}", path, digest, kDigest));
  }
  const std::string by_fd = fmt::format("/proc/self/fd/{}", file.fd);
  // Never closed: the initialiser must stay callable for every connection of the process.
  void* library = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return store_error(fmt::format("sqlite-vec: {}", why != nullptr ? why : "cannot load"));
  }
  void* init = ::dlsym(library, kInitSymbol);
  if (init == nullptr) return store_error(fmt::format("sqlite-vec: {} not found", kInitSymbol));
  using EntryPoint = void (*)();
  db::configure_library();
  const int rc = sqlite3_auto_extension(reinterpret_cast<EntryPoint>(init));
  if (rc != SQLITE_OK) return std::unexpected(db::store_error_from_code(rc));
  return {};
}

}  // namespace

Status ensure_registered() {
  static std::once_flag once;
  // never destroyed: the core's threads may still read it while the process exits
  static Status& outcome = *new Status;
  std::call_once(once, [] { outcome = register_once(); });
  return outcome;
}

}  // namespace velmorant::vec
