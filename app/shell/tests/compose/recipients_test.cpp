#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/qt_app.hpp"
#include "velmorant/shell/compose/recipients.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::ContactMatch;
using bindings::MailAddress;

MailAddress address(std::string email, std::optional<std::string> name = std::nullopt) {
  return MailAddress{std::move(name), std::move(email)};
}

TEST(ComposeAddresses, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ann@example.com", true},   {"a@b.c", true},          {"x.y+z@mail.example.org", true},
      {"", false},                 {"ann", false},           {"@example.com", false},
      {"ann@example", false},      {"ann@.example.com", false}, {"ann@example.com.", false},
      {"ann@ex@ample.com", false}, {"ann @example.com", false}, {"ann@example.com\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidAddress(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(ComposeAddresses, ParsingTypedText) {
  struct Case {
    const char* text;
    std::vector<MailAddress> expected;
  };
  const std::vector<Case> cases = {
      {"ann@example.com", {address("ann@example.com")}},
      {"a@x.com; b@x.com\nc@x.com", {address("a@x.com"), address("b@x.com"), address("c@x.com")}},
      {"Ann Lee <ann@example.com>", {address("ann@example.com", "Ann Lee")}},
      {"\"\" <ann@example.com>", {address("ann@example.com")}},
      {"<ann@example.com>", {address("ann@example.com")}},
      {"Ann <not an address>", {address("Ann <not an address>")}},
      {"a@x.com,   , b@x.com", {address("a@x.com"), address("b@x.com")}},
      {"bob@nodot", {address("bob@nodot")}},
      // Separators inside quotes or angle brackets do not split.
      {"\"Doe, John\" <john@example.com>", {address("john@example.com", "Doe, John")}},
      {"\"a@b.com, x\" <y@z.com>, c@d.com", {address("y@z.com", "a@b.com, x"), address("c@d.com")}},
      {"Team <a@x.com;b@x.com>", {address("Team <a@x.com;b@x.com>")}},
      // An unclosed quote loses nothing: it is split as if it were not there.
      {"\"Doe, John <j@x.com>, b@c.com", {address("\"Doe"), address("j@x.com", "John"), address("b@c.com")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseAddresses(QString::fromUtf8(c.text)), c.expected) << c.text;
}

class RecipientFieldTest : public ::testing::Test {
 protected:
  RecipientFieldTest() {
    platform::testing::app();
    field = std::make_unique<RecipientField>(QStringLiteral("To"));
    field->resize(400, 28);
    field->onChanged = [this] { ++changes; };
    field->onQuery = [this](const QString& text) { queries << text; };
  }
  QStringList chipEmails() const {
    QStringList out;
    for (const RecipientChip* chip : field->chips()) out << QString::fromStdString(chip->address().email);
    return out;
  }
  void type(const QString& text) { QTest::keyClicks(field->field(), text); }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(field->field(), k, modifiers); }

  std::unique_ptr<RecipientField> field;
  int changes = 0;
  QStringList queries;
};

TEST_F(RecipientFieldTest, ASeparatorTurnsTypedTextIntoChips) {
  type(QStringLiteral("ann@example.com,"));
  EXPECT_EQ(chipEmails(), QStringList{"ann@example.com"});
  EXPECT_TRUE(field->field()->text().isEmpty());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(queries.back(), QString());
  // Pasting three addresses.
  field->field()->insert(QStringLiteral("b@x.com; c@x.com\nd@x.com"));
  Q_EMIT field->field()->textEdited(field->field()->text());
  EXPECT_EQ(chipEmails(), (QStringList{"ann@example.com", "b@x.com", "c@x.com", "d@x.com"}));
  // An address already there (any case) adds nothing but the text goes.
  type(QStringLiteral("ANN@example.com;"));
  EXPECT_EQ(chipEmails().size(), 4);
  EXPECT_TRUE(field->field()->text().isEmpty());
  EXPECT_EQ(changes, 4);
}

TEST_F(RecipientFieldTest, ChipsShowNamesAndMarkInvalidAddresses) {
  field->setAddresses({address("ann@example.com", "Ann Lee"), address("bob@nodot"), address("c@x.com", "")});
  EXPECT_EQ(changes, 0);
  const auto chips = field->chips();
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0]->labelText(), QStringLiteral("Ann Lee"));
  EXPECT_EQ(chips[0]->toolTip(), QStringLiteral("ann@example.com"));
  EXPECT_TRUE(chips[0]->valid());
  EXPECT_FALSE(chips[1]->valid());
  EXPECT_EQ(chips[2]->labelText(), QStringLiteral("c@x.com"));
  EXPECT_EQ(chips[0]->sizeHint().height(), 24);
  // The typed text stays last.
  EXPECT_EQ(field->items().back(), field->field());
}

