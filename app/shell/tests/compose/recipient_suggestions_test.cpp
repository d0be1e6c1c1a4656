#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include <velmorant/platform/system_wall_clock.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/compose/recipient_suggestions.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::ContactMatch;

// Contacts from a table; the directory answers when the test opens its gate.
class FakeContacts final : public ContactSource {
 public:
  std::expected<std::vector<ContactMatch>, std::string> contactSuggestions(
      std::int64_t, const std::string& query, const std::vector<std::string>& exclude, std::uint32_t limit) const override {
    const std::lock_guard lock(mutex_);
    localQueries.push_back(query);
    lastExclude = exclude;
    if (failLocal) return std::unexpected(std::string("store failed"));
    std::vector<ContactMatch> out;
    for (const ContactMatch& match : local) {
      if (match.email.find(query) != std::string::npos &&
          std::find(exclude.begin(), exclude.end(), match.email) == exclude.end() && out.size() < limit) {
        out.push_back(match);
      }
    }
    return out;
  }
  std::vector<ContactMatch> directorySearch(std::int64_t, const std::string& query) const override {
    std::unique_lock lock(mutex_);
    directoryQueries.push_back(query);
    opened.wait(lock, [&] { return gateOpen; });
    std::vector<ContactMatch> out;
    for (const ContactMatch& match : directory) {
      if (match.email.find(query) != std::string::npos) out.push_back(match);
    }
    ++answered;
    return out;
  }
  void open() {
    const std::lock_guard lock(mutex_);
    gateOpen = true;
    opened.notify_all();
  }
  std::vector<std::string> directoryAsked() const {
    const std::lock_guard lock(mutex_);
    return directoryQueries;
  }

  std::vector<ContactMatch> local;
  std::vector<ContactMatch> directory;
  bool failLocal = false;
  mutable std::vector<std::string> localQueries;
  mutable std::vector<std::string> lastExclude;
  mutable std::atomic<int> answered = 0;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened;
  mutable std::vector<std::string> directoryQueries;
  bool gateOpen = false;
};

class SuggestionsTest : public ::testing::Test {
 protected:
  SuggestionsTest() {
    platform::testing::app();
    contacts->local = {ContactMatch{"Ann Lee", "ann@example.com", false}, ContactMatch{"Andy", "andy@example.com", false}};
    contacts->directory = {ContactMatch{"Ann Lee", "ANN@example.com", true},
                           ContactMatch{"Anna Dir", "anna@corp.example.com", true}};
    root.resize(600, 400);
    to = new RecipientField(QStringLiteral("To"), &root);
    cc = new RecipientField(QStringLiteral("Cc"), &root);
    bcc = new RecipientField(QStringLiteral("Bcc"), &root);
    to->setGeometry(0, 0, 500, 28);
    suggestions = new RecipientSuggestions(&root, contacts, clock, 7);
    suggestions->wire(to, cc, bcc, [this] { ++changes; }, [this] { ++tabbedOut; });
  }
  ~SuggestionsTest() override {
    contacts->open();
    platform::testing::runUntil([&] { return contacts->answered.load() >= static_cast<int>(contacts->directoryAsked().size()); });
    platform::testing::drain();
  }
  void type(RecipientField* field, const QString& text) { QTest::keyClicks(field->field(), text); }

  QGuiApplication& app = platform::testing::app();  // before any widget
  std::shared_ptr<FakeContacts> contacts = std::make_shared<FakeContacts>();
  std::shared_ptr<ManualTimers> clock = std::make_shared<ManualTimers>();
  QWidget root;
  RecipientField* to;
  RecipientField* cc;
  RecipientField* bcc;
  RecipientSuggestions* suggestions;
  int changes = 0;
  int tabbedOut = 0;
};

TEST_F(SuggestionsTest, OneCharacterAsksOnlyTheLocalContacts) {
  type(to, QStringLiteral("a"));
  EXPECT_EQ(contacts->localQueries, std::vector<std::string>{"a"});
  EXPECT_TRUE(suggestions->popup()->isVisibleTo(&root));
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(contacts->directoryAsked().empty());
  EXPECT_EQ(suggestions->model().local.size(), 2u);
}

