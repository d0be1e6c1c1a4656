#include "velmorant/platform/web_engine_sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include <QCoreApplication>
#include <QStringList>

#include "velmorant/platform/log.hpp"

namespace velmorant::platform {
namespace {

constexpr char kDisableSandbox[] = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr char kChromiumFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kNoSandbox[] = "--no-sandbox";

bool holdsNoSandbox(const std::string& flags) {
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == kNoSandbox) return true;
  return false;
}

}  // namespace

EngineSandbox engineSandboxFor(unsigned uid, const Environment& environment, const std::vector<std::string>& arguments) {
  if (uid != 0) return EngineSandbox::on;
  if (environment.contains(kDisableSandbox)) return EngineSandbox::offAlready;
  if (const auto flags = environment.find(kChromiumFlags); flags != environment.end())
    return holdsNoSandbox(flags->second) ? EngineSandbox::offAlready : EngineSandbox::offForRoot;
  // The program's name first; the engine takes the rest as its own flags.
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == kNoSandbox) return EngineSandbox::offAlready;
  return EngineSandbox::offForRoot;
}

namespace {

std::optional<EngineSandbox>& decision() {
  static std::optional<EngineSandbox> decided;
  return decided;
}

}  // namespace

EngineSandbox prepareEngineSandbox() {
  if (decision()) return *decision();
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
  return prepareEngineSandbox(arguments);
}

EngineSandbox prepareEngineSandbox(const std::vector<std::string>& arguments) {
  auto& decided = decision();
  if (decided) return *decided;
  decided = engineSandboxFor(::geteuid(), processEnvironment(), arguments);
  if (*decided == EngineSandbox::offForRoot) {
    ::setenv(kDisableSandbox, "1", 1);
    log("Window", LogLevel::notice,
        "the web engine's sandbox is off for mail pages: this program runs as root, and the engine refuses "
        "to start with its sandbox for root; run Velmorant as your own user to keep mail pages in the sandbox");
  }
  return *decided;
}

}  // namespace velmorant::platform
