// One row of the thread list, drawn by hand: an optional checkbox, the unread dot, the initials
// disc, the sender and message count, an optional triage chip, the subject, the summary (after a
// star mark) or the snippet, the flag and paperclip marks and the time. The list's delegate keeps
// one of these, configures it with each row it paints and draws it; nothing of a previous row
// survives a configuration. Rows come in one or two lines and every size follows the text size.
//
// Shaping text is most of a row's cost, so the view keeps the texts it has laid out (each by its
// words, font and direction, an elided text also by its width) in a bounded cache of a few screens
// of rows: repainting an unchanged row shapes nothing, and a changed subject, width or text size
// (its fonts) is laid out again. Colours are applied when drawing, so an appearance change needs
// no new layout. The time texts of the current minute and the drawn discs are kept likewise.
//
// Main thread only.
#pragma once

#include <QCache>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <optional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/theme/theme.hpp"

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
  // From the top of a line's frame to the baseline its texts sit on: every text of the row fits
  // between a frame's top and bottom, descenders and marks below the letters included.
  double baseline = 0;
  friend bool operator==(const RowLayout&, const RowLayout&) = default;
};

class MessageRowView {
 public:
  // The room the subject keeps, where the sender column can give it (the column is 72 at least).
  static constexpr double kSubjectRoom = 96;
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
  // Lays out (and keeps) every text a painting `width` wide by a painter of `direction` would,
  // drawing nothing: a painting after it shapes nothing.
  void prepare(double width, Qt::LayoutDirection direction) const;

  [[nodiscard]] const std::optional<bindings::RowSummary>& row() const { return row_; }
  [[nodiscard]] const RowState& state() const { return state_; }
  // The row's spoken text, built when first asked after a configuration.
  [[nodiscard]] const QString& accessibleText() const;
  // Texts shaped since this view was made (each a layout kept for later paintings).
  [[nodiscard]] std::int64_t textsLaidOut() const { return textsLaidOut_; }
  // The most laid-out texts and elisions kept.
  static constexpr int kTextCacheSize = 2048;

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
    double ascent = 0;   // above the baseline: the font's, or the text's where its glyphs reach higher
    double descent = 0;  // below it, likewise
  };
  // One text laid out on one line, no wider than itself, drawn from its left edge.
  struct Shaped {
    QTextLayout layout;
    double width = 0;          // the natural width of the line
    double advance = 0;        // its advance, trailing spaces included
    double height = 0;
    double ascent = 0;
  };
  // A font with its cache key and metrics.
  struct FontInfo {
    QFont font;
    QString key;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
  };
  [[nodiscard]] FontInfo fontInfo(const QFont& font) const;
  Styled styled(QString text, const QFont& font, ThemeColour colour);
  // A filled circle in `frame`, in `colour`.
  void drawDisc(QPainter& painter, const QRectF& frame, const QColor& colour) const;
  // The list's time text of a message received at `receivedAtMs`, seen at `nowMs`.
  [[nodiscard]] QString timeText(std::int64_t receivedAtMs, std::int64_t nowMs) const;
  // The layout of `text` in `font` with the base `direction` (auto: found from the text).
  const Shaped& shaped(const QString& text, const QFont& font, Qt::LayoutDirection direction) const;
  // The layout of `text` as drawn in `frame` (elided to its width); none when nothing shows.
  const Shaped* lineFor(const Styled& text, const QRectF& frame, Qt::LayoutDirection direction) const;
  // A line at the left of `frame` (right to left: base direction forced, else found from the text),
  // elided to its width.
  void drawLine(QPainter& painter, const Styled& text, const QRectF& frame, bool rightToLeft) const;
  void drawLine(QPainter& painter, const Styled& text, const QRectF& frame, Qt::LayoutDirection direction,
                bool alignRight) const;

  std::optional<bindings::RowSummary> row_;
  RowState state_;
  std::int64_t nowMs_ = 0;  // the time the row was configured for: shown and spoken alike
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
  // A line of the row: its height and the baseline within it, from the metrics of every text on it.
  double lineHeight_ = 0;
  double lineBaseline_ = 0;
  double summaryIndent_ = 0;
  bool rightToLeft_ = false;
  mutable std::optional<QString> accessible_;
  mutable QCache<QString, Shaped> shapedTexts_{kTextCacheSize};
  mutable QCache<QString, QString> elisions_{kTextCacheSize};
  mutable std::int64_t textsLaidOut_ = 0;
  mutable std::vector<FontInfo> fonts_;
  // A drawn disc: its frame within its first pixel, its colour and the device pixel ratio.
  struct DiscKey {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    quint64 colour = 0;
    double ratio = 1;
    friend bool operator==(const DiscKey&, const DiscKey&) = default;
    friend size_t qHash(const DiscKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.x, key.y, key.width, key.height, key.colour, key.ratio);
    }
  };
  mutable QCache<DiscKey, QImage> discs_{64};
  mutable QHash<std::int64_t, QString> times_;
  mutable std::int64_t timesMinute_ = 0;
};

}  // namespace velmorant::shell::list
