// What every end-to-end fixture holds: the test server started on a mailbox file, the test's
// browser for the addresses the program opens, and the program as a person starts it, its data,
// configuration and cache in a folder of the test's own and its sign-in pointed at the server.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "browser_opener.hpp"
#include "demo_options.hpp"
#include "test_server.hpp"

namespace velmorant::window {

class ProgramFixture {
 protected:
  // The server as the Gmail or the Microsoft service, on `mailbox` (the server's mailbox file),
  // and the test's browser for every https address the program opens.
  void startServer(bool gmail, const std::string& mailbox) {
    ASSERT_TRUE(folder_.isValid());
    root_ = folder_.path().toStdString();
    const std::string file = root_ + "/mailbox.json";
    std::ofstream(file) << mailbox;
    ASSERT_TRUE(server_.start(gmail ? QStringLiteral("--gmail") : QStringLiteral("--microsoft"),
                              QString::fromStdString(file)));
    opener_ = std::make_unique<BrowserOpener>(server_.ready("ca_file"));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), opener_.get(), "open");
  }

  // Closes the program and lets the browser's last visits end.
  void closeProgram() {
    delegate_.reset();
    QCoreApplication::processEvents();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    if (opener_) opener_->settle();
  }

  // No core holds the store's folder: the core of a launch that ended may still be letting its
  // store go on its own threads, and a second core on the folder is refused meanwhile. A quit
  // program has ended its process, so its user never meets this.
  bool storeReleased() const {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root_ + "/data", error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() != "velmorant.lock") continue;
      const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (!free) return false;
    }
    return true;
  }

  // The program as it starts for this user: `environment` over the folder's own places, alerts
  // answered by `runAlert`.
  void startProgram(const std::map<std::string, std::string>& environment,
                    std::function<QAbstractButton*(QMessageBox&)> runAlert) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return storeReleased(); }, kLong)) << "the store is still held";
    AppDelegate::Options options;
    options.identity = platform::AppIdentity::standard();
    options.environment = {{"XDG_DATA_HOME", root_ + "/data"},
                           {"XDG_CONFIG_HOME", root_ + "/config"},
                           {"XDG_CACHE_HOME", root_ + "/cache"},
                           {"HOME", root_},
                           {"VELMORANT_DEMO_MAILBOX", "0"}};
    for (const auto& [name, value] : environment) options.environment[name] = value;
    options.makePool = false;
    options.makeEngine = offlineEngine;
    options.powerSources = quietPowerSources(root_);
    options.runAlert = std::move(runAlert);
    delegate_ = std::make_unique<AppDelegate>(options);
    launchWithoutModels(*delegate_);
    if (::testing::Test::HasFatalFailure()) return;
    window_ = delegate_->mainWindow();
    ASSERT_TRUE(delegate_->core().has_value());
  }

  // Add Account, then the provider named `provider` clicked on its radio mark, where a person
  // clicks; `sheet` is the Add Account sheet, its Continue naming the provider and not yet clicked.
  void chooseProvider(const QString& provider, shell::AddAccountSheet*& sheet) {
    delegate_->perform(bindings::CommandId::addAccount);
    sheet = delegate_->addSheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* choice = nullptr;
    for (auto* button : sheet->providerButtons())
      if (button->text().contains(provider)) choice = button;
    ASSERT_NE(choice, nullptr);
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(choice->height() / 2, choice->height() / 2));
    ASSERT_TRUE(sheet->continueButton()->text().contains(provider)) << sheet->continueButton()->text().toStdString();
  }

  std::vector<bindings::AccountInfo> accounts() const {
    auto read = delegate_->core()->accounts();
    return read ? *read : std::vector<bindings::AccountInfo>{};
  }

  QTemporaryDir folder_;
  std::string root_;
  TestServer server_;
  std::unique_ptr<BrowserOpener> opener_;
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  std::vector<std::string> alerts_;
};

}  // namespace velmorant::window
