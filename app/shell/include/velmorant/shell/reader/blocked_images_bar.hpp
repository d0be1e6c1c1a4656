// The bar of the reader that says remote images of the message are not displayed and offers to
// display them in this thread or always from this sender (on one line where it holds them whole,
// else each part on a line of its own, a link wider than the bar wrapping between words; nothing
// is cut); the same bar serves as a
// plain note about images (while they load, in Junk) with its buttons hidden. It runs nothing:
// its buttons call `onLoad` and `onAlways`. Main thread only.
#pragma once

#include <functional>

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace velmorant::shell::reader {

class BlockedImagesBar : public QWidget {
 public:
  explicit BlockedImagesBar(QWidget* parent = nullptr);

  std::function<void()> onLoad;
  std::function<void()> onAlways;

  // The key texts of the two commands, empty when unbound; setting one updates the titles.
  void setThreadKey(QString key);
  void setSenderKey(QString key);
  [[nodiscard]] const QString& threadKey() const { return threadKey_; }
  [[nodiscard]] const QString& senderKey() const { return senderKey_; }
  [[nodiscard]] const QString& sender() const { return sender_; }

  // "Images are not displayed." with both buttons; `sender` is the address shown in the second
  // (empty when the message has none).
  void showOffer(const QString& sender);
  // The bar as a note: the text the caller put into `label()`, without buttons.
  void showNote();

  void updateTitles();
  void loadTapped();
  void alwaysTapped();

  [[nodiscard]] QLabel* label() const { return label_; }
  [[nodiscard]] QPushButton* threadButton() const { return threadButton_; }
  [[nodiscard]] QLabel* dot() const { return dot_; }
  [[nodiscard]] QPushButton* senderButton() const { return senderButton_; }
  // Whether the sender's offer is on a second line.
  [[nodiscard]] bool senderBelow() const;
  // The buttons' full titles (a button may show them over more lines).
  [[nodiscard]] const QString& threadTitle() const { return threadTitle_; }
  [[nodiscard]] const QString& senderTitle() const { return senderTitle_; }
  // The title a button of the bar draws at its present width, line by line, and as one text
  // (its lines joined by line feeds).
  [[nodiscard]] static QStringList shownLines(const QPushButton& button);
  [[nodiscard]] static QString shownText(const QPushButton& button);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void styleViews();
  [[nodiscard]] bool offered() const;
  // The label's text on one line.
  [[nodiscard]] int labelLineWidth() const;
  void relayout();
  // Places the parts for `width` (when `apply`) and gives the height they take.
  int arrange(int width, bool apply) const;

  QString threadKey_;
  QString senderKey_;
  QLabel* label_ = nullptr;
  QPushButton* threadButton_ = nullptr;
  QLabel* dot_ = nullptr;
  QPushButton* senderButton_ = nullptr;
  QString sender_;
  QString threadTitle_;
  QString senderTitle_;
};

}  // namespace velmorant::shell::reader
