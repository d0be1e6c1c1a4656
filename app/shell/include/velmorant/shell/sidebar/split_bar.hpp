// The strip above the inbox list: one tab per triage split (a dot in the split's colour, its name
// and its thread count) and, at the trailing end, the keys that move between splits. Pressing a
// tab only tells the owner which split was asked for; the owner switches the inbox, then sets
// `selected` and `counts` and calls `refreshTabs`.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velmorant/shell/sidebar/inbox_split.hpp"
#include "velmorant/shell/theme_colour.hpp"

namespace velmorant::shell::sidebar {

// One tab: its title drawn in runs of their own font and colour, and the cursor's fill when on.
class SplitTab final : public QWidget {
  Q_OBJECT

 public:
  struct Run {
    QString text;
    QFont font;
    ThemeColour colour;
    double rise = 0;  // baseline offset upwards, in points
    bool elides = false;  // the run cut first when the tab is given less than its width
    friend bool operator==(const Run&, const Run&) = default;
  };

  explicit SplitTab(QWidget* parent = nullptr);

  std::function<void()> onPress;

  void setTitle(std::vector<Run> runs);
  [[nodiscard]] const std::vector<Run>& title() const { return title_; }
  [[nodiscard]] QString titleText() const;
  // The title's width (unrounded) and height.
  [[nodiscard]] QSizeF titleSize() const;
  // Returns whether the state changed.
  bool setOn(bool on);
  [[nodiscard]] bool isOn() const { return isOn_; }

  // The width the whole title takes: its width rounded up + 16.
  [[nodiscard]] int naturalWidth() const;
  // The narrowest the tab becomes: the split's name cut to "…", the dot and count kept.
  [[nodiscard]] int narrowestWidth() const;
  // The width the bar gives the tab, at most its natural width; below it the split's name is
  // elided (and the whole title is the tooltip). 0 gives the natural width again.
  void setRoom(int width);
  // Whether the split's name is drawn cut.
  [[nodiscard]] bool isElided() const;

  // The natural width, or the room given when less, and 30 high.
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // A run's measures in its font, taken when the title is set.
  struct Measured {
    double advance = 0;
    double ascent = 0;
    double descent = 0;
  };

  std::vector<Run> title_;
  std::vector<Measured> measured_;
  QSizeF titleSize_;
  double titleAscent_ = 0;  // the tallest run's ascent, its rise included
  int room_ = 0;
  bool isOn_ = false;
};

// The drawn key hint: key caps and words in one line, one accessible text.
class SplitKeyHint final : public QWidget {
  Q_OBJECT

 public:
  explicit SplitKeyHint(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  // The pieces as shown: a cap's text in brackets ("[Tab]"), words as they read.
  [[nodiscard]] QStringList shownPieces() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Piece {
    QString text;
    bool cap = false;
  };
  [[nodiscard]] int pieceWidth(const Piece& piece) const;
  std::vector<Piece> pieces_;
};

class SplitBar final : public QWidget {
  Q_OBJECT

 public:
  explicit SplitBar(QWidget* parent = nullptr);

  std::function<void(InboxSplit)> onSelect;
  InboxSplit selected = InboxSplit::all();
  std::unordered_map<InboxSplit, int> counts;

  // Rebuilds every tab's title, on state and accessible texts from `selected` and `counts`.
  void refreshTabs();

  [[nodiscard]] SplitTab* tab(InboxSplit split) const;
  [[nodiscard]] SplitKeyHint* hint() const { return hint_; }
  [[nodiscard]] QWidget* tabStack() const { return stack_; }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeChildren();
  // Gives each tab its room in `width`: the widest names are cut first, down to an equal width.
  void shareRoom(int width);

  std::unordered_map<InboxSplit, SplitTab*> tabs_;
  SplitKeyHint* hint_ = nullptr;
  QPointer<QWidget> stack_;
};

}  // namespace velmorant::shell::sidebar
