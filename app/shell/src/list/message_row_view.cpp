#include "velmorant/shell/list/message_row_view.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>

#include <velmorant/models/mail_date.hpp>
#include <velmorant/models/row_flags.hpp>

#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/initials.hpp"
#include "velmorant/shell/list/symbol_images.hpp"

namespace velmorant::shell::list {
namespace {

using models::RowFlags;
using render::requireMainThread;

const QChar kRightToLeftIsolate(0x2067);
const QChar kPopIsolate(0x2069);

double scale() { return Theme::pointSize(Theme::textSize()) / 13.0; }
// Positions are rounded to whole points, halves away from zero.
double rounded(double value) { return std::round(value); }

QString isolated(const QString& text) { return kRightToLeftIsolate + text + kPopIsolate; }

ThemeColour secondaryColour(const RowState& state) {
  return state.isCursor ? Theme::textSecondary() : Theme::textTertiary();
}

QString timeFor(std::int64_t receivedAtMs, std::int64_t nowMs) {
  return QString::fromStdString(models::MailDate::text(receivedAtMs, models::MailDate::Style::list, nowMs));
}

}  // namespace

const MessageRowView::Shaped& MessageRowView::shaped(const QString& text, const QFont& font,
                                                     Qt::LayoutDirection direction) const {
  // Keyed by direction, font and words: the font carries the text size and weight.
  QString key;
  key.reserve(text.size() + 64);
  key += QChar(u'0' + static_cast<char16_t>(direction));
  key += fontInfo(font).key;
  key += QChar(0x1f);
  key += text;
  if (const Shaped* found = shapedTexts_.object(key)) return *found;

  // Laid out as the painter lays out one unwrapped line: left-aligned on a line wide enough for
  // any text, trailing spaces included, so that drawing it matches drawing the text directly.
  auto entry = std::make_unique<Shaped>();
  entry->layout.setText(text);
  entry->layout.setFont(font);
  QTextOption option(Qt::AlignLeft);
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::NoWrap);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  entry->layout.setTextOption(option);
  entry->layout.setCacheEnabled(true);
  entry->layout.beginLayout();
  QTextLine line = entry->layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
  }
  entry->layout.endLayout();
  if (line.isValid()) {
    entry->width = line.naturalTextWidth();
    entry->advance = line.horizontalAdvance();
    entry->height = line.height();
    entry->ascent = line.ascent();
  }
  ++textsLaidOut_;
  const Shaped* kept = entry.get();
  shapedTexts_.insert(key, entry.release());
  return *kept;
}

MessageRowView::FontInfo MessageRowView::fontInfo(const QFont& font) const {
  for (const FontInfo& known : fonts_) {
    if (known.font == font) return known;
  }
  // A row uses a handful of fonts per text size; forget them all rather than grow.
  if (fonts_.size() >= 32) fonts_.clear();
  const QFontMetricsF metrics(font);
  fonts_.push_back(FontInfo{font, font.key(), metrics.ascent(), metrics.descent(), metrics.leading()});
  return fonts_.back();
}

MessageRowView::Styled MessageRowView::styled(QString text, const QFont& font, ThemeColour colour) {
  const FontInfo info = fontInfo(font);
  Styled out{std::move(text), font, std::move(colour), 0, 0, 0};
  const Shaped& line = shaped(out.text, font, Qt::LayoutDirectionAuto);
  out.width = std::ceil(line.advance);
  // A fallback font for another script may reach above or below the row's own font.
  out.ascent = std::max(info.ascent, line.ascent);
  out.descent = std::max(info.descent, line.height - line.ascent);
  return out;
}

