#include "velmorant/window/attachment_preview.hpp"

#include <algorithm>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <velmorant/models/app_number.hpp>
#include <velmorant/platform/log.hpp>
#include <velmorant/window/pdf_pages.hpp>

namespace velmorant::window {
namespace {

constexpr int kImageAllocationMiB = 256;
constexpr int kPdfPageWidth = 800;

// A regular file, not a link: anything else is never read (a link in the attachment folder could
// point anywhere on this computer).
bool isPlainFile(const QFileInfo& info) { return !info.isSymLink() && info.isFile(); }

bool ownsKey(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down ||
         key == Qt::Key_Space || key == Qt::Key_Escape;
}

}  // namespace

AttachmentPreview::AttachmentPreview(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("attachmentPreview"));
  setAccessibleName(QStringLiteral("Preview"));
  setFocusPolicy(Qt::StrongFocus);
  resize(900, 700);
  stack_ = new QStackedLayout(this);

  image_ = new QLabel;
  image_->setAlignment(Qt::AlignCenter);
  image_->setAccessibleName(QStringLiteral("Image"));
  image_->setTextFormat(Qt::PlainText);
  imageScroll_ = new QScrollArea;
  imageScroll_->setWidget(image_);
  imageScroll_->setWidgetResizable(true);
  imageScroll_->setFocusPolicy(Qt::NoFocus);
  imageScroll_->setAccessibleName(QStringLiteral("Image"));
  stack_->addWidget(imageScroll_);

  pdfPagesHolder_ = new QWidget;
  new QVBoxLayout(pdfPagesHolder_);
  pdfScroll_ = new QScrollArea;
  pdfScroll_->setWidget(pdfPagesHolder_);
  pdfScroll_->setWidgetResizable(true);
  pdfScroll_->setFocusPolicy(Qt::NoFocus);
  pdfScroll_->setAccessibleName(QStringLiteral("Pages"));
  stack_->addWidget(pdfScroll_);

  text_ = new QPlainTextEdit;
  text_->setReadOnly(true);
  text_->setUndoRedoEnabled(false);
  text_->setFocusPolicy(Qt::NoFocus);
  text_->setAccessibleName(QStringLiteral("Text"));
  stack_->addWidget(text_);

  card_ = new QLabel;
  card_->setAlignment(Qt::AlignCenter);
  card_->setTextFormat(Qt::PlainText);  // names come from mail
  card_->setAccessibleName(QStringLiteral("File"));
  stack_->addWidget(card_);

  // The menu bar that carries Quit is the mail window's; its key works here too.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, this, [this] {
    if (onQuit) onQuit();
  });
}

QUrl AttachmentPreview::currentFile() const {
  return index_ >= 0 && index_ < files_.size() ? files_[index_] : QUrl();
}

void AttachmentPreview::setFiles(const QList<QUrl>& files, int index) {
  files_ = files;
  if (index >= 0 && index < files_.size())
    index_ = index;
  else
    index_ = files_.isEmpty() ? -1 : std::clamp(index_, 0, static_cast<int>(files_.size()) - 1);
  showCurrent();
}

void AttachmentPreview::step(int delta) {
  const int next = index_ + delta;
  if (next < 0 || next >= files_.size() || next == index_) return;
  index_ = next;
  showCurrent();
  if (onMoved) onMoved(currentFile());
}

bool AttachmentPreview::event(QEvent* event) {
  if (event->type() == QEvent::Hide && !event->spontaneous() && onClosed) onClosed();
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((ownsKey(key->key()) || scrollsPages(key->key())) && key->modifiers() == Qt::NoModifier) {
      event->accept();
      return true;
    }
    swallowPress_ = false;
    if (onKey && index_ >= 0 && onKey(key, currentFile())) {
      swallowPress_ = true;
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void AttachmentPreview::keyPressEvent(QKeyEvent* event) {
  if (swallowPress_) {
    swallowPress_ = false;
    return event->accept();
  }
  if (event->modifiers() == Qt::NoModifier && scrollsPages(event->key())) {
    scrollPages(event->key());
    return event->accept();
  }
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step(-1);
      return event->accept();
    case Qt::Key_Right:
    case Qt::Key_Down:
      step(1);
      return event->accept();
    case Qt::Key_Space:
    case Qt::Key_Escape:
      hide();
      return event->accept();
    default:
      break;
  }
  if (onKey && index_ >= 0 && onKey(event, currentFile())) return event->accept();
  QWidget::keyPressEvent(event);
}

bool AttachmentPreview::scrollsPages(int key) const {
  if (kind_ != Kind::pdf || pdfPages_ < 2) return false;
  return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
         key == Qt::Key_Home || key == Qt::Key_End;
}

std::vector<int> AttachmentPreview::pdfPageTops() const {
  std::vector<int> tops;
  QLayout* layout = pdfPagesHolder_->layout();
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* page = layout->itemAt(i)->widget()) tops.push_back(page->y());
  return tops;
}

