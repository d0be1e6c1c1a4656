// The preview window for attachments: one file at a time out of a list, an image (decoded at most
// at a capped size, and never when its declared size is too large), the pages of a PDF, the first
// MiB of a text file as plain text, or else a card with the file's name, size and type. Left and
// Up step back, Right and Down step on, Space and Escape close; any other key goes to `onKey` with
// the file shown. On a PDF of more than one page, Up and Down go to the previous and next page,
// Page Up and Page Down scroll by a screen, Home and End go to its start and end (Left and Right
// still step files).
//
// Files come from mail: nothing here runs them, a link or anything that is not a regular file is
// shown as a card without being read, and text is never interpreted as markup. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;

namespace velmorant::window {

class AttachmentPreview final : public QWidget {
  Q_OBJECT

 public:
  // What the shown file is displayed as.
  enum class Kind { none, image, pdf, text, card };

  static constexpr qint64 kTextLimit = 1 << 20;          // bytes of text shown
  static constexpr int kImageSide = 2048;                // an image is scaled to fit this square
  static constexpr qint64 kImagePixelLimit = 100'000'000;  // larger declared images are refused
  static constexpr int kPdfPageLimit = 20;               // pages of a PDF drawn

  explicit AttachmentPreview(QWidget* parent = nullptr);

  // A key the preview does not use itself, with the file shown; true when it was used.
  std::function<bool(QKeyEvent*, const QUrl&)> onKey;
  // The file shown changed (by stepping).
  std::function<void(const QUrl&)> onMoved;
  // The preview was closed (hidden by a key or by the program, not by the desktop).
  std::function<void()> onClosed;
  // Ctrl+Q in the preview: the program's Quit, as from the mail window's menu.
  std::function<void()> onQuit;

  // Shows these files, making the one at `index` current; an index outside the list keeps the
  // current position (clamped to the new list).
  void setFiles(const QList<QUrl>& files, int index);
  void step(int delta);

  [[nodiscard]] const QList<QUrl>& files() const { return files_; }
  [[nodiscard]] int currentIndex() const { return index_; }
  [[nodiscard]] QUrl currentFile() const;
  [[nodiscard]] Kind kind() const { return kind_; }
  // What tests and the accessibility tree read.
  [[nodiscard]] QLabel* imageLabel() const { return image_; }
  [[nodiscard]] QPlainTextEdit* textView() const { return text_; }
  [[nodiscard]] QLabel* cardLabel() const { return card_; }
  [[nodiscard]] int pdfPagesShown() const { return pdfPages_; }
  // The scroll area of a PDF's pages.
  [[nodiscard]] QScrollArea* pdfScroll() const { return pdfScroll_; }
  // The top of each drawn PDF page in the scroll area's content, in order.
  [[nodiscard]] std::vector<int> pdfPageTops() const;

  // The card's lines for a file: its name, its size as a file listing shows it, its type; with a
  // note on a last line when there is one.
  [[nodiscard]] static QString cardText(const QString& path, const QString& note);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showCurrent();
  bool showImage(const QString& path, QString& note);
  bool showPdf(const QString& path, QString& note);
  bool showText(const QString& path);
  void showCard(const QString& path, const QString& note);
  // Whether `key` scrolls the pages of the PDF shown (one of several pages).
  [[nodiscard]] bool scrollsPages(int key) const;
  void scrollPages(int key);

  QList<QUrl> files_;
  int index_ = -1;
  Kind kind_ = Kind::none;
  int pdfPages_ = 0;
  // A key `onKey` used at its shortcut override (before any menu shortcut could take it); its
  // press that follows is swallowed.
  bool swallowPress_ = false;
  QStackedLayout* stack_ = nullptr;
  QScrollArea* imageScroll_ = nullptr;
  QLabel* image_ = nullptr;
  QScrollArea* pdfScroll_ = nullptr;
  QWidget* pdfPagesHolder_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* card_ = nullptr;
};

}  // namespace velmorant::window