QString MessageRowView::timeText(std::int64_t receivedAtMs, std::int64_t nowMs) const {
  // A row's time changes only with the day of `nowMs`, which turns on a minute: texts are kept for
  // the current minute (a change of zone or locale shows from the next one).
  constexpr std::int64_t kMinuteMs = 60'000;
  const std::int64_t minute = nowMs >= 0 ? nowMs / kMinuteMs : (nowMs - kMinuteMs + 1) / kMinuteMs;
  if (minute != timesMinute_ || times_.size() >= kTextCacheSize) {
    times_.clear();
    timesMinute_ = minute;
  }
  const auto found = times_.constFind(receivedAtMs);
  if (found != times_.constEnd()) return *found;
  QString text = timeFor(receivedAtMs, nowMs);
  times_.insert(receivedAtMs, text);
  return text;
}

std::optional<QString> MessageRowView::countText() const {
  if (!count_) return std::nullopt;
  return count_->text;
}

std::optional<QString> MessageRowView::chipText() const {
  if (!chipText_) return std::nullopt;
  return chipText_->text;
}

void MessageRowView::configure(const bindings::RowSummary& row, const RowState& state, std::int64_t nowMs) {
  requireMainThread("MessageRowView::configure");
  row_ = row;
  state_ = state;
  nowMs_ = nowMs;
  const double s = scale();
  const bool read = RowFlags::has(row.flags, RowFlags::read);
  rightToLeft_ = RowFlags::has(row.flags, RowFlags::rightToLeft);
  const ThemeColour secondary = secondaryColour(state);
  const ThemeColour accent = Theme::accentColour();

  sender_ = styled(QString::fromStdString(row.sender), Theme::font(13, read ? QFont::Medium : QFont::Bold),
                   Theme::textPrimary());
  count_.reset();
  if (row.msgCount > 1) count_ = styled(QString::number(row.msgCount), Theme::digitsFont(11), secondary);
  subject_ = styled(QString::fromStdString(row.subject), Theme::font(13, read ? QFont::Normal : QFont::DemiBold),
                    Theme::textPrimary());
  time_ = styled(timeText(row.receivedAtUnixMs, nowMs), Theme::digitsFont(12), secondary);

  // The summary line: the summary after its star mark, or the snippet.
  const QFont summaryFont = Theme::font(13);
  if (row.summary) {
    summaryMark_ = symbolImage(QStringLiteral("sparkle"), 11 * s, accent);
    summaryIndent_ = 17 * s;
    QString text = QString::fromStdString(*row.summary);
    if (RowFlags::has(row.flags, RowFlags::summaryRightToLeft)) text = isolated(text);
    summary_ = styled(std::move(text), summaryFont, Theme::textSecondary());
  } else {
    summaryMark_ = QPixmap();
    summaryIndent_ = 0;
    QString text = QString::fromStdString(row.snippet);
    if (rightToLeft_) text = isolated(text);
    summary_ = styled(std::move(text), summaryFont, Theme::textSecondary());
  }

  stateIcons_.clear();
  if (RowFlags::has(row.flags, RowFlags::flagged)) {
    stateIcons_.push_back(symbolImage(QStringLiteral("flag.fill"), 12, Theme::flag()));
  }
  if (RowFlags::has(row.flags, RowFlags::attachments)) {
    stateIcons_.push_back(symbolImage(QStringLiteral("paperclip"), 12, secondary));
  }

  chipText_.reset();
  if (state.showsChip) {
    chip_ = Theme::triageChip(row.triage);
    chipText_ = styled(QString::fromStdString(Theme::triageName(row.triage)), Theme::font(11, QFont::DemiBold),
                       chip_.text);
  }
  initials_ = styled(initials(sender_.text), Theme::font(12.32, QFont::Bold), accent);

  // Every line is as high as its tallest text needs, all texts on one baseline.
  double ascent = 0;
  double descent = 0;
  for (const Styled* text : {&sender_, &subject_, &summary_, &time_}) {
    ascent = std::max(ascent, text->ascent);
    descent = std::max(descent, text->descent);
  }
  for (const std::optional<Styled>* text : {&count_, &chipText_}) {
    if (!*text) continue;
    ascent = std::max(ascent, (*text)->ascent);
    descent = std::max(descent, (*text)->descent);
  }
  lineBaseline_ = std::ceil(ascent);
  lineHeight_ = lineBaseline_ + std::ceil(descent);
  accessible_.reset();
}

