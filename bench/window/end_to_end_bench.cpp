// Sign-in and first sync end to end: the application delegate as the program builds it, signing
// in to velmorant-test-server's Gmail service through the desktop's sign-in (the browser step
// done by the end-to-end tests' opener), on generated mailboxes.
//
//   sign-in: from Continue in "Add Account" to the first rows of the list, on a mailbox of
//            --small messages (1,000);
//   first sync: from the account being added to every one of --large messages (10,000) in the
//            list, in messages a second.
//
// Each of --rounds rounds (5) runs on fresh folders and a fresh server; the medians and the
// worst round are printed. Run it in a session with a keyring and a display, as the end-to-end
// test runs: app/signin/tests/keychain/run_with_keyring.sh xvfb-run -a velmorant_e2e_bench.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <velmorant/models/list_model.hpp>
#include <velmorant/shell/add_account_sheet.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "browser_opener.hpp"
#include "demo_options.hpp"
#include "test_server.hpp"

namespace {

using namespace velmorant;
using Clock = std::chrono::steady_clock;

constexpr int kWait = 600000;  // a large first sync on a busy machine

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Round {
  double firstRowsMs = -1;  // Continue to the first rows
  double signedInMs = -1;   // Continue to the account added
  double allRowsMs = -1;    // Continue to every message listed
};

// One sign-in and first sync of `count` generated messages; `untilAll`: wait for every row.
Round runRound(int count, bool untilAll) {
  Round out;
  QTemporaryDir folder;
  const std::string root = folder.path().toStdString();
  std::ofstream(root + "/mailbox.json") << "{\"generate\": {\"count\": " << count << "}}";
  window::TestServer server;
  if (!server.start(QStringLiteral("--gmail"), QString::fromStdString(root + "/mailbox.json"))) {
    std::fprintf(stderr, "the test server did not start\n");
    return out;
  }
  window::BrowserOpener opener(server.ready("ca_file"));
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");

  window::AppDelegate::Options options;
  options.identity = platform::AppIdentity::standard();
  options.environment = {{"XDG_DATA_HOME", root + "/data"},
                         {"XDG_CONFIG_HOME", root + "/config"},
                         {"XDG_CACHE_HOME", root + "/cache"},
                         {"HOME", root},
                         {"VELMORANT_DEMO_MAILBOX", "0"}};
  options.environment.merge(server.signInEnvironment(true));
  options.makePool = false;
  options.makeEngine = window::offlineEngine;
  options.powerSources = window::quietPowerSources(root);
  options.runAlert = [](QMessageBox&) -> QAbstractButton* { return nullptr; };
  {
    window::AppDelegate delegate(options);
    (void)delegate.defaults()->setBoolean(shell::kModelsWantedKey, false);
    delegate.didFinishLaunching();
    auto* window = delegate.mainWindow();
    if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "the window was not shown\n");
    delegate.perform(bindings::CommandId::addAccount);
    auto* sheet = delegate.addSheet();
    for (auto* button : sheet->providerButtons())
      if (button->text().contains(QStringLiteral("Gmail")))
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->height() / 2, button->height() / 2));
    const auto rows = [&] {
      const auto& model = window->list()->model();
      return model ? model->count() : 0;
    };
    const auto start = Clock::now();
    QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
    const bool signedIn = QTest::qWaitFor(
        [&] {
          const auto accounts = delegate.core()->accounts();
          return !delegate.signingIn() && accounts && accounts->size() == 1;
        },
        kWait);
    if (signedIn) out.signedInMs = ms(Clock::now() - start);
    if (QTest::qWaitFor([&] { return rows() > 0 && window->list()->model()->row(0).has_value(); }, kWait)) {
      QCoreApplication::processEvents();  // the rows painted
      out.firstRowsMs = ms(Clock::now() - start);
    }
    if (untilAll && QTest::qWaitFor([&] { return rows() == count; }, kWait)) out.allRowsMs = ms(Clock::now() - start);
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  opener.settle();
  QCoreApplication::processEvents();
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return -1;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::stoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const int rounds = argument(argc, argv, "--rounds", 5);
  const int small = argument(argc, argv, "--small", 1000);
  const int large = argument(argc, argv, "--large", 10000);

  std::vector<double> firstRows;
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    const Round signIn = runRound(small, false);
    const Round sync = runRound(large, true);
    const double rate = sync.allRowsMs > sync.signedInMs && sync.signedInMs >= 0
                            ? large / ((sync.allRowsMs - sync.signedInMs) / 1000.0)
                            : -1;
    std::printf("round %d: sign-in to first rows (%d messages) %.0f ms; first sync of %d messages %.0f ms after "
                "sign-in (%.0f messages/s)\n",
                r + 1, small, signIn.firstRowsMs, large, sync.allRowsMs - sync.signedInMs, rate);
    std::fflush(stdout);
    firstRows.push_back(signIn.firstRowsMs);
    rates.push_back(rate);
  }
  std::printf("sign-in to first rows: median %.0f ms, worst %.0f ms over %d rounds\n", median(firstRows),
              *std::max_element(firstRows.begin(), firstRows.end()), rounds);
  std::printf("first sync: median %.0f messages/s, slowest %.0f messages/s over %d rounds\n", median(rates),
              *std::min_element(rates.begin(), rates.end()), rounds);
  return 0;
}
