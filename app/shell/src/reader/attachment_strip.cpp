#include "velmorant/shell/reader/attachment_strip.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "main_thread.hpp"
#include "widgets/accessible_view.hpp"
#include "velmorant/shell/reader/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

using State = models::AttachmentChipModel::State;

constexpr int kLeastChipHeight = 44;
constexpr int kChipPadding = 3;  // above the name and below the note, at least
constexpr int kGap = 8;
constexpr int kHintHeight = 18;  // one line of key hints
constexpr int kHintLineGap = 4;  // between two lines of them
constexpr int kHintGap = 5;      // between two of their parts
constexpr int kTrailing = 24;
constexpr int kMaxText = 200;

int ceilWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// The chip's two fonts, at the text size in effect.
QFont chipNameFont() { return Theme::font(12.5, QFont::Medium); }
QFont chipNoteFont() { return Theme::font(11.5); }

// A whole line of `font`: its ascent and descent, so nothing below the baseline is cut.
int lineHeight(const QFont& font) { return static_cast<int>(std::ceil(QFontMetricsF(font).height())); }

// Halves away from zero, as hand-drawn views round.
int roundOff(double value) { return static_cast<int>(std::lround(value)); }

QColor grey(double alpha) {
  QColor colour = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

bool failed(const State& state) { return state.kind == State::Kind::failed; }

// Icons kept for the process: one per extension or type, up to this many. Names come from mail,
// so a message with thousands of made-up extensions must not grow the table without end; past
// the bound icons are still looked up, just not kept.
constexpr std::size_t kIconCacheLimit = 512;

// A page with a folded corner: the file icon when the desktop has none (one image, shared).
QIcon makeBundledFileIcon() {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath page;
  page.moveTo(10, 4);
  page.lineTo(29, 4);
  page.lineTo(39, 14);
  page.lineTo(39, 44);
  page.lineTo(10, 44);
  page.closeSubpath();
  painter.fillPath(page, QColor(245, 245, 245));
  painter.setPen(QPen(QColor(128, 128, 128), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(page);
  painter.drawPolyline(QPolygonF({QPointF(29, 4), QPointF(29, 14), QPointF(39, 14)}));
  painter.end();
  return QIcon(pixmap);
}

const QIcon& bundledFileIcon() {
  static const auto* icon = new QIcon(makeBundledFileIcon());  // main thread only, for the process
  return *icon;
}

// The status marks of a chip, drawn in `colour` inside a 12-point box centred on `box`: an arrow
// down into a tray (not downloaded) and a warning triangle (failed).
void drawDownloadMark(QPainter& painter, const QRectF& box, const QColor& colour) {
  const QRectF r(box.center().x() - 6, box.center().y() - 6, 12, 12);
  painter.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(r.center().x(), r.top() + 1), QPointF(r.center().x(), r.bottom() - 3));
  painter.drawPolyline(QPolygonF({QPointF(r.center().x() - 3.5, r.bottom() - 6.5),
                                  QPointF(r.center().x(), r.bottom() - 3),
                                  QPointF(r.center().x() + 3.5, r.bottom() - 6.5)}));
  painter.drawLine(QPointF(r.left() + 1, r.bottom() - 0.5), QPointF(r.right() - 1, r.bottom() - 0.5));
}

void drawWarningMark(QPainter& painter, const QRectF& box, const QColor& colour) {
  const QRectF r(box.center().x() - 6, box.center().y() - 6, 12, 12);
  QPainterPath triangle;
  triangle.moveTo(r.center().x(), r.top() + 0.5);
  triangle.lineTo(r.right() - 0.5, r.bottom() - 0.5);
  triangle.lineTo(r.left() + 0.5, r.bottom() - 0.5);
  triangle.closeSubpath();
  painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(triangle);
  painter.drawLine(QPointF(r.center().x(), r.top() + 4.5), QPointF(r.center().x(), r.bottom() - 4));
  painter.drawPoint(QPointF(r.center().x(), r.bottom() - 2.2));
}

std::unordered_map<QString, QIcon>& iconCache() {
  static auto* cache = new std::unordered_map<QString, QIcon>;  // main thread only, for the process
  return *cache;
}

void registerViews() {
  static const bool registered = [] {
    registerAccessibleView("velmorant::shell::reader::MessageAttachmentChip");
    registerAccessibleView("velmorant::shell::reader::MoreChip");
    registerAccessibleView("velmorant::shell::reader::AttachmentStrip");
    return true;
  }();
  (void)registered;
}

// Where the chips and the more chip go at width `width`.
struct Placement {
  std::vector<QRect> frames;  // one per chip shown, in order
  std::optional<QRect> more;
  int hidden = 0;
  int height = 0;
};

Placement place(const std::vector<int>& widths, int width, bool expanded) {
  Placement placed;
  const AttachmentStrip::Flow all = AttachmentStrip::flowFrames(widths, MessageAttachmentChip::chipHeight(), width);
  const int n = static_cast<int>(widths.size());
  if (expanded || all.rows < 3) {
    placed.frames = all.frames;
    placed.height = all.height;
    return placed;
  }
  for (int k = n - 1; k >= 1; --k) {
    std::vector<int> some(widths.begin(), widths.begin() + k);
    some.push_back(AttachmentStrip::moreChipWidth(n - k));
    const AttachmentStrip::Flow flow = AttachmentStrip::flowFrames(some, MessageAttachmentChip::chipHeight(), width);
    if (flow.rows <= 2 || k == 1) {
      placed.frames.assign(flow.frames.begin(), flow.frames.begin() + k);
      placed.more = flow.frames[static_cast<std::size_t>(k)];
      placed.hidden = n - k;
      placed.height = flow.height;
      return placed;
    }
  }
  return placed;
}

QRect mirrored(const QRect& frame, int width) {
  return {width - (frame.x() + frame.width()), frame.y(), frame.width(), frame.height()};
}

}  // namespace

// --- AttachmentSpinner ------------------------------------------------------------------------------

AttachmentSpinner::AttachmentSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  setAccessibleName(QStringLiteral("Downloading"));
}

