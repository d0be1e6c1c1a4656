#include "velmorant/shell/reader/reply_bar.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QTest>

#include "palette/theme_scope.hpp"

namespace velmorant::shell::reader {
namespace {

using bindings::CommandId;

CommandRegistry registry(bool bound) {
  std::vector<bindings::CommandInfo> commands;
  for (const CommandId id : {CommandId::reply, CommandId::replyAll, CommandId::forward}) {
    commands.push_back(bindings::CommandInfo{id, "c", bindings::CommandGroup::write, bindings::CommandScope::core,
                                             false, std::nullopt, {}});
  }
  if (!bound) return CommandRegistry(std::move(commands), {});
  const auto bind = [](CommandId id, const char* key, const char* display) {
    return bindings::KeyBinding{id, std::nullopt, {key, false, false, false, false},
                                bindings::KeyContext::listOrThread, display};
  };
  return CommandRegistry(std::move(commands),
                         {bind(CommandId::reply, "r", "R"), bind(CommandId::replyAll, "a", "A"),
                          bind(CommandId::forward, "f", "F")});
}

class ReplyBarTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(ReplyBarTest, HintsAndHelpFollowTheBindings) {
  ReplyBar bound(registry(true));
  EXPECT_EQ(bound.hints().size(), 3u);
  EXPECT_EQ(bound.accessibleDescription(), "R: reply. A: all. F: forward");
  ReplyBar unbound(registry(false));
  EXPECT_TRUE(unbound.hints().empty());
  EXPECT_TRUE(unbound.accessibleDescription().isEmpty());
}

TEST_F(ReplyBarTest, ANarrowBarDropsEveryHintAndCutsTheName) {
  ReplyBar bar(registry(true));
  bar.setRecipient("Annabelle Longname-Worthington");
  bar.resize(900, 44);
  EXPECT_TRUE(bar.showsHints());
  EXPECT_EQ(bar.shownRecipientText(), bar.recipientText());
  bar.resize(bar.hintsWidth() + 24 + 14 + 159, 44);
  EXPECT_FALSE(bar.showsHints());
  bar.resize(140, 44);
  EXPECT_TRUE(bar.shownRecipientText().contains(QChar(0x2026)));
  EXPECT_LT(bar.shownRecipientText().size(), bar.recipientText().size());  // cut at its tail
  EXPECT_TRUE(bar.shownRecipientText().startsWith("Reply to "));
  EXPECT_EQ(bar.recipientText(), "Reply to \u2068Annabelle Longname-Worthington\u2069\u2026");
}

TEST_F(ReplyBarTest, NineteenPointsHighDrawsNothing) {
  ReplyBar bar(registry(true));
  bar.setRecipient("Ann");
  bar.resize(400, 19);
  QImage image(bar.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  bar.render(&image, {}, {}, QWidget::RenderFlags());
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
  }
}

TEST_F(ReplyBarTest, RecipientChangesRenameAndPressesReply) {
  ReplyBar bar(registry(true));
  bar.resize(500, 44);
  int replies = 0;
  bar.onReply = [&] { ++replies; };
  bar.setRecipient("Ann");
  EXPECT_EQ(bar.accessibleName(), "Reply to Ann");
  bar.setAccessibleName("marker");
  bar.setRecipient("Ann");  // the same: nothing
  EXPECT_EQ(bar.accessibleName(), "marker");
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(200, 20));
  EXPECT_EQ(replies, 1);  // at once, on the way down
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace velmorant::shell::reader
