/*
 * Downloads one file to disk, either whole or continued from an offset, while other threads may
 * cancel it. A fetch checks the address and free space, opens the file, registers itself in
 * transfer_, waits out a metered network and then runs the download. The handlers judge the
 * response's status and length before any body bytes are written. cancel() and the stop token
 * reach the running fetch through its cancellation, with mutex_ guarding the shared state and
 * wake_ ending the metered wait.
 */
#include "velmorant/platform/curl_weight_fetcher.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusVariant>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

namespace velmorant::platform {

namespace {

using Error = bindings::WeightFetchError;
using Outcome = std::expected<void, bindings::Failure<Error>>;

Outcome fail(Error error) { return std::unexpected(bindings::Failure<Error>(std::move(error))); }
Error failed(std::string message) { return Error{Error::Failed{std::move(message)}}; }
Error cancelled() { return Error{Error::Cancelled{}}; }

// NetworkManager's NMMetered: 1 yes, 3 guess-yes.
constexpr unsigned kMeteredYes = 1, kMeteredGuessYes = 3;

// Free bytes for an unprivileged writer on the volume holding `destination`'s folder.
std::optional<std::uint64_t> freeSpace(const std::string& destination) {
  auto folder = std::filesystem::path(destination).parent_path();
  // A bare name such as "model.bin" has an empty parent, and statvfs fails on an empty path.
  if (folder.empty()) folder = ".";
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are widened
  // before the multiplication so it runs in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace

// Answers false whenever the state cannot be learned: no bus, an error, a timeout or a reply of
// another shape. The network then counts as unmetered.
std::function<bool()> networkManagerMetered(QDBusConnection systemBus) {
  return [systemBus] {
    if (!systemBus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Metered");
    // Blocks the calling thread for up to one second.
    const auto reply = systemBus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    bool ok = false;
    const auto value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt(&ok);
    return ok && (value == kMeteredYes || value == kMeteredGuessYes);
  };
}

WeightFetcherSettings desktopWeightFetcherSettings(QDBusConnection systemBus) {
  WeightFetcherSettings settings;
  settings.metered = networkManagerMetered(std::move(systemBus));
  return settings;
}

// One running fetch. Its file operations run under the fetcher's lock.
struct CurlWeightFetcher::Transfer {
  int fd = -1;
  std::uint64_t offset = 0;
  // Size of the complete file in bytes, including the part before offset.
  std::uint64_t total = 0;
  // Set by the handlers when they refuse a response or a write fails.
  std::optional<Error> failure;
  net::Cancellation cancellation;
};

CurlWeightFetcher::CurlWeightFetcher(WeightFetcherSettings settings) : settings_(std::move(settings)) {
  if (!settings_.write) settings_.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
}

CurlWeightFetcher::~CurlWeightFetcher() = default;

void CurlWeightFetcher::cancel() {
  std::lock_guard lock(mutex_);
  if (transfer_) {
    transfer_->cancellation.cancel();
    wake_.notify_all();
  } else {
    // With nothing running, the cancel is kept for the next fetch that reaches registration, which
    // uses it up and ends as cancelled.
    cancelPending_ = true;
  }
}

Outcome CurlWeightFetcher::fetch(std::string url, std::string destination, std::uint64_t offset, std::uint64_t total,
                                 std::stop_token stop) {
  // Only web addresses, checked before anything is touched: curl would read file: and speak
  // other protocols.
  if (!net::isWebAddress(url)) return fail(failed("bad url"));

  // Guards the unsigned subtraction: offset 400 of 1000 needs 600 bytes, while offset 1200 needs 0
  // instead of wrapping to a huge number.
  const std::uint64_t needed = offset > total ? 0 : total - offset;
  if (const auto space = freeSpace(destination)) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (*space < std::min(needed, limit)) return fail(Error{Error::NoSpace{needed}});
  }

  // Opened without O_TRUNC, because the bytes of an earlier part must survive until the server's
  // status shows whether they can be kept.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(failed("could not open the file"));

  Transfer transfer;
  transfer.fd = fd;
  transfer.offset = offset;
  transfer.total = total;
  {
    std::lock_guard lock(mutex_);
    std::optional<Error> refused;
    if (cancelPending_) {
      cancelPending_ = false;
      refused = cancelled();
    } else if (transfer_) {
      refused = failed("a transfer is already running");
    }
    if (refused) {
      ::close(fd);
      return fail(std::move(*refused));
    }
    // Points at a local of this call, so it must be cleared before fetch returns.
    transfer_ = &transfer;
  }
  // The core dropping the call cancels this transfer only.
  std::stop_callback onStop(stop, [this, &transfer] {
    // Runs on the stopping thread, or at once on this one if the stop was already requested. That
    // is why onStop is made after the block holding mutex_ has ended.
    std::lock_guard lock(mutex_);
    transfer.cancellation.cancel();
    wake_.notify_all();
  });

  // A write error: out of space is NoSpace with the whole file's size.
  const auto writeError = [&](int error) {
    return error == ENOSPC ? Error{Error::NoSpace{transfer.total}} : failed("could not write the file");
  };
  // Cuts the file to `length` and writes on from its end.
  const auto cutTo = [&](std::uint64_t length) -> std::optional<Error> {
    if (::ftruncate(transfer.fd, static_cast<off_t>(length)) != 0) return writeError(errno);
    // ftruncate leaves the write position alone, and a newly opened file starts at 0; without the
    // seek a resumed part would overwrite the beginning.
    if (::lseek(transfer.fd, 0, SEEK_END) < 0) return writeError(errno);
    return std::nullopt;
  };

  net::DownloadHandlers handlers;
  handlers.onHead = [&](long status, std::int64_t length) {
    std::lock_guard lock(mutex_);
    std::optional<Error> verdict;
    if (status == 200) {
      // A 200 carries the whole file even if a range was asked for, so its length is compared with
      // total and the file restarts empty. A negative length is not compared.
      if (length < 0 || static_cast<std::uint64_t>(length) == transfer.total)
        verdict = cutTo(0);
      else
        verdict = failed("the server sent the wrong length");
    } else if (status == 206) {
      // A 206 carries only the rest: offset 400 plus length 600 matches a total of 1000, but
      // length 500 is refused.
      if (length >= 0 && transfer.offset + static_cast<std::uint64_t>(length) != transfer.total)
        verdict = failed("the server sent the wrong length");
      else
        verdict = cutTo(transfer.offset);
    } else if (status == 416) {
      // The kept part is dropped and the fetch still fails; an error from the cut takes the place
      // of "HTTP 416".
      verdict = cutTo(0);
      if (!verdict) verdict = failed("HTTP 416");
    } else {
      verdict = failed("HTTP " + std::to_string(status));
    }
    if (!verdict) return true;
    transfer.failure = std::move(verdict);
    return false;
  };
  handlers.onData = [&](const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (transfer.failure) return false;
    // A write may take only part of the data: 600 of 1000 bytes leaves 400 for the next round. An
    // interrupted write is tried again.
    while (size > 0) {
      const auto written = settings_.write(transfer.fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        transfer.failure = writeError(errno);
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  };

  // Waits while the network is metered; a cancel ends the wait.
  bool stopped = false;
  if (settings_.metered) {
    // The metered check runs without mutex_, since it may block and cancel() needs that lock.
    while (!transfer.cancellation.cancelled() && settings_.metered()) {
      std::unique_lock lock(mutex_);
      // The predicate is tested under the lock, so a cancel arriving just before the wait is not
      // missed. A timeout leads to a fresh metered check.
      wake_.wait_for(lock, settings_.meteredRecheck, [&] { return transfer.cancellation.cancelled(); });
    }
    stopped = transfer.cancellation.cancelled();
  }

  std::optional<net::TransportError> transportError;
  if (!stopped) {
    // Offset 0 asks for the file without a range.
    const std::optional<std::uint64_t> range = offset != 0 ? std::optional<std::uint64_t>(offset) : std::nullopt;
    auto result = net::download(url, range, handlers, settings_.download, &transfer.cancellation);
    if (!result) transportError = std::move(result.error());
  }

  {
    std::lock_guard lock(mutex_);
    // From here a cancel() no longer touches this Transfer and counts for the next fetch.
    transfer_ = nullptr;
  }
  ::fdatasync(transfer.fd);
  ::close(transfer.fd);
  // A handler's reason goes first, so a 404 is reported as "HTTP 404" and not as a general network
  // error.
  if (transfer.failure) return fail(std::move(*transfer.failure));
  if (stopped || (transportError && transportError->kind == net::TransportError::Kind::cancelled))
    return fail(cancelled());
  if (transportError) {
    if (transportError->kind == net::TransportError::Kind::refusedAddress) return fail(failed("bad url"));
    return fail(failed("network error"));
  }
  return {};
}

}  // namespace velmorant::platform