TEST_F(RecipientFieldTest, BackspaceSelectsThenRemovesTheLastChip) {
  field->setAddresses({address("a@x.com"), address("b@x.com")});
  key(Qt::Key_Backspace);
  EXPECT_TRUE(field->chips().back()->selected());
  EXPECT_EQ(changes, 0);
  type(QStringLiteral("c"));
  EXPECT_FALSE(field->chips().back()->selected());
  key(Qt::Key_Backspace);  // deletes the letter
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  EXPECT_EQ(chipEmails(), QStringList{"a@x.com"});
  EXPECT_EQ(changes, 1);
}

TEST_F(RecipientFieldTest, ReturnAndTabPickASuggestionOrAValidAddress) {
  std::optional<MailAddress> suggestion = address("zoe@example.com", "Zoe");
  field->onPick = [&] { return std::exchange(suggestion, std::nullopt); };
  std::vector<bool> tabs;
  field->onTabOut = [&](bool backwards) { tabs.push_back(backwards); };
  type(QStringLiteral("zo"));
  key(Qt::Key_Return);
  EXPECT_EQ(chipEmails(), QStringList{"zoe@example.com"});
  EXPECT_TRUE(field->field()->text().isEmpty());
  type(QStringLiteral("not valid"));
  key(Qt::Key_Return);
  EXPECT_EQ(field->field()->text(), QStringLiteral("not valid"));
  // Tab moves on, and what is no address becomes a chip that says so.
  key(Qt::Key_Tab);
  EXPECT_EQ(tabs, std::vector<bool>{false});
  EXPECT_EQ(chipEmails(), (QStringList{"zoe@example.com", "not valid"}));
  EXPECT_FALSE(field->chips().back()->valid());
  EXPECT_TRUE(field->field()->text().isEmpty());
  type(QStringLiteral("new@example.com"));
  key(Qt::Key_Tab);
  EXPECT_EQ(chipEmails(), (QStringList{"zoe@example.com", "not valid", "new@example.com"}));
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(tabs, (std::vector<bool>{false, true}));
}

// How many of the image's pixels are near `colour` (text is drawn smoothed, so few are exact).
int pixelsNear(const QImage& image, const QColor& colour) {
  int near = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                           std::abs(pixel.blue() - colour.blue());
      if (distance < 60) ++near;
    }
  }
  return near;
}

TEST_F(RecipientFieldTest, TypedTextThatIsNoAddressIsDrawnAsARedChipAfterTab) {
  int tabs = 0;
  field->onTabOut = [&](bool) { ++tabs; };
  field->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(field.get()));
  type(QStringLiteral("ann@example.com,not-an-address"));
  key(Qt::Key_Tab);
  EXPECT_EQ(tabs, 1);
  ASSERT_EQ(chipEmails(), (QStringList{"ann@example.com", "not-an-address"}));
  EXPECT_TRUE(field->field()->text().isEmpty());
  RecipientChip* good = field->chips().front();
  RecipientChip* bad = field->chips().back();
  ASSERT_TRUE(bad->isVisible());
  EXPECT_GE(bad->width(), bad->sizeHint().width());
  const QColor red = Theme::error().resolve();
  EXPECT_GT(pixelsNear(bad->grab().toImage(), red), 10) << "the chip's text is not drawn in red";
  EXPECT_EQ(pixelsNear(good->grab().toImage(), red), 0);
}

TEST_F(RecipientFieldTest, ArrowsAndEscapeGoToTheSuggestions) {
  std::vector<int> moves;
  int dismissed = 0;
  field->onMove = [&](int step) { moves.push_back(step); };
  field->onDismiss = [&] { ++dismissed; };
  key(Qt::Key_Down);
  key(Qt::Key_Up);
  key(Qt::Key_Escape);
  EXPECT_EQ(moves, (std::vector<int>{1, -1}));
  EXPECT_EQ(dismissed, 1);
}

