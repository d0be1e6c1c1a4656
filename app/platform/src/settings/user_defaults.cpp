#include "velmorant/platform/user_defaults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/decimal.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

std::string escape(const std::string& value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

bool validKey(const std::string& key) {
  if (key.empty() || key.front() == '#' || key.front() == ' ' || key.back() == ' ') return false;
  for (const char c : key)
    if (c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::string errnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    if (!validKey(key)) continue;
    values_[std::move(key)] = unescape(std::string_view(line).substr(equals + 1));
  }
}

fs::path UserDefaults::standardPath(const AppIdentity& identity, const Environment& environment) {
  fs::path base;
  if (const auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end() && fs::path(it->second).is_absolute()) {
    base = it->second;
  } else if (const auto home = environment.find("HOME"); home != environment.end() && !home->second.empty()) {
    base = fs::path(home->second) / ".config";
  } else {
    base = fs::path("/tmp") / ("velmorant-" + std::to_string(::getuid())) / ".config";
  }
  return base / identity.folderName / "velmorant.conf";
}

std::optional<std::string> UserDefaults::text(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
  const auto value = text(key);
  if (!value) return std::nullopt;
  return parseSignedDecimal(*value);
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  const auto value = text(key);
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

std::expected<void, std::string> UserDefaults::setText(const std::string& key, const std::string& value) {
  if (!validKey(key)) return std::unexpected("not a settings key: \"" + key + "\"");
  std::lock_guard guard(lock_);
  values_[key] = value;
  return save();
}

std::expected<void, std::string> UserDefaults::setInteger(const std::string& key, std::int64_t value) {
  return setText(key, std::to_string(value));
}

std::expected<void, std::string> UserDefaults::setBoolean(const std::string& key, bool value) {
  return setText(key, value ? "true" : "false");
}

std::expected<void, std::string> UserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  if (values_.erase(key) == 0) return {};
  return save();
}

std::expected<void, std::string> UserDefaults::save() const {
  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  if (error) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + error.message());
  std::string bytes;
  for (const auto& [key, value] : values_) bytes += key + "=" + escape(value) + "\n";
  std::string temporary = file_.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(errnoText("cannot write", file_));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto message = errnoText("cannot write", file_);
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(message);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const auto message = errnoText("cannot write", file_);
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  }
  if (::rename(temporary.c_str(), file_.c_str()) != 0) {
    const auto message = errnoText("cannot replace", file_);
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  }
  return {};
}

}  // namespace velmorant::platform
