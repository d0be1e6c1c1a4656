#include "velmorant/shell/links/readme_link.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QHideEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

QPointer<ReadmeWindow>& theWindow() {
  static QPointer<ReadmeWindow> window;
  return window;
}

std::function<void()>& theQuit() {
  static std::function<void()> quit;
  return quit;
}

}  // namespace

std::optional<std::filesystem::path> installedReadme() {
  const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
  const auto readme = bin.parent_path() / "share" / "doc" / "velmorant" / "README.md";
  std::error_code error;
  if (bin.empty() || !std::filesystem::is_regular_file(readme, error)) return std::nullopt;
  return readme;
}

QString readmeAnchor(const QString& heading) {
  // The anchor a Markdown viewer gives the heading: lower case, spaces as dashes, no punctuation.
  QString anchor = heading.trimmed().toLower();
  anchor.remove(QRegularExpression(QStringLiteral("[^\\w\\- ]"), QRegularExpression::UseUnicodePropertiesOption));
  anchor.replace(QLatin1Char(' '), QLatin1Char('-'));
  return anchor;
}

QUrl readmeAddress(const std::filesystem::path& readme, const QString& section) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(readme.string()));
  url.setFragment(readmeAnchor(section));
  return url;
}

void openReadmeLink(const QUrl& link) {
  if (link.isLocalFile() && link.fileName() == QLatin1String("README.md") &&
      ReadmeWindow::showAt(link.toLocalFile().toStdString(), link.fragment()) != nullptr) {
    return;
  }
  QDesktopServices::openUrl(link);
}

QString withReadmeLinks(const QString& text, const std::optional<std::filesystem::path>& readme) {
  static const QRegularExpression named(QStringLiteral("\u201c([^\u201d<>]+)\u201d( in Velmorant's README)"));
  QString out;
  qsizetype at = 0;
  for (auto it = named.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    out += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
    const QString section = match.captured(1);
    const QString quoted = QStringLiteral("\u201c") + section.toHtmlEscaped() + QStringLiteral("\u201d");
    if (readme) {
      out += QStringLiteral("<a href=\"") + readmeAddress(*readme, section).toString(QUrl::FullyEncoded).toHtmlEscaped() +
             QStringLiteral("\">") + quoted + QStringLiteral("</a>");
    } else {
      out += quoted;
    }
    out += match.captured(2).toHtmlEscaped();
    at = match.capturedEnd();
  }
  out += text.mid(at).toHtmlEscaped();
  return out;
}

// --- The README window -------------------------------------------------------------------------------

ReadmeWindow::ReadmeWindow() : QWidget(nullptr, Qt::Window), view_(new QTextBrowser(this)) {
  setWindowTitle(QStringLiteral("Velmorant README"));
  setAttribute(Qt::WA_DeleteOnClose);
  view_->setAccessibleName(QStringLiteral("README"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setFont(Theme::font(13));
  view_->document()->setDocumentMargin(24);
  // Links to a section of the README move the view there; web links go to the browser.
  view_->setOpenLinks(false);
  connect(view_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
    if (link.scheme().isEmpty() && link.path().isEmpty() && !link.fragment().isEmpty()) {
      view_->scrollToAnchor(link.fragment());
    } else if (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http")) {
      QDesktopServices::openUrl(link);
    }
  });
  // Escape and Ctrl+W close it, as they close the settings.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  // The menu bar that carries Quit is the mail window's; its key works here too.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, this, [] {
    if (theQuit()) theQuit()();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  QSize size(760, 680);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    size = size.boundedTo(available.size() - QSize(40, 40));
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    move(frame.topLeft());
  }
  resize(size);
}

ReadmeWindow* ReadmeWindow::instance() { return theWindow(); }

void ReadmeWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !opener_) return;
  // Without a window manager nothing else would hand the keyboard back.
  const QPointer<QWidget> opener = opener_;
  QMetaObject::invokeMethod(
      qApp, [opener] {
        if (opener && opener->isVisible()) opener->activateWindow();
      },
      Qt::QueuedConnection);
}

void ReadmeWindow::setQuit(std::function<void()> quit) { theQuit() = std::move(quit); }

bool ReadmeWindow::load(const std::filesystem::path& readme) {
  if (readme == loaded_) return true;
  QFile file(QString::fromStdString(readme.string()));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString markdown = QString::fromUtf8(file.readAll());
  view_->document()->setBaseUrl(
      QUrl::fromLocalFile(QString::fromStdString(readme.parent_path().string()) + QLatin1Char('/')));
  view_->setMarkdown(markdown);
  // Each heading carries its anchor, for the links to it; commands and tables wrap at the window's
  // width rather than run past it.
  for (QTextBlock block = view_->document()->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().nonBreakableLines()) {
      QTextBlockFormat wrapping;
      wrapping.setNonBreakableLines(false);
      QTextCursor(block).mergeBlockFormat(wrapping);
    }
    if (block.blockFormat().headingLevel() <= 0 || block.text().trimmed().isEmpty()) continue;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat anchor;
    anchor.setAnchor(true);
    anchor.setAnchorNames({readmeAnchor(block.text())});
    cursor.mergeCharFormat(anchor);
  }
  loaded_ = readme;
  return true;
}

ReadmeWindow* ReadmeWindow::showAt(const std::filesystem::path& readme, const QString& anchor) {
  QPointer<ReadmeWindow>& window = theWindow();
  const bool made = window.isNull();
  if (made) window = new ReadmeWindow;
  // The window it was opened from gets the keyboard back when it closes.
  if (QWidget* active = QApplication::activeWindow(); active != nullptr && active != window.data())
    window->opener_ = active;
  if (!window->load(readme)) {
    if (made) delete window.data();
    return nullptr;
  }
  window->show();
  window->raise();
  window->activateWindow();
  window->view_->verticalScrollBar()->setValue(0);
  if (!anchor.isEmpty()) window->view_->scrollToAnchor(anchor);
  return window;
}

QString ReadmeWindow::topLine() const {
  const int margin = static_cast<int>(view_->document()->documentMargin());
  return view_->cursorForPosition(QPoint(margin + 2, 2)).block().text();
}

}  // namespace velmorant::shell
