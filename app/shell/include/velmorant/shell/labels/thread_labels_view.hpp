// A row of label chips: small capsules, each a dot in the label's colour and the label's name, as
// the reader's meta line and the label settings' preview show them. A press anywhere asks the
// owner to change the labels. Setting the same labels again does nothing, so the owner may pass
// them after every refresh.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "velmorant/shell/labels/label_book.hpp"

namespace velmorant::shell::labels {

// The chips' geometry and font, in points.
struct LabelChipStyle {
  int height = 20;
  QFont font;  // medium weight at 12 scaled
  int dot = 7;
  int leading = 6;   // chip's edge to the dot
  int trailing = 8;  // text's end to the chip's edge
  int gap = 5;       // dot to text
  int maxWidth = 240;

  // The style for the text size in effect now.
  static LabelChipStyle current();
};

class ThreadLabelsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 6;

  explicit ThreadLabelsView(QWidget* parent = nullptr);

  std::function<void()> onClick;

  void setLabels(const std::vector<ShownLabel>& labels);
  [[nodiscard]] const std::vector<ShownLabel>& labels() const { return labels_; }
  [[nodiscard]] const LabelChipStyle& style() const { return style_; }
  // Each chip's full width: the name's width + 26 rounded up, at most 240.
  [[nodiscard]] const std::vector<int>& chipWidths() const { return widths_; }
  // How many times the chips were rebuilt (a new list given).
  [[nodiscard]] int rebuilds() const { return rebuilds_; }

  // Zero without chips; else the chips side by side and 20 high.
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ShownLabel> labels_;
  std::vector<QString> names_;
  std::vector<int> widths_;  // measured when the labels are set
  // Each name as last drawn: the room it had and the text shown in it (elided to fit).
  mutable std::vector<std::pair<double, QString>> shown_;
  LabelChipStyle style_;
  int rebuilds_ = 0;
};

}  // namespace velmorant::shell::labels