void AttachmentPreview::scrollPages(int key) {
  QScrollBar* bar = pdfScroll_->verticalScrollBar();
  const int at = bar->value();
  switch (key) {
    case Qt::Key_Down: {  // the next page's top (the start shows the first page)
      const auto tops = pdfPageTops();
      const int from = tops.empty() ? at : std::max(at, tops.front());
      for (const int top : tops) {
        if (top > from) return bar->setValue(top);
      }
      return bar->setValue(bar->maximum());
    }
    case Qt::Key_Up: {  // the previous page's top; the first page is shown from the start
      const auto tops = pdfPageTops();
      for (std::size_t i = tops.size(); i-- > 1;) {
        if (tops[i] < at) return bar->setValue(tops[i]);
      }
      return bar->setValue(bar->minimum());
    }
    case Qt::Key_PageDown: return bar->setValue(at + bar->pageStep());
    case Qt::Key_PageUp: return bar->setValue(at - bar->pageStep());
    case Qt::Key_Home: return bar->setValue(bar->minimum());
    case Qt::Key_End: return bar->setValue(bar->maximum());
    default: return;
  }
}

QString AttachmentPreview::cardText(const QString& path, const QString& note) {
  const QFileInfo info(path);
  QStringList lines{info.fileName()};
  if (isPlainFile(info)) {
    lines << QString::fromStdString(models::AppNumber::byteCountText(static_cast<std::uint64_t>(info.size())));
    const auto type = QMimeDatabase().mimeTypeForFile(info);
    lines << (type.comment().isEmpty() ? type.name() : type.comment());
  }
  if (!note.isEmpty()) lines << note;
  return lines.join(QLatin1Char('\n'));
}

void AttachmentPreview::showCurrent() {
  image_->clear();
  text_->clear();
  pdfPages_ = 0;
  while (auto* item = pdfPagesHolder_->layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QUrl file = currentFile();
  if (!file.isLocalFile()) {
    kind_ = Kind::none;
    setWindowTitle(QStringLiteral("Preview"));
    return;
  }
  const QString path = file.toLocalFile();
  const QFileInfo info(path);
  setWindowTitle(info.fileName());
  if (!isPlainFile(info)) return showCard(path, QStringLiteral("This file can't be previewed."));
  QString note;
  if (showImage(path, note) || (note.isEmpty() && (showPdf(path, note) || showText(path)))) return;
  showCard(path, note);
}

bool AttachmentPreview::showImage(const QString& path, QString& note) {
  QImageReader reader(path);
  if (!reader.canRead()) return false;
  // Vector images may name other files; they are shown as cards.
  const QByteArray format = reader.format().toLower();
  if (format == "svg" || format == "svgz") return false;
  const QSize declared = reader.size();
  if (declared.isValid() && static_cast<qint64>(declared.width()) * declared.height() > kImagePixelLimit) {
    note = QStringLiteral("This image is too large to preview.");
    return false;
  }
  reader.setAllocationLimit(kImageAllocationMiB);
  reader.setAutoTransform(true);
  if (declared.isValid() && (declared.width() > kImageSide || declared.height() > kImageSide))
    reader.setScaledSize(declared.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) {
    note = QStringLiteral("This image can't be shown.");
    return false;
  }
  if (image.width() > kImageSide || image.height() > kImageSide)
    image = image.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  image_->setPixmap(QPixmap::fromImage(image));
  kind_ = Kind::image;
  stack_->setCurrentWidget(imageScroll_);
  return true;
}

bool AttachmentPreview::showPdf(const QString& path, QString& note) {
  if (!QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("application/pdf"))) return false;
  // Without the PDF module the file gets its card, and the log says why once.
  auto renderer = pdfPages();
  if (!renderer) {
    static bool told = false;
    if (!std::exchange(told, true))
      platform::log("Preview", platform::LogLevel::error, "PDF pages not drawn: {}",
                    {platform::publicArg(renderer.error().toStdString())});
    note = QStringLiteral("This file can't be previewed.");
    return false;
  }
  for (PdfPage& page : (*renderer)->firstPages(path, kPdfPageLimit, kPdfPageWidth, kPdfPageWidth * 4)) {
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(page.image));
    label->setAlignment(Qt::AlignHCenter);
    label->setAccessibleName(QStringLiteral("Page %1").arg(page.index + 1));
    pdfPagesHolder_->layout()->addWidget(label);
    ++pdfPages_;
  }
  if (pdfPages_ == 0) return false;
  kind_ = Kind::pdf;
  stack_->setCurrentWidget(pdfScroll_);
  pdfScroll_->verticalScrollBar()->setValue(0);
  return true;
}

bool AttachmentPreview::showText(const QString& path) {
  if (!QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("text/plain"))) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.read(kTextLimit);
  // Shown as plain text whatever the type says (HTML is shown as its source).
  text_->setPlainText(QString::fromUtf8(bytes));
  kind_ = Kind::text;
  stack_->setCurrentWidget(text_);
  return true;
}

void AttachmentPreview::showCard(const QString& path, const QString& note) {
  card_->setText(cardText(path, note));
  kind_ = Kind::card;
  stack_->setCurrentWidget(card_);
}

}  // namespace velmorant::window
