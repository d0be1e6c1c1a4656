// Pictures of the list for review, light and dark, under the build tree: one-line and two-line
// rows, checked rows with the selection bar, right-to-left rows, small and large text, and the
// empty view.
#include <gtest/gtest.h>

#include <QApplication>

#include <velmorant/models/row_flags.hpp>

#include "list/support/fake_list.hpp"
#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/list_view_controller.hpp"

namespace velmorant::shell::list {
namespace {

using models::RowFlags;

bindings::RowSummary arabicRow(std::int64_t thread) {
  bindings::RowSummary row = testing::FakeList::rowFor(thread);
  const char* senders[] = {"محمد علي", "فاطمة الزهراء", "أحمد حسن"};
  const char* subjects[] = {"موعد الاجتماع القادم", "تقرير الربع الثالث", "دعوة إلى حفل العشاء"};
  row.sender = senders[thread % 3];
  row.subject = subjects[thread % 3];
  row.snippet = "نرجو تأكيد الحضور قبل نهاية الأسبوع، مع الشكر";
  row.flags |= RowFlags::rightToLeft;
  row.summary.reset();
  return row;
}

struct Shot {
  const char* name;
  bool twoLines;
  Theme::TextSize size;
  bool checked;
  bool arabic;
};

TEST(ListScreenshots, RowsInBothAppearances) {
  const Shot shots[] = {
      {"list-one-line", false, Theme::TextSize::medium, false, false},
      {"list-two-lines", true, Theme::TextSize::medium, false, false},
      {"list-checked", false, Theme::TextSize::medium, true, false},
      {"list-arabic", true, Theme::TextSize::medium, false, true},
      {"list-small-text", false, Theme::TextSize::small, false, false},
      {"list-large-text", true, Theme::TextSize::large, true, false},
  };
  for (const Shot& shot : shots) {
    shell::testing::ThemeScope theme;
    theme.setTextSize(shot.size);
    (void)theme.defaults()->setInteger(Theme::rowLinesKey, shot.twoLines ? 1 : 0);
    testing::ListFixture fixture(200);
    if (shot.arabic) fixture.list->rows = arabicRow;
    // Rebuild the first page with the rows of the shot.
    fixture.list->send(true, {}, {});
    fixture.queue->run();
    ListViewController list;
    list.resize(900, 420);
    list.setShowsChips(!shot.arabic);
    list.setTopBar({ListViewController::TopBar::Kind::folder, shot.arabic ? QString::fromUtf8("الوارد") : "Inbox"});
    list.setModel(fixture.model);
    list.setSelectionHints({{"E", "archive"}, {"H", "snooze"}, {"1–4", "move"}, {"Esc", "clear"}});
    list.setPlaceName("Inbox");
    list.moveCursor(1);
    if (shot.checked) {
      list.toggleCheck(2);
      list.toggleCheck(3);
    }
    list.show();
    QApplication::processEvents();
    shell::testing::screenshot(list, shot.name);
  }
}

TEST(ListScreenshots, EmptyView) {
  shell::testing::ThemeScope theme;
  testing::ListFixture fixture(0);
  ListViewController list;
  list.resize(700, 420);
  list.setEmptyContent(EmptyStateView::InboxZero{12});
  list.setModel(fixture.model);
  list.show();
  QApplication::processEvents();
  shell::testing::screenshot(list, "list-empty");
}

}  // namespace
}  // namespace velmorant::shell::list