const QString& MessageRowView::accessibleText() const {
  if (!accessible_) {
    accessible_ = row_ ? accessibilityText(*row_, state_, nowMs_) : QString();
  }
  return *accessible_;
}

QString MessageRowView::accessibilityText(const bindings::RowSummary& row, const RowState& state,
                                          std::int64_t nowMs) {
  QStringList parts;
  if (state.startsRelated) parts << QStringLiteral("Related by meaning");
  if (state.isChecked) parts << QStringLiteral("Selected");
  if (!RowFlags::has(row.flags, RowFlags::read)) parts << QStringLiteral("Unread");
  if (state.showsChip) parts << QString::fromStdString(Theme::triageName(row.triage));
  QString sender = QString::fromStdString(row.sender);
  if (row.msgCount >= 2) sender += QStringLiteral(", ") + QString::number(row.msgCount) + QStringLiteral(" messages");
  parts << sender << QString::fromStdString(row.subject);
  if (row.summary) {
    parts << QStringLiteral("AI summary: ") + QString::fromStdString(*row.summary);
  } else {
    parts << QString::fromStdString(row.snippet);
  }
  if (RowFlags::has(row.flags, RowFlags::flagged)) parts << QStringLiteral("Flagged");
  if (RowFlags::has(row.flags, RowFlags::attachments)) parts << QStringLiteral("Has attachments");
  parts << timeFor(row.receivedAtUnixMs, nowMs);
  return parts.join(QStringLiteral(". "));
}

namespace {

// The room of the widest triage chip in `font` with its gap: where the line cannot give it, no
// row shows its chip.
double widestChipRoom(const QFont& font, double s) {
  static QHash<QString, double> widths;
  const QString key = font.key();
  auto found = widths.constFind(key);
  if (found == widths.constEnd()) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const auto triage : {bindings::Triage::act, bindings::Triage::decide, bindings::Triage::read,
                              bindings::Triage::discard, bindings::Triage::unsure})
      widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(Theme::triageName(triage))));
    found = widths.insert(key, widest);
  }
  return std::max(*found + 12, 60 * s) + 8;
}

}  // namespace

