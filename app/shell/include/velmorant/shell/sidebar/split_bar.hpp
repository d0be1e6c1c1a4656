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
#include "velmorant/shell/theme/theme_colour.hpp"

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
    // 0: always drawn. n > 0: left out once the bar leaves out n parts of every title to keep
    // the names readable (1 the first to go).
    int givesWay = 0;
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
  // The width of the title without the parts that give way at `leftOut` (all of it at 0).
  [[nodiscard]] int widthLeavingOut(int leftOut) const;
  // The same with the split's name cut to its readable stub: its first three letters and "…"
  // (the whole name when that is no wider).
  [[nodiscard]] int stubWidth(int leftOut) const;
  // The narrowest the tab becomes: the split's name cut to "…", as drawn now or at `leftOut`.
  [[nodiscard]] int narrowestWidth() const { return narrowestWidth(leftOut_); }
  [[nodiscard]] int narrowestWidth(int leftOut) const;
  // The width the bar gives the tab and how many parts of the title give way; below the width
  // of what is left the split's name is cut. Whenever the title is not drawn whole, it is the
  // tooltip. 0, 0 gives the whole title again.
  void setRoom(int width, int leftOut = 0);
  [[nodiscard]] int leftOut() const { return leftOut_; }
  // Whether the title is drawn short: its name cut or a part of it left out.
  [[nodiscard]] bool isElided() const;
  // The title as drawn now, each run's text (empty for a run left out).
  [[nodiscard]] std::vector<QString> shownRuns() const;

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

  [[nodiscard]] static bool drawnAt(const Run& run, int leftOut) { return run.givesWay == 0 || run.givesWay > leftOut; }
  // The width of the runs drawn at `leftOut`, rounded up + 16, with `name` for the name when set.
  [[nodiscard]] int widthOf(int leftOut, const QString* name) const;
  [[nodiscard]] static QString nameStub(const Run& run);
  void updateTip();

  std::vector<Run> title_;
  std::vector<Measured> measured_;
  QSizeF titleSize_;
  double titleAscent_ = 0;  // the tallest run's ascent, its rise included
  int room_ = 0;
  int leftOut_ = 0;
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
  // Gives each tab its room in `width`: the widest names are cut first, down to an equal width,
  // and no name below its stub while leaving out the counts, then the dots, keeps it readable.
  void shareRoom(int width);

  std::unordered_map<InboxSplit, SplitTab*> tabs_;
  SplitKeyHint* hint_ = nullptr;
  QPointer<QWidget> stack_;
};

}  // namespace velmorant::shell::sidebar
