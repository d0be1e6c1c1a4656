#include "velmorant/shell/reader/blocked_images_bar.hpp"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "main_thread.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr double kTextSize = 12;
constexpr int kLeading = 12;   // from the bar's leading edge to its first part
constexpr int kSpacing = 8;    // between the parts of a line
constexpr int kLineGap = 2;    // between lines

// A borderless button in the accent colour whose title wraps between words onto more lines when
// it has less room than one line needs (inside a word only where the word alone is wider than
// the button, as a long address can be); it is never cut.
class WrappingLink final : public QPushButton {
 public:
  explicit WrappingLink(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Widths in fractions of a pixel, rounded up: a whole text then fits the width it asked for.
  [[nodiscard]] QSize sizeHint() const override { return {widthFor(text()), heightFor(1)}; }
  [[nodiscard]] QSize minimumSizeHint() const override { return {widthFor(QStringLiteral("Display")), heightFor(1)}; }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    return heightFor(static_cast<int>(linesAt(width).size()));
  }

  // The title's lines as drawn at the button's width.
  [[nodiscard]] QStringList shownLines() const { return linesAt(width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::accentColour().resolve());
    const QStringList lines = shownLines();
    const QFontMetricsF metrics(font());
    // One line is centred in the button's height; more stack from the top, a line apart.
    double y = lines.size() == 1 ? (height() - metrics.height()) / 2 : 2;
    for (const QString& line : lines) {
      painter.drawText(QRectF(1, y, width() - 2, metrics.height()), Qt::AlignVCenter | Qt::AlignLeft, line);
      y += metrics.lineSpacing();
    }
    if (hasFocus()) {
      QPen pen(Theme::accentColour().resolve());
      pen.setStyle(Qt::DotLine);
      painter.setPen(pen);
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }

 private:
  [[nodiscard]] int widthFor(const QString& title) const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(title))) + 2;
  }
  [[nodiscard]] int heightFor(int lines) const {
    const QFontMetricsF metrics(font());
    return static_cast<int>(std::ceil(metrics.height() + (std::max(lines, 1) - 1) * metrics.lineSpacing())) + 4;
  }
  [[nodiscard]] QStringList linesAt(int width) const {
    const QString title = text();
    const double room = width - 2;
    if (title.isEmpty() || QFontMetricsF(font()).horizontalAdvance(title) <= room) return {title};
    QTextLayout layout(title, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(room, 1.0));
      lines.push_back(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
  }
};

}  // namespace

BlockedImagesBar::BlockedImagesBar(QWidget* parent) : QWidget(parent) {
  requireMainThread("BlockedImagesBar");
  label_ = new QLabel(this);
  threadButton_ = new WrappingLink(this);
  dot_ = new QLabel(QStringLiteral("·"), this);
  senderButton_ = new WrappingLink(this);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  dot_->setAlignment(Qt::AlignCenter);
  connect(threadButton_, &QPushButton::clicked, this, [this] { loadTapped(); });
  connect(senderButton_, &QPushButton::clicked, this, [this] { alwaysTapped(); });
  // As high as its lines at the width it is given.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  styleViews();
  updateTitles();
  setAccessibleName(QString());
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { styleViews(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] { update(); });
}

void BlockedImagesBar::styleViews() {
  label_->setFont(Theme::font(kTextSize, QFont::DemiBold));
  QPalette labelColours = label_->palette();
  labelColours.setColor(QPalette::WindowText, Theme::textSecondary().resolve());
  label_->setPalette(labelColours);
  dot_->setFont(Theme::font(kTextSize));
  QPalette dotColours = dot_->palette();
  dotColours.setColor(QPalette::WindowText, Theme::textTertiary().resolve());
  dot_->setPalette(dotColours);
  threadButton_->setFont(Theme::font(kTextSize, QFont::DemiBold));
  senderButton_->setFont(Theme::font(kTextSize, QFont::DemiBold));
  relayout();
}

void BlockedImagesBar::setThreadKey(QString key) {
  requireMainThread("BlockedImagesBar::setThreadKey");
  threadKey_ = std::move(key);
  updateTitles();
}

void BlockedImagesBar::setSenderKey(QString key) {
  requireMainThread("BlockedImagesBar::setSenderKey");
  senderKey_ = std::move(key);
  updateTitles();
}

void BlockedImagesBar::updateTitles() {
  threadTitle_ = threadKey_.isEmpty() ? QStringLiteral("Display images in this thread")
                                      : QStringLiteral("Display images in this thread (") + threadKey_ + ')';
  senderTitle_ = sender_.isEmpty() ? QStringLiteral("Always display images from this sender")
                                   : QStringLiteral("Always display images from ") + sender_;
  if (!senderKey_.isEmpty()) senderTitle_ += QStringLiteral(" (") + senderKey_ + ')';
  threadButton_->setText(threadTitle_);
  threadButton_->setAccessibleName(threadTitle_);
  threadButton_->setToolTip(threadTitle_);
  senderButton_->setText(senderTitle_);
  senderButton_->setAccessibleName(senderTitle_);
  senderButton_->setToolTip(senderTitle_);
  relayout();
}

