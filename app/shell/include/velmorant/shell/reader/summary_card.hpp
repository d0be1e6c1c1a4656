// The on-device summary of a thread at the top of the reader: a title line (a star, "AI summary ·
// made on this computer", Hide and Report a bad summary) over the summary text, wrapped over as
// many lines as it needs. Where the title line cannot hold the buttons, they go on a line of their
// own under the text. The buttons report `hideSummary` and `reportSummary`; the card runs
// nothing itself. A right-to-left summary is right-aligned, one size larger, with the title line
// mirrored. Main thread only.
#pragma once

#include <functional>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::reader {

class SummaryCard final : public QWidget {
  Q_OBJECT

 public:
  explicit SummaryCard(QWidget* parent = nullptr);

  std::function<void(bindings::CommandId)> onCommand;

  void setSummary(const QString& summary, bool rtl);

  [[nodiscard]] QLabel* label() const { return label_; }
  [[nodiscard]] QLabel* text() const { return text_; }
  [[nodiscard]] QWidget* top() const { return top_; }
  [[nodiscard]] QLabel* star() const { return star_; }
  [[nodiscard]] QPushButton* hideButton() const { return hide_; }
  [[nodiscard]] QPushButton* reportButton() const { return report_; }
  // Whether the buttons are on their own line under the text.
  [[nodiscard]] bool buttonsBelow() const { return buttonsBelow_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void style();
  // The buttons on the title line when it holds them whole, else under the text.
  void placeButtons();

  QLabel* label_ = nullptr;
  QLabel* text_ = nullptr;
  QWidget* top_ = nullptr;
  QLabel* star_ = nullptr;
  QPushButton* hide_ = nullptr;
  QPushButton* report_ = nullptr;
  QHBoxLayout* titleLine_ = nullptr;
  QHBoxLayout* buttonLine_ = nullptr;
  bool buttonsBelow_ = false;
  bool rtl_ = false;
};

}  // namespace velmorant::shell::reader