void AttachmentSpinner::start() {
  if (isVisible() || !isHidden()) timer_.start();
}

void AttachmentSpinner::showEvent(QShowEvent* event) {
  timer_.start();
  QWidget::showEvent(event);
}

void AttachmentSpinner::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

void AttachmentSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const QColor base = Theme::textSecondary().resolve();
  for (int i = 0; i < 12; ++i) {
    QColor tick = base;
    tick.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i + 12 - step_) % 12) / 11.0));
    painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -4), QPointF(0, -7));
    painter.rotate(30);
  }
}

// --- AttachmentHint -------------------------------------------------------------------------------

AttachmentHint::AttachmentHint(std::vector<std::pair<QString, QString>> keys, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AttachmentHint::setCount(const QString& count, bool rtl) {
  if (count == count_ && rtl == rtl_) return;
  count_ = count;
  rtl_ = rtl;
  update();
}

std::vector<AttachmentHint::Segment> AttachmentHint::segments() const {
  const QFont font = Theme::font(11.5);
  std::vector<Segment> made;
  made.push_back({count_, false, ceilWidth(font, count_)});
  for (const auto& [key, word] : keys_) {
    const QString dot = QStringLiteral("\u00B7");
    made.push_back({dot, false, ceilWidth(font, dot)});
    made.push_back({key, true, keyCapWidth(key)});
    made.push_back({word, false, ceilWidth(font, word)});
  }
  return made;
}

int AttachmentHint::hintWidth() const {
  const auto parts = segments();
  if (parts.empty()) return 0;
  int width = 0;
  for (const Segment& part : parts) width += part.width;
  return width + kHintGap * (static_cast<int>(parts.size()) - 1);
}

std::vector<QRect> AttachmentHint::framesIn(int width) const {
  // The count, then one group for each key: its dot, its cap and its word. A group that does not
  // fit after the one before starts the next line, where its dot is not drawn.
  const auto parts = segments();
  std::vector<QRect> frames(parts.size());
  int cursor = 0;
  int line = 0;
  for (std::size_t first = 0; first < parts.size();) {
    const std::size_t end = first == 0 ? 1 : std::min(first + 3, parts.size());
    int whole = 0;
    for (std::size_t i = first; i < end; ++i) whole += parts[i].width + (i > first ? kHintGap : 0);
    std::size_t from = first;
    if (first > 0 && cursor > 0 && cursor + whole > width) {
      ++line;
      cursor = 0;
      ++from;  // the dot
    }
    for (std::size_t i = from; i < end; ++i) {
      const int x = rtl_ ? width - cursor - parts[i].width : cursor;
      frames[i] = QRect(x, line * (kHintHeight + kHintLineGap), parts[i].width, kHintHeight);
      cursor += parts[i].width + kHintGap;
    }
    first = end;
  }
  return frames;
}

std::vector<QRect> AttachmentHint::segmentFrames() const { return framesIn(width()); }

int AttachmentHint::heightForWidth(int width) const {
  int bottom = 0;
  for (const QRect& frame : framesIn(width))
    if (!frame.isEmpty()) bottom = std::max(bottom, frame.bottom() + 1);
  return bottom;
}

void AttachmentHint::paintEvent(QPaintEvent*) {
  requireMainThread("AttachmentHint::paintEvent");
  QPainter painter(this);
  const QFont font = Theme::font(11.5);
  const QFontMetricsF metrics(font);
  const auto parts = segments();
  const auto frames = segmentFrames();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& part = parts[i];
    const QRect frame = frames[i];
    if (frame.isEmpty()) continue;
    const int x = frame.x();
    if (part.cap) {
      drawKeyCap(painter, part.text, QPointF(x, frame.y() + roundOff((frame.height() - kKeyCapHeight) / 2.0)));
      continue;
    }
    painter.setFont(font);
    painter.setPen(Theme::textTertiary().resolve());
    const double y = frame.y() + roundOff((frame.height() - metrics.height()) / 2.0);
    painter.drawText(QRectF(x, y, part.width + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, part.text);
  }
}

// --- MessageAttachmentChip -------------------------------------------------------------------------

MessageAttachmentChip::MessageAttachmentChip(models::AttachmentChipModel model, QStringList keys, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), keys_(std::move(keys)) {
  registerViews();
  setAccessibleRole(*this, QAccessible::Button);
  setProperty(kAccessiblePressProperty, true);
  setFocusPolicy(Qt::NoFocus);
  configure();
}

void MessageAttachmentChip::setModel(models::AttachmentChipModel model) {
  model_ = std::move(model);
  configure();
}

int MessageAttachmentChip::trailing() const { return model_.state.kind == State::Kind::local ? 0 : kTrailing; }

int MessageAttachmentChip::textWidth() const {
  return std::max(ceilWidth(nameFont_, model_.name), ceilWidth(noteFont_, model_.note())) + 2;
}

// The cap shortens a long name (cut in the middle, whole in the tooltip); the note, a size and a
// state of a few words, always shows whole, whatever the desktop's font makes of it.
int MessageAttachmentChip::chipWidth() const {
  const int text = std::max(std::min(textWidth(), kMaxText), ceilWidth(noteFont_, model_.note()) + 2);
  return 42 + text + 10 + trailing();
}

void MessageAttachmentChip::configure() {
  nameFont_ = chipNameFont();
  noteFont_ = chipNoteFont();
  if (model_.state.kind == State::Kind::downloading) {
    if (!spinner_) {
      spinner_ = new AttachmentSpinner(this);
      spinner_->show();
    }
    spinner_->start();
  } else if (spinner_) {
    spinner_->hide();
    spinner_->deleteLater();
    spinner_ = nullptr;
  }
  const QString note = model_.note();
  setToolTip(model_.name);
  setAccessibleName(model_.name + QStringLiteral(", ") + note);
  setAccessibleDescription(keys_.isEmpty() ? QString()
                                           : QStringLiteral("Preview, open or save from the keyboard: ") +
                                                 keys_.join(QStringLiteral(", ")));
  accessibleChanged(*this);
  if (spinner_) spinner_->move(markRect().topLeft());
  update();
}

QRect MessageAttachmentChip::iconRect() const {
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 10 - 24 : 10;
  return {x, (height() - 24) / 2, 24, 24};
}

QRect MessageAttachmentChip::markRect() const {
  const int x = layoutDirection() == Qt::RightToLeft ? 10 : width() - 10 - 16;
  return {x, (height() - 16) / 2, 16, 16};
}

int MessageAttachmentChip::chipHeight() {
  return std::max(kLeastChipHeight, kChipPadding + lineHeight(chipNameFont()) + lineHeight(chipNoteFont()) + kChipPadding);
}

QRect MessageAttachmentChip::nameRect() const {
  const int tw = std::max(width() - 42 - trailing() - 10, 0);
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 42 - tw : 42;
  const int lines = lineHeight(nameFont_) + lineHeight(noteFont_);
  return {x, std::max(0, (height() - lines) / 2), tw, lineHeight(nameFont_)};
}

QRect MessageAttachmentChip::noteRect() const {
  const QRect name = nameRect();
  return {name.x(), name.bottom() + 1, name.width(), lineHeight(noteFont_)};
}

QString MessageAttachmentChip::shownName() const {
  const int tw = std::max(width() - 42 - trailing() - 10, 0);
  return QFontMetricsF(nameFont_).elidedText(model_.name, Qt::ElideMiddle, tw);
}

QString MessageAttachmentChip::shownNote() const {
  const int tw = std::max(width() - 42 - trailing() - 10, 0);
  return QFontMetricsF(noteFont_).elidedText(model_.note(), Qt::ElideRight, tw);
}

void MessageAttachmentChip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (spinner_) spinner_->move(markRect().topLeft());
}