RowLayout MessageRowView::rowLayout(double width) const {
  const double s = scale();
  // A line is 18 points at the least, more where its fonts need it.
  const double h = std::max(18 * s, lineHeight_);
  const bool twoLines = Theme::density() == Theme::Density::twoLines;
  const double rowHeight = Theme::rowHeight();
  const double content = twoLines ? 2 * h + 3 * s : h;
  const double top = rounded((rowHeight - content) / 2);

  RowLayout layout;
  double leading = 16;
  if (state_.isSelecting || state_.isChecked) {
    layout.checkbox = QRectF(16, top + rounded((h - 14) / 2), 14, 14);
    leading = kCheckColumn;
  }
  layout.baseline = rounded((h - lineHeight_) / 2) + lineBaseline_;
  layout.dot = QRectF(leading, top + rounded((h - 8) / 2), 8, 8);
  layout.avatar = QRectF(leading + 18, rounded((rowHeight - 28 * s) / 2), 28 * s, 28 * s);
  const double x0 = leading + 18 + 28 * s + 10;
  const double right = width - 20;

  const double timeWidth = std::max(time_.width, 64.0);
  layout.time = QRectF(right - timeWidth, top, timeWidth, h);
  double limit = right - timeWidth - 8;
  for (std::size_t i = 0; i < stateIcons_.size(); ++i) {
    layout.icons.emplace_back(limit - 14 * s, top + (h - 14 * s) / 2, 14 * s, 14 * s);
    limit -= 14 * s + 8;
  }
  const double lineEnd = limit;

  // The subject comes first: it wants more than half of a narrow line (at least its 96, at most
  // 200). Where the line is short of that, the sender column gives way, down to 72, and then the
  // triage chip (its split's tab names it), in every row alike; at the window's smallest width the
  // rows kept 3 to 5 letters of their subjects.
  const double line = lineEnd - x0;
  const double subjectWanted = std::max(kSubjectRoom * s, std::min(0.55 * line, 200 * s));
  const bool chipShown = chipText_ && line - 12 - 72 * s - widestChipRoom(chipText_->font, s) >= subjectWanted;
  const double chipRoom = chipShown ? std::max(chipText_->width + 12, 60 * s) + 8 : 0;
  const double fullColumn = width < 640 ? 140 * s : 180 * s;
  const double column = std::clamp(line - 12 - chipRoom - subjectWanted, 72 * s, fullColumn);
  double senderWidth = column;
  if (count_) senderWidth = column - (count_->width + 6);
  senderWidth = std::min(std::max(senderWidth, 0.0), sender_.width);
  layout.sender = QRectF(x0, top, senderWidth, h);
  if (count_) layout.count = QRectF(layout.sender.right() + 6, top, count_->width, h);

  double subjectStart = x0 + column + 12;
  if (chipShown) {
    const double chipWidth = chipText_->width;
    layout.chip = QRectF(subjectStart, top + 1, chipWidth + 12, h - 2);
    subjectStart += std::max(chipWidth + 12, 60 * s) + 8;
  }
  const double room = std::max(0.0, lineEnd - subjectStart);
  const double subjectWidth = subject_.width;
  if (twoLines) {
    layout.subject = QRectF(subjectStart, top, std::min(subjectWidth, room), h);
    layout.summary = QRectF(subjectStart, top + h + 3 * s, std::max(0.0, right - subjectStart), h);
  } else {
    // The summary takes what the subject leaves of the line: the subject keeps 60 % of it, and at
    // least the room it wants (all of the line when it has less: the smallest window, a wide date
    // such as "Yesterday", marks and a chip).
    const double shown = std::min(std::max(0.6 * room, std::min(room, subjectWanted)), subjectWidth);
    layout.subject = QRectF(subjectStart, top, shown, h);
    const double summaryX = subjectStart + shown + 12;
    layout.summary = QRectF(summaryX, top, std::max(0.0, lineEnd - summaryX), h);
  }
  return layout;
}

void MessageRowView::drawLine(QPainter& painter, const Styled& text, const QRectF& frame, bool rightToLeft) const {
  drawLine(painter, text, frame, rightToLeft ? Qt::RightToLeft : Qt::LayoutDirectionAuto, false);
}

const MessageRowView::Shaped* MessageRowView::lineFor(const Styled& text, const QRectF& frame,
                                                      Qt::LayoutDirection direction) const {
  if (frame.width() <= 0 || text.text.isEmpty()) return nullptr;
  const QString* shown = &text.text;
  if (text.width > frame.width()) {
    QString key = fontInfo(text.font).key;
    key += QChar(0x1f);
    key += QString::number(frame.width());
    key += QChar(0x1f);
    key += text.text;
    shown = elisions_.object(key);
    if (shown == nullptr) {
      auto elided =
          std::make_unique<QString>(QFontMetricsF(text.font).elidedText(text.text, Qt::ElideRight, frame.width()));
      shown = elided.get();
      elisions_.insert(key, elided.release());
    }
    if (shown->isEmpty()) return nullptr;
  }
  return &shaped(*shown, text.font, direction);
}

void MessageRowView::drawLine(QPainter& painter, const Styled& text, const QRectF& frame, Qt::LayoutDirection direction,
                              bool alignRight) const {
  const Shaped* found = lineFor(text, frame, direction);
  if (found == nullptr) return;
  const Shaped& line = *found;
  const double x = alignRight ? frame.width() - line.advance : 0;
  // On the row's baseline, placed within the line the frame is centred on (a chip's frame is a
  // little shorter than its line).
  const double baseline = frame.y() + rounded((frame.height() - lineHeight_) / 2) + lineBaseline_;
  const double top = baseline - line.ascent;
  // Clipped to the frame where the line overflows it sideways, as the painter does for a text in a frame.
  const QRectF bounds(frame.x() + (alignRight ? frame.width() - line.width : 0), frame.y(), line.width,
                      frame.height());
  const bool clip = !frame.contains(bounds);
  if (clip) {
    painter.save();
    painter.setClipRect(QRectF(frame.x(), top - line.height, frame.width(), 3 * line.height), Qt::IntersectClip);
  }
  painter.setPen(text.colour.resolve());
  line.layout.draw(&painter, QPointF(frame.x() + x, top));
  if (clip) painter.restore();
}

