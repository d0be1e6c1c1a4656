// One row of the thread list, drawn by hand: an optional checkbox, the unread dot, the initials
// disc, the sender and message count, an optional triage chip, the subject, the summary (after a
// star mark) or the snippet, the flag and paperclip marks and the time. The list's delegate keeps
// one of these, configures it with each row it paints and draws it; nothing of a previous row
// survives a configuration. Rows come in one or two lines and every size follows the text size.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/theme.hpp"

class QPainter;

namespace velmorant::shell::list {

// How a row stands in the list.
struct RowState {
  bool isCursor = false;       // the list's cursor is on it
  bool isChecked = false;      // its thread is checked
  bool isSelecting = false;    // some thread of the list is checked: every row shows a checkbox
  bool windowIsKey = true;     // the window has the keyboard: chooses the cursor fill
  bool showsChip = false;      // the triage chip is shown
  bool startsRelated = false;  // first of the results related by meaning: an accent line on top
  friend bool operator==(const RowState&, const RowState&) = default;
};

// The frames of a row's parts for one width, y growing downwards from the row's top.
struct RowLayout {
  std::optional<QRectF> checkbox;
  QRectF dot;
  QRectF sender;
  std::optional<QRectF> count;
  QRectF subject;
  QRectF summary;
  QRectF time;
  std::vector<QRectF> icons;
  std::optional<QRectF> chip;
  QRectF avatar;
  friend bool operator==(const RowLayout&, const RowLayout&) = default;
};

class MessageRowView {
 public:
  static constexpr const char* identifier = "MessageRow";
  // The leading column in which a click toggles the check while the row shows a checkbox.
  static constexpr double kCheckColumn = 38;

  MessageRowView() = default;

  // Rebuilds every text and image for `row` in `state`, with times written against `nowMs`.
  void configure(const bindings::RowSummary& row, const RowState& state, std::int64_t nowMs);
  // The frames for `width` under the current text size and row lines.
  [[nodiscard]] RowLayout rowLayout(double width) const;
  // Draws the row into `bounds` (its top-left is the row's origin); nothing before a configuration.
  void paint(QPainter& painter, const QRectF& bounds) const;

  [[nodiscard]] const std::optional<bindings::RowSummary>& row() const { return row_; }
  [[nodiscard]] const RowState& state() const { return state_; }
  // The row's spoken text, built at each configuration.
  [[nodiscard]] const QString& accessibleText() const { return accessible_; }

  // The spoken text of a row: the related mark, "Selected", "Unread", the split, the sender (and
  // message count), subject, summary or snippet, flag, attachments and the time, joined by ". ".
  [[nodiscard]] static QString accessibilityText(const bindings::RowSummary& row, const RowState& state,
                                                 std::int64_t nowMs);

  // Texts as configured (for tests and the accessible text).
  [[nodiscard]] const QString& senderText() const { return sender_.text; }
  [[nodiscard]] const QString& subjectText() const { return subject_.text; }
  [[nodiscard]] const QString& summaryText() const { return summary_.text; }
  [[nodiscard]] const QString& timeText() const { return time_.text; }
  [[nodiscard]] const QString& initialsText() const { return initials_.text; }
  [[nodiscard]] std::optional<QString> countText() const;
  [[nodiscard]] std::optional<QString> chipText() const;
  [[nodiscard]] const QFont& senderFont() const { return sender_.font; }
  [[nodiscard]] const QFont& subjectFont() const { return subject_.font; }
  [[nodiscard]] bool hasSummaryMark() const { return !summaryMark_.isNull(); }
  [[nodiscard]] std::size_t stateIconCount() const { return stateIcons_.size(); }
  [[nodiscard]] bool rightToLeftLines() const { return rightToLeft_; }
  [[nodiscard]] double summaryIndent() const { return summaryIndent_; }

 private:
  // One styled text: what it says, its font and colour, and its measured width.
  struct Styled {
    QString text;
    QFont font;
    ThemeColour colour;
    double width = 0;
    double lineHeight = 0;
  };
  static Styled styled(QString text, const QFont& font, ThemeColour colour);
  void drawLine(QPainter& painter, const Styled& text, const QRectF& frame, bool rightToLeft) const;

  std::optional<bindings::RowSummary> row_;
  RowState state_;
  Styled sender_;
  std::optional<Styled> count_;
  Styled subject_;
  Styled summary_;
  Styled initials_;
  Styled time_;
  std::optional<Styled> chipText_;
  Theme::Chip chip_;
  QPixmap summaryMark_;
  std::vector<QPixmap> stateIcons_;
  double previewTextHeight_ = 0;
  double summaryIndent_ = 0;
  bool rightToLeft_ = false;
  QString accessible_;
};

}  // namespace velmorant::shell::list