void BlockedImagesBar::showOffer(const QString& sender) {
  requireMainThread("BlockedImagesBar::showOffer");
  sender_ = sender;
  updateTitles();
  label_->setText(QStringLiteral("Images are not displayed."));
  threadButton_->show();
  senderButton_->show();
  show();
  relayout();
  setAccessibleName(label_->text());
}

void BlockedImagesBar::showNote() {
  requireMainThread("BlockedImagesBar::showNote");
  threadButton_->hide();
  dot_->hide();
  senderButton_->hide();
  show();
  relayout();
  setAccessibleName(label_->text());
}

QStringList BlockedImagesBar::shownLines(const QPushButton& button) {
  if (const auto* link = dynamic_cast<const WrappingLink*>(&button)) return link->shownLines();
  return {button.text()};
}

QString BlockedImagesBar::shownText(const QPushButton& button) { return shownLines(button).join(QLatin1Char('\n')); }

void BlockedImagesBar::loadTapped() {
  if (onLoad) onLoad();
}

void BlockedImagesBar::alwaysTapped() {
  if (onAlways) onAlways();
}

void BlockedImagesBar::resizeEvent(QResizeEvent* event) {
  requireMainThread("BlockedImagesBar::resizeEvent");
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

QSize BlockedImagesBar::sizeHint() const {
  // Everything on one line.
  int width = kLeading + labelLineWidth();
  if (offered())
    width += 3 * kSpacing + threadButton_->sizeHint().width() + dot_->sizeHint().width() + senderButton_->sizeHint().width();
  return {width, arrange(width, false)};
}

QSize BlockedImagesBar::minimumSizeHint() const {
  const int width = kLeading + threadButton_->minimumSizeHint().width();
  return {width, arrange(width, false)};
}

bool BlockedImagesBar::hasHeightForWidth() const { return true; }

int BlockedImagesBar::heightForWidth(int width) const { return arrange(width, false); }

bool BlockedImagesBar::senderBelow() const { return offered() && senderButton_->y() > threadButton_->y(); }

int BlockedImagesBar::labelLineWidth() const {
  // The label's own hint is a wrapped label's, narrower than its one line.
  return static_cast<int>(std::ceil(QFontMetricsF(label_->font()).horizontalAdvance(label_->text()))) + 1;
}

bool BlockedImagesBar::offered() const { return threadButton_->isVisibleTo(this) || senderButton_->isVisibleTo(this); }

void BlockedImagesBar::relayout() {
  updateGeometry();
  arrange(width(), true);
  update();
}

int BlockedImagesBar::arrange(int width, bool apply) const {
  // The parts in reading order, each on the line it fits whole, else starting a line of its own;
  // a part wider than a whole line wraps between words. The dot stands between the links only
  // when both are on one line.
  const int left = kLeading;
  const int room = std::max(width - left, 1);
  int x = left;
  int y = 0;
  int lineHeight = 0;
  const int linkLine = threadButton_->sizeHint().height();
  const auto newLine = [&] {
    if (x == left) return;
    y += lineHeight + kLineGap;
    x = left;
    lineHeight = 0;
  };
  const auto put = [&](QWidget* part, int wanted, int height) {
    if (x > left && x + wanted > left + room) newLine();
    const int shown = std::min(wanted, room);
    if (apply) part->setGeometry(x, y, shown, height);
    x += shown + kSpacing;
    lineHeight = std::max(lineHeight, height);
  };
  const auto fitted = [&](QWidget* part) {
    const int wanted = part->sizeHint().width();
    return std::pair{wanted, part->heightForWidth(std::min(wanted, room))};
  };

  const int labelWidth = labelLineWidth();
  put(label_, labelWidth, std::max(label_->heightForWidth(std::min(labelWidth, room)), linkLine));
  const bool shown = offered();
  bool below = false;
  if (shown) {
    const auto [threadWidth, threadHeight] = fitted(threadButton_);
    put(threadButton_, threadWidth, threadHeight);
    const int dotWidth = dot_->sizeHint().width();
    const auto [senderWidth, senderHeight] = fitted(senderButton_);
    below = x + dotWidth + kSpacing + senderWidth > left + room;
    if (below) {
      newLine();
    } else {
      put(dot_, dotWidth, linkLine);
    }
    put(senderButton_, senderWidth, senderHeight);
  }
  if (apply) dot_->setVisible(shown && !below);
  return y + lineHeight;
}

void BlockedImagesBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

}  // namespace velmorant::shell::reader