void MessageRowView::drawDisc(QPainter& painter, const QRectF& frame, const QColor& colour) const {
  // Discs are drawn once per size, colour and position within a pixel, then copied: rasterising
  // an antialiased ellipse costs more than the rest of a row's shapes together.
  const QTransform& transform = painter.worldTransform();
  const bool whole = transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx()) &&
                     transform.dy() == std::floor(transform.dy());
  if (!whole || frame.width() > 256 || frame.height() > 256) {
    painter.setBrush(colour);
    painter.drawEllipse(frame);
    return;
  }
  const QPointF origin(std::floor(frame.x()), std::floor(frame.y()));
  const QRectF within(frame.topLeft() - origin, frame.size());
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const DiscKey key{within.x(), within.y(), within.width(), within.height(), colour.rgba64(), ratio};
  const QImage* disc = discs_.object(key);
  if (disc == nullptr) {
    const QSize size(static_cast<int>(std::ceil((within.right() + 1) * ratio)),
                     static_cast<int>(std::ceil((within.bottom() + 1) * ratio)));
    auto image = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
    image->setDevicePixelRatio(ratio);
    image->fill(Qt::transparent);
    {
      QPainter discPainter(image.get());
      discPainter.setRenderHint(QPainter::Antialiasing, true);
      discPainter.setPen(Qt::NoPen);
      discPainter.setBrush(colour);
      discPainter.drawEllipse(within);
    }
    disc = image.get();
    discs_.insert(key, image.release());
  }
  painter.drawImage(origin, *disc);
}

void MessageRowView::prepare(double width, Qt::LayoutDirection direction) const {
  // The texts `paint` lays out, in its order and with its frames and directions.
  if (!row_) return;
  const double s = scale();
  const RowLayout layout = rowLayout(width);
  if (!initials_.text.isEmpty()) shaped(initials_.text, initials_.font, direction);
  const Qt::LayoutDirection lines = rightToLeft_ ? Qt::RightToLeft : Qt::LayoutDirectionAuto;
  lineFor(time_, layout.time, Qt::LeftToRight);
  if (chipText_ && layout.chip) lineFor(*chipText_, layout.chip->adjusted(6, 0, -6, 0), lines);
  lineFor(sender_, layout.sender, lines);
  if (count_ && layout.count) lineFor(*count_, *layout.count, lines);
  lineFor(subject_, layout.subject, lines);
  if (layout.summary.width() >= 48 * s) {
    lineFor(summary_, layout.summary.adjusted(summaryIndent_, 0, 0, 0), Qt::LayoutDirectionAuto);
  }
}

