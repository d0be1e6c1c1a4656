#include "velmorant/shell/session/login_item.hpp"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "velmorant/shell/session/single_instance.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell {
namespace fs = std::filesystem;

namespace {

// Characters that make an `Exec` argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::expected<std::string, std::string> execArgument(const std::string& argument) {
  if (argument.empty()) return std::unexpected("an empty argument");
  for (const unsigned char c : argument) {
    if (c < 0x20 || c == 0x7F) return std::unexpected("the argument holds a control character");
  }
  const bool quote = argument.find_first_of(kReserved) != std::string::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (const char c : argument) {
    // Inside quotes, these four are written with a backslash before them.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // The value is then a string of the desktop entry: a backslash is written twice, and "%"
  // (a field code) twice.
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

AutostartLoginItem::AutostartLoginItem(fs::path autostartFolder, std::string applicationId, std::string program)
    : folder_(std::move(autostartFolder)), applicationId_(std::move(applicationId)), program_(std::move(program)) {}

fs::path AutostartLoginItem::autostartFolder(const platform::Environment& environment) {
  if (const auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end() && fs::path(it->second).is_absolute()) {
    return fs::path(it->second) / "autostart";
  }
  if (const auto home = environment.find("HOME"); home != environment.end() && !home->second.empty()) {
    return fs::path(home->second) / ".config" / "autostart";
  }
  return {};
}

AutostartLoginItem AutostartLoginItem::forUser(const platform::Environment& environment) {
  return AutostartLoginItem(autostartFolder(environment), kApplicationId,
                            QCoreApplication::applicationFilePath().toStdString());
}

fs::path AutostartLoginItem::entryPath() const { return folder_ / (applicationId_ + ".desktop"); }

LoginItem::Status AutostartLoginItem::status() const {
  if (folder_.empty()) return Status::notRegistered;
  std::ifstream in(entryPath());
  if (!in) return Status::notRegistered;
  // `Hidden=true` in the main group turns the entry off.
  std::string line;
  bool mainGroup = false;
  while (std::getline(in, line)) {
    line = std::string(trim_spaces_tabs_and_returns(line));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (trim_spaces_tabs_and_returns(line.substr(0, equals)) == "Hidden" &&
        trim_spaces_tabs_and_returns(line.substr(equals + 1)) == "true") {
      return Status::notRegistered;
    }
  }
  return Status::enabled;
}

std::string AutostartLoginItem::entryText() const {
  const auto exec = execArgument(program_);
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Velmorant\n"
       << "Comment=Keeps your mail in sync from the moment you log in\n"
       << "Exec=" << (exec ? *exec : std::string()) << "\n"
       << "Icon=" << applicationId_ << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

std::expected<void, std::string> AutostartLoginItem::registerItem() {
  if (folder_.empty()) return std::unexpected("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  if (const auto exec = execArgument(program_); !exec) return std::unexpected(exec.error());
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return std::unexpected("cannot make " + folder_.string() + ": " + error.message());
  // A new file beside the entry, never following a link, renamed over it once complete.
  std::string pattern = (folder_ / ("." + applicationId_ + ".desktop.XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("cannot write in " + folder_.string()));
  const std::string text = entryText();
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string failure = systemError("cannot write " + pattern);
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::unexpected(failure);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    const std::string failure = systemError("cannot finish " + pattern);
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::unexpected(failure);
  }
  ::close(fd);
  if (::rename(pattern.c_str(), entryPath().c_str()) != 0) {
    const std::string failure = systemError("cannot replace " + entryPath().string());
    ::unlink(pattern.c_str());
    return std::unexpected(failure);
  }
  return {};
}

std::expected<void, std::string> AutostartLoginItem::unregisterItem() {
  if (folder_.empty()) return {};
  if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(systemError("cannot remove " + entryPath().string()));
  }
  return {};
}

}  // namespace velmorant::shell
