// The user's settings: one typed key-value file, "$XDG_CONFIG_HOME/<folder>/velmorant.conf", one
// "key=value" line per setting. A number is text that reads whole as a signed 64-bit decimal; a
// Boolean is "true" or "false". Every change rewrites the file through a temporary file and a
// rename, so a failed write leaves the previous file whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "velmorant/platform/app_identity.hpp"
#include "velmorant/platform/perf_report.hpp"

namespace velmorant::platform {

class UserDefaults {
 public:
  // Reads `file` when it exists; an unreadable or missing file is an empty store.
  explicit UserDefaults(std::filesystem::path file);

  // $XDG_CONFIG_HOME (an absolute path), else $HOME/.config; then the folder and "velmorant.conf".
  [[nodiscard]] static std::filesystem::path standardPath(const AppIdentity& identity, const Environment& environment);

  [[nodiscard]] std::optional<std::string> text(const std::string& key) const;
  [[nodiscard]] std::optional<std::int64_t> integer(const std::string& key) const;
  [[nodiscard]] std::optional<bool> boolean(const std::string& key) const;

  // A key is non-empty printable text without "=", "#" at its start or blanks at its ends.
  // The value is kept for this run even when the file cannot be written (the error says so).
  [[nodiscard]] std::expected<void, std::string> setText(const std::string& key, const std::string& value);
  [[nodiscard]] std::expected<void, std::string> setInteger(const std::string& key, std::int64_t value);
  [[nodiscard]] std::expected<void, std::string> setBoolean(const std::string& key, bool value);
  [[nodiscard]] std::expected<void, std::string> remove(const std::string& key);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  [[nodiscard]] std::expected<void, std::string> save() const;  // caller holds lock_

  std::filesystem::path file_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> values_;
};

}  // namespace velmorant::platform