void MessageRowView::paint(QPainter& painter, const QRectF& bounds) const {
  requireMainThread("MessageRowView::paint");
  if (!row_) return;
  painter.save();
  painter.translate(bounds.topLeft());
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setPen(Qt::NoPen);
  const double width = bounds.width();
  const double s = scale();
  const ThemeColour accent = Theme::accentColour();

  // 1. The row's fill: the cursor, else a checked row.
  std::optional<ThemeColour> fill;
  if (state_.isCursor) {
    fill = state_.windowIsKey ? Theme::cursorFill() : Theme::cursorInactive();
  } else if (state_.isChecked) {
    fill = Theme::checkedFill();
  }
  if (fill) {
    painter.setBrush(fill->resolve());
    painter.drawRoundedRect(QRectF(0, 0, width, bounds.height()).adjusted(8, 2, -8, -2), 10, 10);
  }
  // 2. The first row of the results related by meaning.
  if (state_.startsRelated) painter.fillRect(QRectF(0, 0, width, 2), accent.resolve());

  const RowLayout layout = rowLayout(width);
  // 4. Checkbox.
  if (layout.checkbox) {
    if (state_.isChecked) {
      painter.setBrush(accent.resolve());
      painter.drawRoundedRect(*layout.checkbox, 4, 4);
      QFont tick = QFont(Theme::font(13).family());
      tick.setPointSize(10);
      tick.setWeight(QFont::Black);
      painter.setFont(tick);
      painter.setPen(Theme::accentOn().resolve());
      painter.drawText(QPointF(layout.checkbox->x() + 3, layout.checkbox->y() + fontInfo(tick).ascent),
                       QString(QChar(0x2713)));
      painter.setPen(Qt::NoPen);
    } else {
      painter.setBrush(Theme::surfaceList().resolve());
      painter.setPen(QPen(Theme::textTertiary().resolve(), 1));
      painter.drawRoundedRect(layout.checkbox->adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
      painter.setPen(Qt::NoPen);
    }
  }
  // 5. Unread dot.
  if (!models::RowFlags::has(row_->flags, models::RowFlags::read)) drawDisc(painter, layout.dot, accent.resolve());
  // 6. The initials on their disc.
  drawDisc(painter, layout.avatar, Theme::avatarFill().resolve());
  if (!initials_.text.isEmpty()) {
    const FontInfo metrics = fontInfo(initials_.font);
    const Shaped& line = shaped(initials_.text, initials_.font, painter.layoutDirection());
    const QPointF origin(layout.avatar.center().x() - line.advance / 2,
                         layout.avatar.center().y() - (metrics.ascent + metrics.descent) / 2 + metrics.ascent);
    painter.setPen(initials_.colour.resolve());
    line.layout.draw(&painter, QPointF(origin.x(), origin.y() - line.ascent));
  }
  // 7. The time, right-aligned, left to right.
  drawLine(painter, time_, layout.time, Qt::LeftToRight, true);
  // 8. Flag and paperclip.
  for (std::size_t i = 0; i < stateIcons_.size() && i < layout.icons.size(); ++i) {
    if (stateIcons_[i].isNull()) continue;
    // Each mark at its own size, centred in its frame.
    const QSizeF size = stateIcons_[i].deviceIndependentSize();
    const QRectF frame = layout.icons[i];
    painter.drawPixmap(QPointF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2),
                       stateIcons_[i]);
  }
  // 9. The triage chip.
  if (chipText_ && layout.chip) {
    QPainterPath path;
    path.addRoundedRect(*layout.chip, 4, 4);
    painter.fillPath(path, chip_.fill.resolve());
    if (chip_.dashed) {
      QPen dashed(Theme::textTertiary().resolve(), 1);
      dashed.setDashPattern({3, 2});
      painter.strokePath(path, dashed);
    }
    drawLine(painter, *chipText_, layout.chip->adjusted(6, 0, -6, 0), rightToLeft_);
  }
  // 10. Sender, count, subject.
  drawLine(painter, sender_, layout.sender, rightToLeft_);
  if (count_ && layout.count) drawLine(painter, *count_, *layout.count, rightToLeft_);
  drawLine(painter, subject_, layout.subject, rightToLeft_);
  // 11. Summary or snippet, left to right with the star mark in its indent.
  if (layout.summary.width() >= 48 * s) {
    drawLine(painter, summary_, layout.summary.adjusted(summaryIndent_, 0, 0, 0), false);
    if (!summaryMark_.isNull()) {
      const QSizeF mark = summaryMark_.deviceIndependentSize();
      const double dx = rounded((12 * s - mark.width()) / 2);
      const double dy = rounded((layout.summary.height() - mark.height()) / 2);
      painter.drawPixmap(QPointF(layout.summary.x() + dx, layout.summary.y() + dy), summaryMark_);
    }
  }
  painter.restore();
}

}  // namespace velmorant::shell::list
