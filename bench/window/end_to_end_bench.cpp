// Sign-in and first sync end to end: the application delegate as the program builds it, signing
// in to velmorant-test-server's Gmail service through the desktop's sign-in (the browser step
// done by the end-to-end tests' opener), on generated mailboxes.
//
//   sign-in: from Continue in "Add Account" to the first rows of the list, on a mailbox of
//            --small messages (1,000);
//   first sync: from the account being added to every one of the messages listed, for each
//            mailbox size of --sizes (1000,10000), in milliseconds and messages a second.
//
// --quota N writes "[google] quota_units_per_minute = N" into the round's sign-in.conf: the
// loopback service is not Google's, so the deployment sets the pacing (without it the requests
// keep Google's per-user quota, and a first sync runs at a few messages a second; --paced M adds
// one first sync of M messages a round at that pacing, for comparison).
//
// --microsoft signs in to the server's Microsoft service instead, with Outlook's limit of four
// concurrent requests per mailbox on (a fifth is answered 429), as Graph has it.
//
// Each of --rounds rounds (5) runs on fresh folders and a fresh server; the medians and the
// 95th percentiles over the rounds are printed. Run it in a session with a keyring and a
// display, as the end-to-end test runs: app/signin/tests/keychain/run_with_keyring.sh xvfb-run -a
// velmorant_e2e_bench.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <velmorant/models/list_model.hpp>
#include <velmorant/modules/program_module.hpp>
#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "velmorant/signin/keyring_module.hpp"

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
// `quota`: the units a minute sign-in.conf gives the Gmail requests (0: none, Google's).
bool g_microsoft = false;

Round runRound(int count, bool untilAll, int quota) {
  Round out;
  QTemporaryDir folder;
  const std::string root = folder.path().toStdString();
  std::ofstream(root + "/mailbox.json") << "{\"generate\": {\"count\": " << count << "}"
                                        << (g_microsoft ? ", \"mailbox_concurrency\": 4" : "") << "}";
  if (quota > 0) {
    std::filesystem::create_directories(root + "/config/velmorant");
    std::ofstream(root + "/config/velmorant/sign-in.conf") << "[google]\nquota_units_per_minute = " << quota << "\n";
  }
  window::TestServer server;
  if (!server.start(g_microsoft ? QStringLiteral("--microsoft") : QStringLiteral("--gmail"),
                    QString::fromStdString(root + "/mailbox.json"))) {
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
  options.environment.merge(server.signInEnvironment(!g_microsoft));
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
      if (button->text().contains(g_microsoft ? QStringLiteral("Microsoft") : QStringLiteral("Gmail")))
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

// The value below which `share` of the values lie (nearest rank); -1 for none.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The machine's load average over the last minute, as uptime prints it; -1 when unreadable.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return in ? load : -1;
}

int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::stoi(argv[i + 1]);
  return fallback;
}

std::vector<int> sizes(int argc, char** argv) {
  std::string text = "1000,10000";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--sizes") text = argv[i + 1];
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::stoi(item));
  return out;
}

// One first sync's figures: its time after the sign-in and its messages a second.
struct Sync {
  std::vector<double> ms;
  std::vector<double> rates;
  void add(const Round& r, int count) {
    const bool whole = r.allRowsMs > r.signedInMs && r.signedInMs >= 0;
    ms.push_back(whole ? r.allRowsMs - r.signedInMs : -1);
    rates.push_back(whole ? count / ((r.allRowsMs - r.signedInMs) / 1000.0) : -1);
  }
  void print(const char* what, int count) const {
    // The slow end for times is the 95th percentile; for rates the 5th.
    std::printf("first sync of %d messages%s: median %.0f ms (%.0f messages/s), p95 %.0f ms (%.0f messages/s) over %zu "
                "rounds\n",
                count, what, percentile(ms, 0.5), percentile(rates, 0.5), percentile(ms, 0.95), percentile(rates, 0.05),
                ms.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  velmorant::signin::keyringModule().useFile(QStringLiteral(VELMORANT_KEYRING_MODULE));
  const int rounds = argument(argc, argv, "--rounds", 5);
  const int small = argument(argc, argv, "--small", 1000);
  const int quota = argument(argc, argv, "--quota", 0);
  const int paced = argument(argc, argv, "--paced", 0);
  for (int i = 1; i < argc; ++i) g_microsoft = g_microsoft || std::string(argv[i]) == "--microsoft";
  const std::vector<int> counts = sizes(argc, argv);

  std::vector<double> firstRows;
  std::map<int, Sync> syncs;
  Sync pacedSync;
  std::vector<double> loads{loadAverage()};
  for (int r = 0; r < rounds; ++r) {
    const Round signIn = runRound(small, false, quota);
    std::printf("round %d: sign-in to first rows (%d messages) %.0f ms (load %.1f)\n", r + 1, small,
                signIn.firstRowsMs, loadAverage());
    firstRows.push_back(signIn.firstRowsMs);
    for (const int count : counts) {
      syncs[count].add(runRound(count, true, quota), count);
      loads.push_back(loadAverage());
      std::printf("round %d: first sync of %d messages %.0f ms after sign-in (%.0f messages/s, load %.1f)\n", r + 1,
                  count, syncs[count].ms.back(), syncs[count].rates.back(), loads.back());
      std::fflush(stdout);
    }
    if (paced > 0) {
      pacedSync.add(runRound(paced, true, 0), paced);
      std::printf("round %d: first sync of %d messages at Google's pacing %.0f ms (%.0f messages/s)\n", r + 1, paced,
                  pacedSync.ms.back(), pacedSync.rates.back());
    }
    std::fflush(stdout);
  }
  loads.push_back(loadAverage());
  std::printf("load average (1 min) during the run: %.1f to %.1f\n", *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  std::printf("sign-in to first rows (%d messages): median %.0f ms, p95 %.0f ms over %d rounds\n", small,
              percentile(firstRows, 0.5), percentile(firstRows, 0.95), rounds);
  const std::string pacing = g_microsoft ? " (Microsoft, four concurrent requests per mailbox)"
                             : quota > 0  ? " (quota " + std::to_string(quota) + " units a minute)"
                                          : " (Google's quota)";
  for (const auto& [count, sync] : syncs) sync.print(pacing.c_str(), count);
  if (paced > 0) pacedSync.print(" (Google's quota)", paced);
  return 0;
}