TEST_F(RecipientFieldTest, ChipsWrapAndTheFieldGrows) {
  field->resize(200, 28);
  const double oneLine = field->neededHeight();
  std::vector<MailAddress> many;
  for (int i = 0; i < 6; ++i) many.push_back(address("person" + std::to_string(i) + "@example.com"));
  field->setAddresses(many);
  field->relayout();
  EXPECT_GT(field->neededHeight(), oneLine + 24);
  EXPECT_EQ(field->heightForWidth(200), static_cast<int>(std::ceil(field->neededHeight())));
  // The text field takes the rest of the last line.
  const QRect text = field->field()->geometry();
  EXPECT_EQ(text.right() + 1, 200);
}

ContactMatch match(std::string email, std::optional<std::string> name = std::nullopt, bool directory = false) {
  return ContactMatch{std::move(name), std::move(email), directory};
}

TEST(ComposeAutocompleteModel, TypedAddressLocalAndDirectoryRows) {
  AutocompleteModel model;
  model.setLocal({match("ann@example.com", "Ann")}, QStringLiteral("new@example.com"));
  ASSERT_EQ(model.local.size(), 2u);
  EXPECT_TRUE(model.local[0].isTyped);
  EXPECT_EQ(model.cursor, 0);
  model.setDirectory({match("ANN@example.com", "Ann"), match("dir@example.com", "Dir", true),
                      match("dir@example.com", "Dir", true)},
                     QStringLiteral("new@example.com"));
  EXPECT_EQ(model.directory.size(), 2u);  // the local duplicate goes; the directory's own stay
  // A stale answer changes nothing.
  const AutocompleteModel before = model;
  model.setDirectory({match("late@example.com")}, QStringLiteral("ne"));
  EXPECT_EQ(model, before);
  // Already listed locally: no typed row.
  model.setLocal({match("ann@example.com", "Ann")}, QStringLiteral("Ann@Example.com"));
  EXPECT_EQ(model.local.size(), 1u);
  EXPECT_TRUE(model.directory.empty());
}

TEST(ComposeAutocompleteModel, CursorStaysWithinTheRows) {
  AutocompleteModel model;
  model.move(1);
  EXPECT_EQ(model.cursor, std::nullopt);
  model.setLocal({}, QStringLiteral("zz"));
  EXPECT_EQ(model.cursor, std::nullopt);
  model.setDirectory({match("a@x.com"), match("b@x.com")}, QStringLiteral("zz"));
  EXPECT_EQ(model.cursor, 0);  // the first directory row
  model.move(-1);
  EXPECT_EQ(model.cursor, 0);
  model.move(5);
  EXPECT_EQ(model.cursor, 1);
  EXPECT_EQ(model.selectedRow()->email, "b@x.com");
  model.cursor = std::nullopt;
  model.move(-1);
  EXPECT_EQ(model.cursor, 0);
  model.cursor = 9;
  EXPECT_EQ(model.selectedRow(), std::nullopt);
}

TEST(ComposeAutocompletePopup, RowsHeadersAndHints) {
  platform::testing::app();
  AutocompletePopup popup;
  AutocompleteModel model;
  model.setLocal({match("ann@example.com", "Ann")}, QStringLiteral("new@example.com"));
  model.setDirectory({match("dir@example.com", "Dir", true)}, QStringLiteral("new@example.com"));
  popup.show(model.local, model.directory, model.cursor, false);
  EXPECT_EQ(popup.lines(), (QStringList{"row*:Use this address", "row:Ann", "Company directory", "row:Dir",
                                        QString::fromUtf8(AutocompletePopup::hint)}));
  AutocompleteModel directoryOnly;
  directoryOnly.setLocal({}, QStringLiteral("di"));
  directoryOnly.setDirectory({match("dir@example.com", {}, true)}, QStringLiteral("di"));
  popup.show(directoryOnly.local, directoryOnly.directory, directoryOnly.cursor, true);
  EXPECT_EQ(popup.lines(), (QStringList{"Company directory", "row*:dir@example.com",
                                        QString::fromUtf8(AutocompletePopup::searchingText),
                                        QString::fromUtf8(AutocompletePopup::directoryOnlyHint)}));
  std::vector<int> clicks;
  popup.onClick = [&](int index) { clicks.push_back(index); };
  auto* row = popup.findChild<PopupRow*>();
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(clicks, std::vector<int>{0});
}

}  // namespace
}  // namespace velmorant::shell
