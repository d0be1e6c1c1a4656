// The line under a thread's subject: the triage chip (the thread's split as a small coloured
// label), a "Flagged" indicator, the thread's label chips and the people who wrote with the number
// of messages ("Ann, Bob · 3 messages"). Mirrored for a right-to-left thread. When space runs
// short the text is cut first, then the label chips give way. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::reader {

// A split as a small coloured label; no size and nothing drawn without a split. Unsure has a clear
// fill and a dashed outline.
class TriageChipView final : public QWidget {
 public:
  explicit TriageChipView(QWidget* parent = nullptr);

  void setTriage(std::optional<bindings::Triage> triage);
  [[nodiscard]] const std::optional<bindings::Triage>& triage() const { return triage_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
  [[nodiscard]] static QFont chipFont();
  // A chip showing `name` in `font`: 16 high at every text size, the text's width rounded up plus
  // 12 wide.
  [[nodiscard]] static QSize chipSize(const QString& name, const QFont& font = chipFont());

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<bindings::Triage> triage_;
};

class ThreadMetaLine final : public QWidget {
  Q_OBJECT

 public:
  explicit ThreadMetaLine(QWidget* parent = nullptr);

  // The split, the senders in the order shown, the number of messages and the thread's direction.
  void configure(bindings::Triage triage, const std::vector<QString>& senders, long long count, bool rtl);

  [[nodiscard]] TriageChipView* chip() const { return chip_; }
  // Shown or hidden by the owners; read out as static text, a click on it sends nothing.
  [[nodiscard]] QWidget* flag() const { return flag_; }
  [[nodiscard]] QLabel* flagText() const { return flagText_; }
  // The holder of the thread's label chips, filled by the owners; hidden at creation.
  [[nodiscard]] QWidget* labelChips() const { return labelChips_; }
  [[nodiscard]] QLabel* text() const { return text_; }

 private:
  void style();

  TriageChipView* chip_ = nullptr;
  QWidget* flag_ = nullptr;
  QLabel* flagIcon_ = nullptr;
  QLabel* flagText_ = nullptr;
  QWidget* labelChips_ = nullptr;
  QLabel* text_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
};

}  // namespace velmorant::shell::reader
