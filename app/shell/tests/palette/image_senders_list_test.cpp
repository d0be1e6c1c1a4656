#include "velmorant/shell/settings/image_senders_list.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QToolButton>

#include "palette/theme_scope.hpp"

namespace velmorant::shell {
namespace {

class ImageSendersTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string selected() const {
    const auto items = list_.table()->selectedItems();
    return items.isEmpty() ? std::string() : items.front()->text().toStdString();
  }
  testing::ThemeScope theme_;
  ImageSendersList list_;
};

TEST_F(ImageSendersTest, EmptyListShowsTheEmptyTextAndCannotRemove) {
  EXPECT_FALSE(list_.emptyLabel()->isHidden());
  EXPECT_EQ(list_.emptyLabel()->text(),
            QStringLiteral("None yet. Choose “Always display images from…” on a message to add its sender."));
  EXPECT_FALSE(list_.removeButton()->isEnabled());
  EXPECT_EQ(list_.removeButton()->accessibleName(), QStringLiteral("Remove sender"));
  EXPECT_EQ(list_.table()->accessibleName(), QStringLiteral("Senders whose images always display"));
}

TEST_F(ImageSendersTest, RemovingReportsOnceAndChangesNothingUntilShownAgain) {
  std::vector<std::string> removed;
  list_.removeSelected();  // nothing selected, nothing set
  list_.show({"ann@example.com", "news@shop.example"});
  EXPECT_TRUE(list_.emptyLabel()->isHidden());
  list_.table()->setCurrentRow(1);
  EXPECT_TRUE(list_.removeButton()->isEnabled());
  list_.removeButton()->click();  // no onRemove: nothing
  list_.onRemove = [&](const std::string& sender) { removed.push_back(sender); };
  list_.removeButton()->click();
  EXPECT_EQ(removed, std::vector<std::string>{"news@shop.example"});
  EXPECT_EQ(list_.senders().size(), 2u);
  list_.show({"ann@example.com"});
  EXPECT_EQ(list_.table()->count(), 1);
  EXPECT_FALSE(list_.removeButton()->isEnabled());
}

TEST_F(ImageSendersTest, SameListKeepsRowsAndAMovedSenderStaysSelected) {
  list_.show({"a@x.example", "b@x.example", "c@x.example"});
  list_.table()->setCurrentRow(1);
  const int reloads = list_.reloads();
  list_.show({"a@x.example", "b@x.example", "c@x.example"});
  EXPECT_EQ(list_.reloads(), reloads);
  EXPECT_EQ(selected(), "b@x.example");
  list_.show({"b@x.example", "c@x.example"});
  EXPECT_EQ(list_.reloads(), reloads + 1);
  EXPECT_EQ(list_.table()->currentRow(), 0);
  EXPECT_EQ(selected(), "b@x.example");
  EXPECT_TRUE(list_.removeButton()->isEnabled());
}

}  // namespace
}  // namespace velmorant::shell
