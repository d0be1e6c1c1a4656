// Runs inside run_with_keyring.sh (a private D-Bus session with gnome-keyring; for the
// KeyringStartedLater cases with --bus-only, with no keyring until the test starts one) or, for
// the NoSessionBus cases, run_without_bus.sh. The store opens the built keyring module.
#include "velmorant/signin/keychain_refresh_token_store.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "module_cases.hpp"
#include "velmorant/modules/program_module.hpp"
#include "velmorant/signin/keyring_module.hpp"

namespace velmorant::signin {
namespace {

constexpr const char* kTestService = "co.tevrin.velmorant.oauth";

// Every file under the test HOME that holds `needle` in its bytes.
std::vector<std::string> filesHolding(const std::string& needle) {
  std::vector<std::string> out;
  const char* home = std::getenv("VELMORANT_TEST_HOME");
  if (!home) return {"VELMORANT_TEST_HOME not set"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           home, std::filesystem::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) out.push_back(entry.path().string());
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// The read as one text: the token, "<none>" or "<error N>".
std::string readText(KeychainRefreshTokenStore& store, const std::string& key) {
  const auto r = store.read(key);
  if (!r) return "<error " + std::to_string(r.error().status) + ">";
  return r->value_or("<none>");
}

TEST(SecretService, WriteReplaceReadDeleteFromAPlainThread) {
  KeychainRefreshTokenStore store(kTestService);
  const std::string key = "gmail:person@example.com";
  std::thread worker([&] {
    EXPECT_EQ(readText(store, key), "<none>");
    ASSERT_TRUE(store.write(key, "rt-first-4f1c").has_value());
    EXPECT_EQ(readText(store, key), "rt-first-4f1c");
    ASSERT_TRUE(store.write(key, "rt-second-77aa").has_value());
    EXPECT_EQ(readText(store, key), "rt-second-77aa");
    ASSERT_TRUE(store.remove(key).has_value());
    EXPECT_EQ(readText(store, key), "<none>");
    EXPECT_TRUE(store.remove(key).has_value()) << "deleting a missing key succeeds";
  });
  worker.join();
}

TEST(SecretService, KeysDifferingOnlyByKindAreTwoItems) {
  KeychainRefreshTokenStore store(kTestService);
  ASSERT_TRUE(store.write("gmail:same@example.com", "rt-gmail-9c").has_value());
  ASSERT_TRUE(store.write("graph:same@example.com", "rt-graph-3d").has_value());
  EXPECT_EQ(readText(store, "gmail:same@example.com"), "rt-gmail-9c");
  EXPECT_EQ(readText(store, "graph:same@example.com"), "rt-graph-3d");
  ASSERT_TRUE(store.remove("gmail:same@example.com").has_value());
  EXPECT_EQ(readText(store, "graph:same@example.com"), "rt-graph-3d");
  // The item as other Secret Service programs see it: QtKeychain's schema, server and user.
  const std::string found = run("secret-tool search --all server co.tevrin.velmorant.oauth user graph:same@example.com 2>&1");
  EXPECT_NE(found.find("schema = org.qt.keychain"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.server = co.tevrin.velmorant.oauth"), std::string::npos) << found;
  EXPECT_NE(found.find("secret = rt-graph-3d"), std::string::npos) << found;
  ASSERT_TRUE(store.remove("graph:same@example.com").has_value());
}

TEST(SecretService, AValueThatIsNotUtf8ReadsAsNoToken) {
  KeychainRefreshTokenStore store(kTestService);
  // An item of QtKeychain's schema holding the bytes FF FE 80 (base64 "//6A").
  run("printf '//6A' | secret-tool store --label=bytes xdg:schema org.qt.keychain "
      "server co.tevrin.velmorant.oauth user fake:bytes type base64");
  ASSERT_NE(run("secret-tool lookup server co.tevrin.velmorant.oauth user fake:bytes"), "");
  EXPECT_EQ(readText(store, "fake:bytes"), "<none>");
  ASSERT_TRUE(store.remove("fake:bytes").has_value());
}

TEST(SecretService, NoTokenInAnyFileOfTheHome) {
  KeychainRefreshTokenStore store(kTestService);
  const std::string token = "rt-plaintext-probe-5b9e2c";
  ASSERT_TRUE(store.write("gmail:probe@example.com", token).has_value());
  EXPECT_EQ(readText(store, "gmail:probe@example.com"), token);
  EXPECT_EQ(filesHolding(token), std::vector<std::string>{});
  ASSERT_TRUE(store.remove("gmail:probe@example.com").has_value());
}

// A keyring module that cannot be used, with a keyring running: every call fails as a keyring that
// is not there, saying why, and nothing is written anywhere.
TEST(KeyringModule, OneThatCannotBeUsedFailsEveryCallWithItsReason) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString text = modules::testing::textFileAt(folder.filePath(QStringLiteral("velmorant-keyring.so")));
  ASSERT_FALSE(text.isEmpty());
  const QString library = modules::testing::anotherLibrary();
  ASSERT_FALSE(library.isEmpty());
  const QString other = modules::testing::otherVersionModule();
  struct Case {
    const char* name;
    QString file;
    QString reason;
  };
  const std::vector<Case> cases = {
      {"missing", folder.filePath(QStringLiteral("gone.so")),
       QStringLiteral("The keyring module is missing (looked for %1).").arg(folder.filePath(QStringLiteral("gone.so")))},
      {"not a library", text, QStringLiteral("The keyring module could not be loaded (")},
      {"another library", library, QStringLiteral("%1 is not the keyring module.").arg(library)},
      {"another interface version", other,
       QStringLiteral("The keyring module (%1) belongs to another version of the program.").arg(other)},
  };
  const std::string token = "rt-module-probe-2e7a";
  for (const Case& c : cases) {
    modules::ProgramModule module(keyringModule().kind(), c.file);
    KeychainRefreshTokenStore store(kTestService, &module);
    const auto written = store.write("gmail:module@example.com", token);
    const auto read = store.read("gmail:module@example.com");
    const auto removed = store.remove("gmail:module@example.com");
    for (const auto* error : {written ? nullptr : &written.error(), read ? nullptr : &read.error(),
                              removed ? nullptr : &removed.error()}) {
      ASSERT_NE(error, nullptr) << c.name;
      EXPECT_EQ(error->status, kKeyringNoBackendAvailable) << c.name;
      EXPECT_EQ(error->kind, StoreError::Kind::unavailable) << c.name;
      EXPECT_TRUE(QString::fromStdString(error->message).startsWith(c.reason)) << c.name << ": " << error->message;
    }
  }
  // The real module, beside them, still reaches the keyring.
  KeychainRefreshTokenStore store(kTestService);
  EXPECT_EQ(readText(store, "gmail:module@example.com"), "<none>");
  EXPECT_EQ(filesHolding(token), std::vector<std::string>{});
}

TEST(NoSessionBus, EveryCallFailsAndNothingIsWrittenInClear) {
  KeychainRefreshTokenStore store(kTestService);
  const std::string token = "rt-nobus-probe-81d4";
  const auto written = store.write("gmail:nobus@example.com", token);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().status, 0);
  EXPECT_EQ(written.error().kind, StoreError::Kind::unavailable) << written.error().message;
  EXPECT_FALSE(store.read("gmail:nobus@example.com").has_value());
  EXPECT_FALSE(store.remove("gmail:nobus@example.com").has_value());
  EXPECT_EQ(filesHolding(token), std::vector<std::string>{});
}

// Whether a Secret Service owns its name on the session bus, waited for up to ten seconds.
bool secretServiceOwned(bool owned) {
  const std::string ask = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1";
  const std::string wanted = owned ? "boolean true" : "boolean false";
  for (int i = 0; i < 200 && run(ask).find(wanted) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return run(ask).find(wanted) != std::string::npos;
}

// Starts this run's keyring daemon with its password, unlocked; with `replace`, in place of the
// one running (which a second --unlock alone leaves as it is, locked or not).
void startKeyring(bool replace = false) {
  run(std::string("printf 'velmorant-test' | gnome-keyring-daemon ") + (replace ? "--replace " : "") +
      "--unlock --components=secrets >/dev/null 2>&1");
}

// Ends the keyring daemon of this run (and only it: found by its name and the run's private HOME).
void endKeyring() {
  run(R"sh(for comm in /proc/[0-9]*/comm; do dir=${comm%/comm}; )sh"
      R"sh({ [ "$(cat "$comm")" = gnome-keyring-d ] && tr '\0' '\n' <"$dir/environ" | )sh"
      R"sh(grep -qx "VELMORANT_TEST_HOME=$VELMORANT_TEST_HOME"; } 2>/dev/null || continue; kill "${dir#/proc/}"; done)sh");
}

void lockKeyring() {
  run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1");
}

// No Secret Service answers at first (the session activates nothing): the store fails and says
// the keyring is missing; once a keyring daemon runs, the next call uses it, with no restart.
TEST(KeyringStartedLater, TheNextCallUsesIt) {
  KeychainRefreshTokenStore store(kTestService);
  const std::string key = "gmail:later@example.com";
  const auto before = store.write(key, "rt-later-1");
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, StoreError::Kind::unavailable) << before.error().message;

  startKeyring();
  // The daemon takes the Secret Service's name on the bus a moment after it starts.
  ASSERT_TRUE(secretServiceOwned(true)) << "no keyring daemon on the bus";
  const auto after = store.write(key, "rt-later-2");
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(readText(store, key), "rt-later-2");

  // Locked: the store says so (and a prompt to unlock cannot be shown here).
  lockKeyring();
  const auto locked = store.write("gmail:locked@example.com", "rt-locked");
  if (!locked.has_value()) {
    EXPECT_EQ(locked.error().kind, StoreError::Kind::locked) << locked.error().message;
  } else {
    std::printf("the locked keyring took the write (it unlocked itself)\n");
  }
}

// The keyring daemon is replaced by another, unlocked, while the program runs: the very next call
// reaches the new one (every call kept saying that no keyring answers until the program
// restarted). Then locked: a read of an item it holds says it is locked, not that there is no
// item (which read as "signed out").
TEST(KeyringStartedLater, AReplacedKeyringIsAskedAtTheNextCallAndALockedOneSaysSo) {
  KeychainRefreshTokenStore store(kTestService);
  startKeyring(true);
  ASSERT_TRUE(secretServiceOwned(true)) << "no keyring daemon on the bus";
  const std::string key = "gmail:replaced@example.com";
  const auto first = store.write(key, "rt-replaced-1");
  ASSERT_TRUE(first.has_value()) << first.error().status << " " << first.error().message;
  EXPECT_EQ(readText(store, key), "rt-replaced-1");

  endKeyring();
  ASSERT_TRUE(secretServiceOwned(false)) << "the keyring daemon did not end";
  startKeyring();
  ASSERT_TRUE(secretServiceOwned(true)) << "no keyring daemon on the bus";
  EXPECT_EQ(readText(store, key), "rt-replaced-1");
  const auto written = store.write(key, "rt-replaced-2");
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(readText(store, key), "rt-replaced-2");

  lockKeyring();
  const auto locked = store.read(key);
  ASSERT_FALSE(locked.has_value()) << "read " << locked->value_or("<none>") << " from a locked keyring";
  EXPECT_EQ(locked.error().kind, StoreError::Kind::locked) << locked.error().message;
  // Replaced by an unlocked one, the next call reads it.
  startKeyring(true);
  ASSERT_TRUE(secretServiceOwned(true)) << "no keyring daemon on the bus";
  EXPECT_EQ(readText(store, key), "rt-replaced-2");
}

}  // namespace
}  // namespace velmorant::signin

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  velmorant::signin::keyringModule().useFile(QStringLiteral(VELMORANT_KEYRING_MODULE));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
