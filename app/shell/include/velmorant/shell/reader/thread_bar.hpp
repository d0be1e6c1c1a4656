// The strip of actions across the top of the reader: a back button labelled with the place the
// thread was opened from, a divider, seven thread actions (each a symbol, a label and its key cap)
// and at the right end the thread's place in the list ("3 of 12 ·") with the keys that step
// through it. One drawn view; when it is too narrow it drops the position, then the key caps, and
// then the actions that do not fit go, from the right, into a "More" item whose menu holds every
// one of them with its key (the menu opens with its first action chosen, for the arrow keys and
// Return). A click or the accessible press of an enabled item reports its command; the bar runs
// nothing itself. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QAccessible>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/commands/command_registry.hpp"

namespace velmorant::shell::reader {

class ThreadBar final : public QWidget {
  Q_OBJECT

 public:
  // `overflow`: as `noKeys`, with the actions that do not fit in the "More" item's menu.
  enum class Detail { full, noPosition, noKeys, overflow };

  struct Item {
    bindings::CommandId id{};
    QString label;
    QString symbol;
    std::optional<QString> key;
    bool isEnabled = true;
    QString toolTip;
    QString title;
    QRect frame;
    QFont labelFont;
    int labelWidth = 0;
    bool inOverflow = false;  // in the "More" menu, not on the bar (its frame is empty)
  };

  explicit ThreadBar(const CommandRegistry& registry, QWidget* parent = nullptr);
  ~ThreadBar() override;

  std::function<void(bindings::CommandId)> onCommand;
  // Tinted symbol images by name, point size, colour and device pixel ratio (the shared symbol
  // cache); without one, or for a name it lacks, the items show no symbol.
  std::function<QImage(const QString&, int, const QColor&, double)> symbolImage;

  // The place the thread was opened from, its 1-based place in that list (none when it is not in
  // it) and the list's length. The same place and position again change nothing.
  void configure(const QString& place, std::optional<long long> index, long long total);

  [[nodiscard]] const std::vector<Item>& items() const { return items_; }
  [[nodiscard]] Detail detail() const { return detail_; }
  [[nodiscard]] const QString& position() const { return position_; }
  [[nodiscard]] const std::vector<QString>& positionKeys() const { return positionKeys_; }
  [[nodiscard]] double dividerX() const { return dividerX_; }
  [[nodiscard]] std::optional<int> hovered() const { return hovered_; }
  // How many full layouts have run (a layout with nothing changed returns at once).
  [[nodiscard]] int layoutCount() const { return layoutCount_; }

  [[nodiscard]] int requiredWidth(Detail detail) const;
  [[nodiscard]] int itemWidth(const Item& item, Detail detail) const;
  [[nodiscard]] int positionWidth() const;
  // The "More" item: its frame (empty when every action is on the bar) and the actions its menu
  // holds, in the bar's order.
  [[nodiscard]] const QRect& moreFrame() const { return more_.frame; }
  [[nodiscard]] std::vector<bindings::CommandId> overflowCommands() const;
  // Opens the "More" menu under its item, with its first enabled action chosen; nothing when every
  // action is on the bar. The menu is the bar's while it is open.
  void openOverflow();
  [[nodiscard]] QMenu* overflowMenu() const { return overflowMenu_; }
  // The index of the item at `point`; the "More" item is `items().size()`.
  [[nodiscard]] std::optional<int> itemIndex(QPoint point) const;
  [[nodiscard]] QString toolTipAt(QPoint point) const;
  // Reports the item's command when it is enabled.
  void perform(bindings::CommandId id);
  // Lays out now when the width, the place or the position changed since the last layout.
  void layoutIfNeeded();

  // The accessible elements of the items and the position, rebuilt at each full layout.
  struct Element {
    QAccessible::Role role;
    QString name;
    QString help;
    bool enabled;
    QRect frame;
    std::optional<bindings::CommandId> command;
    bool opensOverflow = false;  // the "More" item: its press opens the menu
  };
  [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }

  [[nodiscard]] QSize sizeHint() const override { return {0, 46}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct LaidOutFor {
    int width;
    QString place;
    QString position;
    friend bool operator==(const LaidOutFor&, const LaidOutFor&) = default;
  };

  [[nodiscard]] Item makeItem(const CommandRegistry& registry, bindings::CommandId id, const QString& label,
                              const char* symbol) const;
  void updateLabelText(Item& item) const;
  [[nodiscard]] QFont positionFont() const;

  // `highlight`: the grey's alpha behind the item (none at 0).
  void paintItem(QPainter& painter, const Item& item, double highlight) const;
  [[nodiscard]] const Item* itemAt(int index) const;

  std::vector<Item> items_;
  Item more_;
  QPointer<QMenu> overflowMenu_;
  Detail detail_ = Detail::full;
  QString position_;
  std::vector<QString> positionKeys_;
  double dividerX_ = 0;
  std::optional<int> hovered_;
  std::optional<int> pressed_;
  std::optional<LaidOutFor> laidOutFor_;
  std::vector<Element> elements_;
  int layoutCount_ = 0;
};

}  // namespace velmorant::shell::reader
