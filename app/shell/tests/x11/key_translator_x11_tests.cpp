// The keymap of a real X server (a virtual one, under xvfb-run): read through xkbcommon, read
// again when it changes, and the layout in use taken from each key press.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QProcess>

#include "support/qt_app.hpp"
#include "velmorant/shell/commands/key_stroke.hpp"
#include "velmorant/shell/commands/key_translator.hpp"

namespace velmorant::shell {
namespace {

constexpr std::uint32_t kKeyA = 38, kKeyK = 45, kKeyY = 29;

bool setLayouts(const QString& layouts) {
  QProcess process;
  process.start(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layouts});
  return process.waitForFinished(10000) && process.exitCode() == 0;
}

std::optional<std::string> translated(std::uint32_t keycode, unsigned layout = 0) {
  KeyTranslator::setCurrentLayout(layout);
  return KeyTranslator::translate(keycode, false);
}

TEST(KeyTranslatorX11, FollowsTheServersKeymap) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_NE(KeyLayout::fromX11Server(), nullptr);
  KeyTranslator::followKeymapChanges();
  ASSERT_TRUE(setLayouts(QStringLiteral("us")));
  ASSERT_TRUE(platform::testing::runUntil([] { return translated(kKeyY) == "y"; }));
  EXPECT_EQ(translated(kKeyA), "a");

  // A German keymap: the key in the Y position gives "z".
  ASSERT_TRUE(setLayouts(QStringLiteral("de")));
  EXPECT_TRUE(platform::testing::runUntil([] { return translated(kKeyY) == "z"; })) << "the new keymap was not read";

  // Russian in use, US beside it: keys give the US letters.
  ASSERT_TRUE(setLayouts(QStringLiteral("ru,us")));
  EXPECT_TRUE(platform::testing::runUntil([] { return translated(kKeyY) == "y"; }));
  EXPECT_EQ(translated(kKeyK, 0), "k");

  // The layout in use comes with each press (bits 13 and 14 of its state): German as the
  // second layout is used while it is the one in use.
  ASSERT_TRUE(setLayouts(QStringLiteral("us,de")));
  ASSERT_TRUE(platform::testing::runUntil([] { return translated(kKeyY, 1) == "z"; }));
  const QKeyEvent german(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, kKeyY, 0, 1u << 13, QStringLiteral("z"));
  EXPECT_EQ(KeyStroke::fromEvent(german), KeyStroke{"z"});
  const QKeyEvent english(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, kKeyY, 0, 0, QStringLiteral("y"));
  EXPECT_EQ(KeyStroke::fromEvent(english), KeyStroke{"y"});

  // No Latin layout at all: nothing is translated.
  ASSERT_TRUE(setLayouts(QStringLiteral("ru")));
  EXPECT_TRUE(platform::testing::runUntil([] { return !translated(kKeyK).has_value(); }));
  ASSERT_TRUE(setLayouts(QStringLiteral("us")));
}

}  // namespace
}  // namespace velmorant::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  velmorant::platform::testing::app();
  return RUN_ALL_TESTS();
}