void MessageAttachmentChip::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutDirectionChange) configure();
  QWidget::changeEvent(event);
}

void MessageAttachmentChip::paintEvent(QPaintEvent*) {
  requireMainThread("MessageAttachmentChip::paintEvent");
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  painter.fillPath(outline, pressed_ ? grey(0.24) : Theme::surfaceCard().resolve());
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(outline);

  AttachmentStrip::fileIcon(model_).paint(&painter, iconRect());

  const auto align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine;
  painter.setFont(nameFont_);
  painter.setPen(Theme::textPrimary().resolve());
  painter.drawText(nameRect(), static_cast<int>(align), shownName());
  painter.setFont(noteFont_);
  painter.setPen((failed(model_.state) ? Theme::error() : Theme::textTertiary()).resolve());
  painter.drawText(noteRect(), static_cast<int>(align), shownNote());

  if (model_.state.kind == State::Kind::remote) drawDownloadMark(painter, markRect(), Theme::textTertiary().resolve());
  if (failed(model_.state)) drawWarningMark(painter, markRect(), Theme::error().resolve());
}

void MessageAttachmentChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  update();
}

void MessageAttachmentChip::mouseReleaseEvent(QMouseEvent* event) {
  const bool was = pressed_;
  pressed_ = false;
  update();
  if (was && rect().contains(event->position().toPoint()) && onClick) onClick();
}