TEST_F(SuggestionsTest, TheDirectoryIsAskedOnlyForTheLastQuickKeystroke) {
  contacts->open();
  type(to, QStringLiteral("an"));
  clock->advance(std::chrono::milliseconds(100));
  type(to, QStringLiteral("n"));
  clock->advance(std::chrono::milliseconds(199));
  EXPECT_TRUE(contacts->directoryAsked().empty());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(platform::testing::runUntil([&] { return !suggestions->directoryPending(); }));
  EXPECT_EQ(contacts->directoryAsked(), std::vector<std::string>{"ann"});
  // The local duplicate in another case is not shown twice.
  ASSERT_EQ(suggestions->model().directory.size(), 1u);
  EXPECT_EQ(suggestions->model().directory[0].email, "anna@corp.example.com");
  EXPECT_TRUE(suggestions->popup()->lines().contains("Company directory"));
}

TEST_F(SuggestionsTest, ASlowDirectoryShowsTheSearchingRowThenFillsIn) {
  contacts->local.clear();
  type(to, QStringLiteral("anna"));
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(suggestions->searching());
  ASSERT_TRUE(suggestions->popup()->isVisibleTo(&root));
  EXPECT_TRUE(suggestions->popup()->lines().contains(QString::fromUtf8(AutocompletePopup::searchingText)));
  contacts->open();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !suggestions->directoryPending(); }));
  EXPECT_FALSE(suggestions->searching());
  EXPECT_EQ(suggestions->model().cursor, 0);
  EXPECT_EQ(suggestions->popup()->lines().front(), QStringLiteral("Company directory"));
}

TEST_F(SuggestionsTest, NoMatchAtAllClosesWhenTheDirectoryAnswers) {
  contacts->local.clear();
  contacts->directory.clear();
  type(to, QStringLiteral("zz"));
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(suggestions->popup()->isVisibleTo(&root));
  contacts->open();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !suggestions->directoryPending(); }));
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
}

TEST_F(SuggestionsTest, ClearingTheTextDropsTheSearchInFlight) {
  type(to, QStringLiteral("an"));
  clock->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(platform::testing::runUntil([&] { return contacts->directoryAsked().size() == 1; }));
  QTest::keyClick(to->field(), Qt::Key_Backspace);
  QTest::keyClick(to->field(), Qt::Key_Backspace);
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
  contacts->open();
  ASSERT_TRUE(platform::testing::runUntil([&] { return contacts->answered.load() == 1; }));
  platform::testing::drain();
  EXPECT_EQ(suggestions->model(), AutocompleteModel{});
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
}

TEST_F(SuggestionsTest, AddressesInAnyFieldAreLeftOut) {
  cc->setAddresses({bindings::MailAddress{std::nullopt, "ann@example.com"}});
  bcc->setAddresses({bindings::MailAddress{std::nullopt, "x@example.com"}});
  type(to, QStringLiteral("a"));
  EXPECT_EQ(contacts->lastExclude, (std::vector<std::string>{"ann@example.com", "x@example.com"}));
  ASSERT_EQ(suggestions->model().local.size(), 1u);
  EXPECT_EQ(suggestions->model().local[0].email, "andy@example.com");
}

TEST_F(SuggestionsTest, ReturnPicksTheHighlightedRowAndTabMovesOn) {
  type(to, QStringLiteral("an"));
  QTest::keyClick(to->field(), Qt::Key_Down);
  EXPECT_EQ(suggestions->model().cursor, 1);
  QTest::keyClick(to->field(), Qt::Key_Return);
  ASSERT_EQ(to->addresses().size(), 1u);
  EXPECT_EQ(to->addresses()[0].email, "andy@example.com");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
  type(to, QStringLiteral("an"));
  QTest::keyClick(to->field(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
  EXPECT_EQ(tabbedOut, 0);
  QTest::keyClick(to->field(), Qt::Key_Tab);
  EXPECT_EQ(tabbedOut, 1);
}

TEST_F(SuggestionsTest, ClickingARowAddsItsChipAndKeepsTheField) {
  contacts->failLocal = true;
  type(cc, QStringLiteral("a"));
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));  // a failure counts as no matches
  contacts->failLocal = false;
  type(cc, QStringLiteral("n"));
  suggestions->clickRow(5);  // outside the rows: nothing
  EXPECT_TRUE(cc->addresses().empty());
  suggestions->clickRow(0);
  ASSERT_EQ(cc->addresses().size(), 1u);
  EXPECT_EQ(cc->addresses()[0].name, "Ann Lee");
  EXPECT_TRUE(cc->field()->text().isEmpty());
  EXPECT_FALSE(suggestions->popup()->isVisibleTo(&root));
}

