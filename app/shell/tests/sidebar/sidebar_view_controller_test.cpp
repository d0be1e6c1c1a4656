#include "velmorant/shell/sidebar/sidebar_view_controller.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTest>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/sidebar/account_header_view.hpp"

namespace velmorant::shell::sidebar {
namespace {

using bindings::ContainerRole;
using Row = SidebarViewController::Row;
using Selection = SidebarViewController::Selection;

bindings::ContainerInfo folder(std::int64_t id, std::string name, std::optional<ContainerRole> role = std::nullopt,
                               std::uint32_t unread = 0) {
  bindings::ContainerInfo info;
  info.id = id;
  info.name = std::move(name);
  info.role = role;
  info.unreadThreads = unread;
  return info;
}

bindings::SidebarLabel label(std::int64_t id, std::string name, std::uint32_t unread = 0) {
  bindings::SidebarLabel info;
  info.id = id;
  info.name = std::move(name);
  info.colour = bindings::LabelColour::violet;
  info.unreadThreads = unread;
  return info;
}

struct Reported {
  std::string what;  // "folder 1" or "label 7"
  bool keyboard;
  friend bool operator==(const Reported&, const Reported&) = default;
};

class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() {
    sidebar_.resize(260, 500);
    sidebar_.onSelect = [this](const bindings::ContainerInfo& f, bool keyboard) {
      reported_.push_back({"folder " + std::to_string(f.id), keyboard});
    };
    sidebar_.onSelectLabel = [this](const bindings::SidebarLabel& l, bool keyboard) {
      reported_.push_back({"label " + std::to_string(l.id), keyboard});
    };
    folders_ = {folder(1, "Inbox", ContainerRole::inbox, 3), folder(2, "", std::nullopt), folder(3, "Sent", ContainerRole::sent)};
    labels_ = {label(7, "Work", 2), label(8, "Travel")};
  }
  [[nodiscard]] QString spoken(int row) const {
    return sidebar_.table()->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
  }
  [[nodiscard]] QRect rowRect(int row) const {
    return sidebar_.table()->visualRect(sidebar_.table()->model()->index(row, 0));
  }
  [[nodiscard]] int selectedRow() const {
    const auto rows = sidebar_.table()->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  testing::ThemeScope theme_;
  SidebarViewController sidebar_;
  std::vector<bindings::ContainerInfo> folders_;
  std::vector<bindings::SidebarLabel> labels_;
  std::vector<Reported> reported_;
};

TEST_F(SidebarTest, RowsAreTheFoldersThenTheLabelsUnderTheirHeading) {
  QAbstractItemModelTester tester(sidebar_.table()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  sidebar_.show(folders_, labels_, Selection::folder(1));
  ASSERT_EQ(sidebar_.rows().size(), 6u);
  EXPECT_TRUE(sidebar_.rows()[3].isLabelsHeader());
  EXPECT_EQ(sidebar_.rows()[4].label()->id, 7);

  struct Case {
    int row;
    QString title;
    QString spoken;
  };
  const Case cases[] = {
      {0, "Inbox", "Inbox, 3 unread"}, {1, "Folder", ""}, {2, "Sent", "Sent"},
      {3, "Labels", "Labels"},         {4, "Work", "Label Work, 2 unread"}, {5, "Travel", "Label Travel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sidebar_.table()->model()->index(c.row, 0).data().toString(), c.title) << c.row;
    EXPECT_EQ(spoken(c.row), c.spoken) << c.row;
  }
  const auto headerFlags = sidebar_.table()->model()->flags(sidebar_.table()->model()->index(3, 0));
  EXPECT_FALSE(headerFlags.testFlag(Qt::ItemIsSelectable));
  EXPECT_EQ(sidebar_.table()->accessibleName(), "Mailboxes");
  EXPECT_EQ(rowRect(0).height(), 28);

  // Without labels there is no heading.
  sidebar_.show(folders_, {}, std::nullopt);
  EXPECT_EQ(sidebar_.rows().size(), 3u);
  sidebar_.show({}, {}, std::nullopt);
  EXPECT_EQ(sidebar_.table()->model()->rowCount(), 0);
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SidebarTest, EqualShowsReloadOnceAndTheSelectionIsNotReportedBack) {
  sidebar_.show(folders_, labels_, Selection::label(8));
  sidebar_.show(folders_, labels_, Selection::label(8));
  EXPECT_EQ(sidebar_.reloads(), 1);
  EXPECT_EQ(selectedRow(), 5);
  sidebar_.show(folders_, labels_, Selection::folder(3));
  EXPECT_EQ(selectedRow(), 2);
  EXPECT_EQ(sidebar_.reloads(), 2);
  // A selection that matches no row selects nothing.
  sidebar_.show(folders_, labels_, Selection::folder(99));
  EXPECT_EQ(selectedRow(), -1);
  // A changed folder (its count) reloads.
  folders_[0].unreadThreads = 4;
  sidebar_.show(folders_, labels_, Selection::folder(99));
  EXPECT_EQ(sidebar_.reloads(), 4);
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SidebarTest, ClicksAndArrowKeysAreToldApart) {
  sidebar_.QWidget::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar_));
  sidebar_.show(folders_, labels_, Selection::folder(1));
  QWidget* viewport = sidebar_.table()->viewport();

  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(0).center());  // the selected row: reported again
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(2).center());  // another row: reported once
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(3).center());  // the heading: nothing
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, rowRect(5).bottom() + 40));  // empty space
  EXPECT_EQ(reported_, (std::vector<Reported>{{"folder 1", false}, {"folder 3", false}}));
  reported_.clear();

  // The owner answers with the selection; arrows then walk the rows, skipping the heading.
  sidebar_.show(folders_, labels_, Selection::folder(3));
  sidebar_.table()->setFocus();
  QTest::keyClick(sidebar_.table(), Qt::Key_Down);
  EXPECT_EQ(reported_, (std::vector<Reported>{{"label 7", true}}));
  EXPECT_EQ(sidebar_.selected(), Selection::folder(3));  // unchanged until the owner shows again
}

TEST_F(SidebarTest, ReportRowIgnoresRowsOutsideAndMissingCallbacks) {
  sidebar_.show(folders_, labels_, std::nullopt);
  sidebar_.reportRow(-1, false);
  sidebar_.reportRow(6, false);
  sidebar_.reportRow(3, false);
  sidebar_.onSelect = nullptr;
  sidebar_.reportRow(0, true);
  sidebar_.reportRow(4, true);
  EXPECT_EQ(reported_, (std::vector<Reported>{{"label 7", true}}));
}

}  // namespace
}  // namespace velmorant::shell::sidebar