void MessageAttachmentChip::performAccessiblePress() {
  if (onClick) onClick();
}

QMenu* MessageAttachmentChip::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const std::pair<const char*, bindings::CommandId> items[] = {
      {"Preview", bindings::CommandId::quickLookAttachment},
      {"Open", bindings::CommandId::openAttachment},
      {"Save As\u2026", bindings::CommandId::saveAttachments},
  };
  QPointer<MessageAttachmentChip> self(this);
  for (const auto& [title, command] : items) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    action->setData(static_cast<int>(command));
    connect(action, &QAction::triggered, this, [self, action] {
      bool ok = false;
      const int value = action->data().toInt(&ok);
      if (!self || !ok || !self->onCommand) return;
      self->onCommand(static_cast<bindings::CommandId>(value));
    });
  }
  return menu;
}

void MessageAttachmentChip::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// --- MoreChip --------------------------------------------------------------------------------------

MoreChip::MoreChip(QWidget* parent) : QWidget(parent) {
  registerViews();
  setAccessibleRole(*this, QAccessible::Button);
  setProperty(kAccessiblePressProperty, true);
}

QString MoreChip::label() const { return QStringLiteral("+") + QString::number(count_) + QStringLiteral(" more"); }

void MoreChip::setCount(int count) {
  count_ = count;
  setAccessibleName(QStringLiteral("Show ") + QString::number(count) + QStringLiteral(" more attachment") +
                    (count == 1 ? QString() : QStringLiteral("s")));
  update();
}

void MoreChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen dashed(Theme::textTertiary().resolve(), 1);
  dashed.setDashPattern({4, 3});
  dashed.setDashOffset(0);
  painter.setPen(dashed);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  painter.setFont(Theme::font(12.5, QFont::DemiBold));
  painter.setPen(Theme::textSecondary().resolve());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label());
}

void MoreChip::mousePressEvent(QMouseEvent*) { pressed_ = true; }

void MoreChip::mouseReleaseEvent(QMouseEvent* event) {
  const bool was = pressed_;
  pressed_ = false;
  if (was && rect().contains(event->position().toPoint()) && onClick) onClick();
}

void MoreChip::performAccessiblePress() {
  if (onClick) onClick();
}

// --- AttachmentStrip -------------------------------------------------------------------------------

AttachmentStrip::AttachmentStrip(const CommandRegistry& registry, QWidget* parent) : QWidget(parent) {
  requireMainThread("AttachmentStrip");
  registerViews();
  const std::pair<bindings::CommandId, const char*> hints[] = {
      {bindings::CommandId::quickLookAttachment, "Preview"},
      {bindings::CommandId::openAttachment, "open"},
      {bindings::CommandId::saveAttachments, "save all"},
  };
  for (const auto& [command, word] : hints) {
    const std::vector<std::string> keys = registry.keys(command);
    if (!keys.empty()) keys_.emplace_back(QString::fromStdString(keys.front()), QString::fromUtf8(word));
  }
  hint_ = new AttachmentHint(keys_, this);
  more_ = new MoreChip(this);
  QPointer<AttachmentStrip> self(this);
  more_->onClick = [self] {
    if (!self || self->expanded_) return;
    self->expanded_ = true;
    self->relayout(true);
  };
  more_->hide();
  setAccessibleRole(*this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("Attachments"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  hide();
}

void AttachmentStrip::setAttachments(std::vector<models::AttachmentChipModel> models, bool rtl, bool keepExpanded) {
  requireMainThread("AttachmentStrip::setAttachments");
  if (!keepExpanded) expanded_ = false;
  rtl_ = rtl;
  models_ = std::move(models);
  setVisible(!models_.empty());
  for (MessageAttachmentChip* chip : chips_) {
    chip->hide();
    chip->deleteLater();
  }
  chips_.clear();
  if (models_.empty()) {
    contentHeight_ = 0;
    updateGeometry();
    return;
  }
  QStringList keyTexts;
  for (const auto& key : keys_) keyTexts << key.first;
  QPointer<AttachmentStrip> self(this);
  for (const models::AttachmentChipModel& model : models_) {
    auto* chip = new MessageAttachmentChip(model, keyTexts, this);
    if (rtl_) chip->setLayoutDirection(Qt::RightToLeft);
    const std::int64_t id = model.id;
    chip->onClick = [self, id] {
      if (self && self->onPreview) self->onPreview(id);
    };
    chip->onCommand = [self, id](bindings::CommandId command) {
      if (self && self->onCommand) self->onCommand(command, id);
    };
    chips_.push_back(chip);
  }
  hint_->setCount(models_.size() == 1 ? QStringLiteral("1 attachment")
                                      : QString::number(models_.size()) + QStringLiteral(" attachments"),
                  rtl_);
  relayout(true);
}

void AttachmentStrip::setState(std::int64_t id, models::AttachmentChipModel::State state) {
  requireMainThread("AttachmentStrip::setState");
  const auto found = std::find_if(models_.begin(), models_.end(), [&](const auto& model) { return model.id == id; });
  if (found == models_.end() || found->state == state) return;
  found->state = state;
  const auto index = static_cast<std::size_t>(found - models_.begin());
  if (index < chips_.size()) chips_[index]->setModel(*found);
  relayout(true);
}

AttachmentStrip::Flow AttachmentStrip::flowFrames(const std::vector<int>& widths, int rowHeight, int width) {
  Flow flow;
  if (widths.empty()) return flow;
  int x = 0;
  int row = 0;
  for (const int asked : widths) {
    const int w = std::min(asked, width);
    if (x > 0 && x + w > width) {
      ++row;
      x = 0;
    }
    flow.frames.emplace_back(x, row * (rowHeight + kGap), w, rowHeight);
    x += w + kGap;
  }
  flow.rows = row + 1;
  flow.height = flow.rows * rowHeight + (flow.rows - 1) * kGap;
  return flow;
}

int AttachmentStrip::moreChipWidth(int count) {
  return ceilWidth(Theme::font(12.5, QFont::DemiBold), QStringLiteral("+") + QString::number(count) +
                                                            QStringLiteral(" more")) +
         26;
}

int AttachmentStrip::layoutHeight(int width) const {
  if (models_.empty() || width <= 0) return 0;
  std::vector<int> widths;
  for (const MessageAttachmentChip* chip : chips_) widths.push_back(chip->chipWidth());
  return place(widths, width, expanded_).height + kGap + hintHeight(width);
}

int AttachmentStrip::hintHeight(int width) const {
  return hint_->heightForWidth(std::min(width, hint_->hintWidth()));
}

int AttachmentStrip::heightForWidth(int width) const { return layoutHeight(width); }

QSize AttachmentStrip::sizeHint() const { return {0, models_.empty() ? 0 : contentHeight_}; }

void AttachmentStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout(false);
}

void AttachmentStrip::relayout(bool force) {
  if (force) laidOutWidth_ = -1;
  const int width = this->width();
  if (models_.empty() || width <= 0 || width == laidOutWidth_) {
    if (force) updateGeometry();
    return;
  }
  laidOutWidth_ = width;
  std::vector<int> widths;
  for (const MessageAttachmentChip* chip : chips_) widths.push_back(chip->chipWidth());
  const Placement placed = place(widths, width, expanded_);
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    if (i < placed.frames.size()) {
      chips_[i]->setGeometry(rtl_ ? mirrored(placed.frames[i], width) : placed.frames[i]);
      chips_[i]->show();
    } else {
      chips_[i]->hide();
    }
  }
  if (placed.more) {
    more_->setCount(placed.hidden);
    more_->setGeometry(rtl_ ? mirrored(*placed.more, width) : *placed.more);
    more_->show();
    more_->raise();
  } else {
    more_->hide();
  }
  // Its whole line, or the strip's width where it wraps.
  const QRect hint(0, placed.height + kGap, std::min(width, hint_->hintWidth()), hintHeight(width));
  hint_->setGeometry(rtl_ ? mirrored(hint, width) : hint);
  const int content = hint.bottom() + 1;
  if (std::abs(content - contentHeight_) > 0) {
    contentHeight_ = content;
    updateGeometry();
  } else if (force) {
    updateGeometry();
  }
}

QIcon AttachmentStrip::fileIcon(const models::AttachmentChipModel& model) {
  const QString ext = QFileInfo(model.name).suffix().toLower();
  const QString key = ext.isEmpty() ? model.mime : ext;
  auto& cache = iconCache();
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  const QMimeDatabase types;
  QMimeType type;
  if (!ext.isEmpty()) {
    type = types.mimeTypeForFile(QStringLiteral("file.") + ext, QMimeDatabase::MatchExtension);
    if (type.isDefault()) type = QMimeType();
  }
  if (!type.isValid() && !model.mime.isEmpty()) type = types.mimeTypeForName(model.mime);
  if (!type.isValid()) type = types.mimeTypeForName(QStringLiteral("application/octet-stream"));
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = bundledFileIcon();
  if (cache.size() >= kIconCacheLimit) return icon;
  return cache.emplace(key, icon).first->second;
}

std::size_t AttachmentStrip::fileIconCacheSize() { return iconCache().size(); }

}  // namespace velmorant::shell::reader
