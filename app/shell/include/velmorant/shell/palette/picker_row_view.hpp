// One row of a picker in the command palette: a group header (upper-case title, optional note) or
// a choice (mark, symbol, colour dot, title, tag and note at the trailing edge; the selected row
// on the accent's cursor fill). Drawn by itself; the palette keeps a fixed pool of these and
// reconfigures them, and a row with the same content and selection is not drawn again.
#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

#include "velmorant/shell/palette/palette_picker.hpp"

namespace velmorant::shell {

class PickerRowView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kChoiceHeight = 34;
  static constexpr int kHeaderHeight = 26;

  // Where the parts of a choice row go in a row of `size`; empty rectangles for absent parts.
  struct Layout {
    QRectF mark;
    QRectF symbol;
    QRectF dot;
    QRectF note;
    QRectF tag;
    QRectF title;
  };
  // `symbolExists` tells whether the choice's symbol names an image.
  [[nodiscard]] static Layout layout(const PickerChoice& choice, bool selected, QSize size, bool symbolExists);
  // The text at the trailing edge: the note, or the selected note while selected and the note is empty.
  [[nodiscard]] static std::string trailingNote(const PickerChoice& choice, bool selected);
  // "TITLE" or "TITLE · note".
  [[nodiscard]] static QString headerText(const PickerRow::Header& header);

  explicit PickerRowView(QWidget* parent = nullptr);

  // Called when a choice row is clicked or pressed.
  std::function<void()> onClick;

  // Shows a row; the same row with the same selection changes nothing.
  void configure(const PickerRow& row, bool selected);

  [[nodiscard]] const std::optional<PickerRow>& row() const { return row_; }
  [[nodiscard]] bool selected() const { return selected_; }
  // How many times the row asked to be drawn again (configuring with new content).
  [[nodiscard]] int redraws() const { return redraws_; }
  [[nodiscard]] QSize sizeHint() const override;

 public Q_SLOTS:
  bool performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void paintHeader(QPainter& painter, const PickerRow::Header& header);
  void paintChoice(QPainter& painter, const PickerChoice& choice);

  std::optional<PickerRow> row_;
  bool selected_ = false;
  int height_ = kChoiceHeight;
  int redraws_ = 0;
};

// Draws a check box or radio mark in the 16-point square `square`.
void paintPickerMark(QPainter& painter, const QRectF& square, const PickerChoice::Mark& mark);

}  // namespace velmorant::shell
