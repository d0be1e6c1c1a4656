// Opening the program when the user logs in: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<application id>.desktop" (else under "$HOME/.config"). The entry is
// ours when it has our name; it is enabled unless it says `Hidden=true`. Registering writes it
// through a temporary file and a rename, so a failed write leaves whatever was there; the
// program's path is quoted for the `Exec` key as desktop entries require.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <velmorant/platform/perf_report.hpp>

namespace velmorant::shell {

class LoginItem {
 public:
  enum class Status { notRegistered, enabled };
  virtual ~LoginItem() = default;
  [[nodiscard]] virtual Status status() const = 0;
  // Failures come back as a description for the log; the pane shows its own sentence.
  [[nodiscard]] virtual std::expected<void, std::string> registerItem() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> unregisterItem() = 0;
};

class AutostartLoginItem final : public LoginItem {
 public:
  // `program` is what the entry runs (this program's path), `applicationId` names the entry.
  AutostartLoginItem(std::filesystem::path autostartFolder, std::string applicationId, std::string program);
  // The user's autostart folder for `environment`, running this program.
  [[nodiscard]] static AutostartLoginItem forUser(const platform::Environment& environment);
  [[nodiscard]] static std::filesystem::path autostartFolder(const platform::Environment& environment);

  [[nodiscard]] Status status() const override;
  [[nodiscard]] std::expected<void, std::string> registerItem() override;
  [[nodiscard]] std::expected<void, std::string> unregisterItem() override;

  [[nodiscard]] std::filesystem::path entryPath() const;
  // The entry's text.
  [[nodiscard]] std::string entryText() const;

 private:
  std::filesystem::path folder_;
  std::string applicationId_;
  std::string program_;
};

// One argument of an `Exec` key, quoted when it holds a reserved character, with the string
// escapes of a desktop entry value applied ("%" doubled). None for text that cannot be an
// argument (control characters, invalid UTF-8 is left to the caller).
[[nodiscard]] std::expected<std::string, std::string> execArgument(const std::string& argument);

}  // namespace velmorant::shell