// What a person sees of a shown popup: inside the window, every row inside the popup and shown,
// each line of a row as tall as its font and as wide as its text, and text drawn in each row.
void expectReadable(AutocompletePopup& popup, const QWidget& window, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_TRUE(popup.isVisible());
  const QRect placed(popup.mapTo(&window, QPoint(0, 0)), popup.size());
  EXPECT_TRUE(window.rect().contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                              << placed.height();
  const QList<PopupRow*> rows = popup.findChildren<PopupRow*>();
  ASSERT_FALSE(rows.empty());
  const QImage image = popup.grab().toImage();
  const QColor fill = Theme::surfaceList().resolve();
  for (const PopupRow* row : rows) {
    ASSERT_TRUE(row->isVisible());
    EXPECT_TRUE(popup.rect().contains(row->geometry())) << row->title().toStdString();
    for (const QLabel* line : row->findChildren<QLabel*>()) {
      const QFontMetrics metrics(line->font());
      EXPECT_GE(line->height(), metrics.height()) << line->text().toStdString();
      EXPECT_GE(line->width(), metrics.horizontalAdvance(line->text())) << line->text().toStdString();
      EXPECT_TRUE(row->rect().contains(line->geometry())) << line->text().toStdString();
    }
    int inked = 0;
    const QRect area = row->geometry() & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green()) +
                std::abs(pixel.blue() - fill.blue()) > 150)
          ++inked;
      }
    }
    EXPECT_GT(inked, 20) << "no text drawn in " << row->title().toStdString();
  }
}

TEST_F(SuggestionsTest, TheShownPopupShowsEveryRowReadableBelowOrAboveTheField) {
  struct Case {
    const char* name;
    int fieldTop;
    bool above;
  };
  const Case cases[] = {{"field at the top", 0, false}, {"field near the bottom", 360, true}};
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    suggestions->closeAutocomplete();
    to->field()->clear();
    to->setGeometry(0, c.fieldTop, 500, 28);
    type(to, QStringLiteral("a"));
    expectReadable(*suggestions->popup(), root, "first letter");
    type(to, QStringLiteral("n"));  // the rows are made again while the popup shows
    expectReadable(*suggestions->popup(), root, "second letter");
    EXPECT_EQ(suggestions->popup()->findChildren<PopupRow*>().size(), 2);
    const QRect field(to->mapTo(&root, QPoint(0, 0)), to->size());
    const QRect popup(suggestions->popup()->mapTo(&root, QPoint(0, 0)), suggestions->popup()->size());
    EXPECT_EQ(popup.bottom() < field.top(), c.above);
    EXPECT_EQ(popup.top() > field.bottom(), !c.above);
    // Down and Return add the highlighted row, the one drawn highlighted.
    QTest::keyClick(to->field(), Qt::Key_Down);
    EXPECT_EQ(suggestions->popup()->lines().at(1), QStringLiteral("row*:Andy"));
    QTest::keyClick(to->field(), Qt::Key_Return);
    ASSERT_FALSE(to->addresses().empty());
    EXPECT_EQ(to->addresses().back().email, "andy@example.com");
    to->setAddresses({});
  }
}

TEST(ComposeSuggestionsCore, TheDemoMailboxAnswersFromContactsAndDirectory) {
  platform::testing::app();
  platform::testing::TempFolder folder;
  const bindings::Core core(bindings::CoreConfig{folder.path().string()},
                            std::make_shared<platform::SystemWallClock>(), nullptr, nullptr, nullptr, nullptr);
  const auto account = core.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  const CoreContactSource source(core);
  // Someone the demo mailbox knows: the sender of a message in it.
  const auto local = source.contactSuggestions(*account, "a", {}, 8);
  ASSERT_TRUE(local.has_value());
  EXPECT_LE(local->size(), 8u);
  for (const ContactMatch& match : *local) EXPECT_FALSE(match.fromDirectory);
  if (!local->empty()) {
    const auto without = source.contactSuggestions(*account, "a", {local->front().email}, 8);
    ASSERT_TRUE(without.has_value());
    for (const ContactMatch& match : *without) EXPECT_NE(match.email, local->front().email);
  }
  for (const ContactMatch& match : source.directorySearch(*account, "an")) EXPECT_TRUE(match.fromDirectory);
}

}  // namespace
}  // namespace velmorant::shell
