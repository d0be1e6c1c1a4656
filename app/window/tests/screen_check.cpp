#include "screen_check.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitterHandle>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include <velmorant/shell/theme/theme.hpp>

namespace velmorant::window::screen {
namespace {

const char* checkName(Check check) {
  switch (check) {
    case Check::fits: return "text does not fit";
    case Check::overlap: return "overlaps a sibling";
    case Check::contrast: return "contrast too low";
    case Check::outside: return "runs past its parent's edge";
  }
  return "";
}

std::string format(const char* pattern, double a, double b, double c = 0, double d = 0) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
  return buffer;
}

std::string rectText(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

double luminance(const QColor& colour) {
  const auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The text as drawn: rich text as its plain words, a button's mnemonic marks dropped.
QString plainText(const QString& text, bool rich) {
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

QString buttonText(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

bool labelIsRich(const QLabel* label) {
  return label->textFormat() == Qt::RichText ||
         (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The size a text takes on one line per paragraph.
QSizeF textSize(const QFontMetricsF& metrics, const QString& text) {
  const auto lines = text.split(QLatin1Char('\n'));
  double width = 0;
  for (const auto& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return {width, metrics.height() + (lines.size() - 1) * metrics.lineSpacing()};
}

bool inLayout(const QLayout* layout, const QWidget* widget) {
  for (int i = 0; i < layout->count(); ++i) {
    auto* item = layout->itemAt(i);
    if (item->widget() == widget) return true;
    if (item->layout() && inLayout(item->layout(), widget)) return true;
  }
  return false;
}

bool shown(const QWidget* widget, const QWidget* top) {
  return widget->isVisible() && widget->window() == top && !widget->visibleRegion().isEmpty() && widget->width() > 0 &&
         widget->height() > 0;
}

// The text a widget shows and the room it has for it, when it is a text-bearing widget whose fit
// can be measured.
struct Fit {
  QString text;
  QSizeF need;
  QSizeF room;
  bool wrapped = false;
};

std::optional<Fit> labelFit(const QLabel* label) {
  if (label->text().isEmpty() || !label->pixmap().isNull()) return std::nullopt;
  Fit fit;
  fit.text = plainText(label->text(), labelIsRich(label));
  if (fit.text.trimmed().isEmpty()) return std::nullopt;
  const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
  fit.room = room.size();
  if (label->wordWrap()) {
    fit.wrapped = true;
    fit.need = QSizeF(label->width(), label->heightForWidth(label->width()));
    fit.room = QSizeF(label->width(), label->height());
  } else {
    fit.need = textSize(QFontMetricsF(label->font()), fit.text);
    if (label->indent() > 0) fit.need.rwidth() += label->indent();
  }
  return fit;
}

std::optional<Fit> buttonFit(const QAbstractButton* button) {
  const QString text = buttonText(button->text());
  if (text.trimmed().isEmpty()) return std::nullopt;
  const QFontMetricsF metrics(button->font());
  const QSizeF words = textSize(metrics, text);
  const auto* style = button->style();
  const double icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
  Fit fit;
  fit.text = text;
  if (const auto* push = qobject_cast<const QPushButton*>(button)) {
    QStyleOptionButton option;
    option.initFrom(push);
    option.text = push->text();
    option.icon = push->icon();
    option.iconSize = push->iconSize();
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    if (push->menu()) option.features |= QStyleOptionButton::HasMenu;
    const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
    fit.need = QSizeF(words.width() + icon, words.height());
    fit.room = room.size();
    return fit;
  }
  if (const auto* tool = qobject_cast<const QToolButton*>(button)) {
    const auto kind = tool->toolButtonStyle();
    if (kind == Qt::ToolButtonIconOnly || (kind == Qt::ToolButtonFollowStyle && !tool->icon().isNull()))
      return std::nullopt;
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
    fit.room = QSizeF(tool->width() - 2 * frame, tool->height() - 2 * frame);
    if (kind == Qt::ToolButtonTextUnderIcon)
      fit.need = QSizeF(words.width(), words.height() + (tool->icon().isNull() ? 0 : tool->iconSize().height()));
    else
      fit.need = QSizeF(words.width() + (kind == Qt::ToolButtonTextBesideIcon ? icon : 0), words.height());
    return fit;
  }
  if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
    const bool check = qobject_cast<const QCheckBox*>(button);
    const int indicator =
        style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, button);
    const int spacing = style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing,
                                           nullptr, button);
    fit.need = QSizeF(words.width() + icon, words.height());
    fit.room = QSizeF(button->width() - indicator - spacing, button->height());
    return fit;
  }
  return std::nullopt;  // drawn by its own class, measured by its own tests
}

// The part of `widget` in which it draws its text, in its own coordinates.
QRect textArea(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
  if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
    const int indicator = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    return widget->rect().adjusted(indicator + 2, 0, 0, 0);
  }
  return widget->rect().adjusted(3, 3, -3, -3);  // inside a button's frame
}

}  // namespace

std::string Problem::describe() const { return screen + ": " + widget + " " + checkName(check) + ": " + detail; }

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1;
  long long differ = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 24 || std::abs(p.green() - q.green()) > 24 || std::abs(p.blue() - q.blue()) > 24)
        ++differ;
    }
  }
  return static_cast<double>(differ) / (static_cast<double>(a.width()) * a.height());
}

std::optional<Ink> inkContrast(const QImage& source, const QRect& area) {
  const QRect box = area.intersected(source.rect());
  if (box.width() < 2 || box.height() < 2) return std::nullopt;
  const QImage image = source.copy(box).convertToFormat(QImage::Format_RGB32);
  std::unordered_map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ++counts[line[x] | 0xff000000u];
  }
  const auto commonest = std::max_element(counts.begin(), counts.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
  const QColor background = QColor::fromRgb(commonest->first);
  // Ink: every colour away from the background, strongest first. Anti-aliased edges blend into
  // the background, so the text's own colour is the strongest that covers a share of the ink
  // (a stray pixel or two does not count).
  std::vector<std::pair<double, QRgb>> ink;
  int inkPixels = 0;
  for (const auto& [rgb, count] : counts) {
    const QColor colour = QColor::fromRgb(rgb);
    if (std::abs(colour.red() - background.red()) + std::abs(colour.green() - background.green()) +
            std::abs(colour.blue() - background.blue()) <=
        24)
      continue;
    inkPixels += count;
    ink.emplace_back(contrastRatio(colour, background), rgb);
  }
  if (ink.empty()) return std::nullopt;
  std::sort(ink.begin(), ink.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const int share = std::max(2, inkPixels / 50);
  int seen = 0;
  for (const auto& [ratio, rgb] : ink) {
    seen += counts[rgb];
    if (seen >= share) return Ink{background, QColor::fromRgb(rgb), ratio};
  }
  return Ink{background, QColor::fromRgb(ink.back().second), ink.back().first};
}

std::string widgetName(const QWidget* widget) {
  std::string name = widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) name += "#" + widget->objectName().toStdString();
  if (!widget->accessibleName().isEmpty()) name += " [" + widget->accessibleName().left(40).toStdString() + "]";
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    text = plainText(label->text(), labelIsRich(label));
  else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    text = buttonText(button->text());
  if (!text.isEmpty()) name += " \"" + text.simplified().left(40).toStdString() + "\"";
  return name;
}

std::vector<Problem> check(QWidget* top, const std::string& screen) {
  std::vector<Problem> problems;
  const QPixmap grabbed = top->grab();
  const QImage image = grabbed.toImage();
  const double ratio = grabbed.devicePixelRatio();
  const auto inImage = [&](const QWidget* widget, const QRect& local) {
    const QRect visible = widget->visibleRegion().boundingRect().intersected(local);
    const QPoint origin = widget->mapTo(top, visible.topLeft());
    return QRect(QPoint(static_cast<int>(std::ceil(origin.x() * ratio)), static_cast<int>(std::ceil(origin.y() * ratio))),
                 QPoint(static_cast<int>(std::floor((origin.x() + visible.width()) * ratio)) - 1,
                        static_cast<int>(std::floor((origin.y() + visible.height()) * ratio)) - 1));
  };

  // What covers a widget: a shown widget stacked above it (a later sibling of it or of one of its
  // ancestors) that paints over most of `area` (in the top window's coordinates), as the dimmed
  // layer under the palette does. Text under it is not what a person sees, so its contrast is not
  // read. Each covering widget is drawn once on its own, transparent where it paints nothing.
  std::unordered_map<QWidget*, QImage> ownPaint;
  const auto covered = [&](QWidget* widget, const QRect& area) {
    for (QWidget* at = widget; at != top && at->parentWidget(); at = at->parentWidget()) {
      const auto& siblings = at->parentWidget()->children();
      for (qsizetype i = siblings.indexOf(at) + 1; i < siblings.size(); ++i) {
        auto* over = qobject_cast<QWidget*>(siblings[i]);
        if (!over || over->isWindow() || !shown(over, top)) continue;
        const QRect overArea(over->mapTo(top, QPoint(0, 0)), over->size());
        const QRect both = overArea.intersected(area);
        if (both.isEmpty()) continue;
        auto [paint, fresh] = ownPaint.try_emplace(over);
        if (fresh) {
          paint->second = QImage(over->size(), QImage::Format_ARGB32_Premultiplied);
          paint->second.fill(Qt::transparent);
          over->render(&paint->second, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        const QRect local = both.translated(-overArea.topLeft());
        int painted = 0;
        for (int y = local.top(); y <= local.bottom(); ++y)
          for (int x = local.left(); x <= local.right(); ++x) painted += qAlpha(paint->second.pixel(x, y)) > 0;
        if (painted * 2 > local.width() * local.height()) return true;
      }
    }
    return false;
  };

  auto widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* widget : widgets) {
    if (!shown(widget, top)) continue;
    const std::string name = widgetName(widget);

    // The text fits its room, or is cut on purpose with the whole of it in the tooltip.
    std::optional<Fit> fit;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
      fit = labelFit(label);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
      fit = buttonFit(button);
    else if (const auto* field = qobject_cast<const QLineEdit*>(widget); field && field->hasFrame())
      fit = Fit{field->text(), QSizeF(0, QFontMetricsF(field->font()).height()),
                QSizeF(field->width(), field->height() - 2)};
    if (fit) {
      const bool over = fit->need.width() > fit->room.width() + 0.5 || fit->need.height() > fit->room.height() + 0.5;
      if (over && !(!widget->toolTip().isEmpty() && plainText(widget->toolTip(), true).contains(fit->text.simplified()))) {
        problems.push_back({screen, Check::fits, name,
                            format(fit->wrapped ? "wrapped text needs %.1f x %.1f, has %.1f x %.1f"
                                                : "text needs %.1f x %.1f, has %.1f x %.1f",
                                   fit->need.width(), fit->need.height(), fit->room.width(), fit->room.height())});
      }
    }

    // The text stands out from its background.
    const QRect text = textArea(widget);
    if (fit && widget->isEnabled() && !qobject_cast<const QLineEdit*>(widget) &&
        !covered(widget, QRect(widget->mapTo(top, text.topLeft()), text.size()))) {
      if (auto ink = inkContrast(image, inImage(widget, text)); ink && ink->ratio < kMinContrast) {
        problems.push_back({screen, Check::contrast, name,
                            format("%.2f:1", ink->ratio, 0) + " (" + ink->text.name().toStdString() + " on " +
                                ink->background.name().toStdString() + ")"});
      }
    }

    // It lies inside its parent: what runs past the parent's edge is cut off. The view of a
    // scroll area shows a part of what it holds on purpose.
    if (QWidget* parent = widget->parentWidget(); parent && widget != top && !widget->isWindow()) {
      const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
      const bool scrolled = area && area->viewport() == parent;
      if (!scrolled && !qobject_cast<QSplitterHandle*>(widget) &&
          (widget->geometry().right() > parent->width() + 1 || widget->geometry().bottom() > parent->height() + 1 ||
           widget->x() < -2 || widget->y() < -2)) {
        problems.push_back({screen, Check::outside, name,
                            rectText(widget->geometry()) + " in " + widgetName(parent) + " of " +
                                std::to_string(parent->width()) + "x" + std::to_string(parent->height())});
      }
    }

    // No two shown children cover each other. A child laid over a parent's layout (a toast, a
    // floating panel) is on top on purpose, and a splitter's handles lie over its panes' edges.
    std::vector<QWidget*> children;
    for (QObject* child : widget->children()) {
      auto* sibling = qobject_cast<QWidget*>(child);
      if (!sibling || sibling->isWindow() || !shown(sibling, top) || qobject_cast<QSplitterHandle*>(sibling)) continue;
      if (widget->layout() && !inLayout(widget->layout(), sibling)) continue;
      children.push_back(sibling);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      for (std::size_t j = i + 1; j < children.size(); ++j) {
        const QRect both = children[i]->geometry().intersected(children[j]->geometry());
        if (both.width() < 2 || both.height() < 2) continue;
        problems.push_back({screen, Check::overlap, widgetName(children[i]),
                            "covers " + widgetName(children[j]) + " by " + rectText(both) + " (in " + name + ")"});
      }
    }
  }
  return problems;
}

std::vector<Problem> unexpected(const std::vector<Problem>& problems, const std::vector<Known>& known,
                                std::vector<int>* used) {
  if (used) used->assign(known.size(), 0);
  std::vector<Problem> left;
  for (const auto& problem : problems) {
    const std::string base = problem.screen.substr(0, problem.screen.find('/'));
    bool matched = false;
    for (std::size_t i = 0; i < known.size(); ++i) {
      const auto& entry = known[i];
      if (entry.check != problem.check) continue;
      if (std::string_view(entry.screen) != "*" && base != entry.screen) continue;
      if (problem.widget.find(entry.widget) == std::string::npos &&
          (problem.check != Check::overlap || problem.detail.find(entry.widget) == std::string::npos))
        continue;
      matched = true;
      if (used) ++(*used)[i];
    }
    if (!matched) left.push_back(problem);
  }
  return left;
}

std::vector<Problem> checkShown(const std::string& screen) {
  std::vector<Problem> problems;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || (top->windowType() & Qt::ToolTip) == Qt::ToolTip) continue;
    auto found = check(top, screen);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  return problems;
}

std::vector<std::pair<double, double>> shownSpans(const QString& text, const QFont& font, const QStringList& pieces) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LayoutDirectionAuto);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(1e6);
  layout.endLayout();
  std::vector<std::pair<double, double>> spans;
  qsizetype from = 0;
  for (const QString& piece : pieces) {
    const qsizetype at = text.indexOf(piece, from);
    if (at < 0 || !line.isValid()) {
      spans.emplace_back();
      continue;
    }
    double left = 1e9;
    double right = -1e9;
    for (qsizetype i = at; i < at + piece.size(); ++i) {
      for (const auto edge : {QTextLine::Leading, QTextLine::Trailing}) {
        int position = static_cast<int>(i);
        const double x = line.cursorToX(&position, edge);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    spans.emplace_back(left, right);
    from = at + piece.size();
  }
  return spans;
}

std::optional<std::string> outOfOrder(const QString& text, const QFont& font, const QStringList& pieces) {
  const auto spans = shownSpans(text, font, pieces);
  std::string drawn;
  bool ordered = true;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    drawn += " [" + pieces[static_cast<qsizetype>(i)].toStdString() + " " + std::to_string(std::lround(spans[i].first)) +
             "-" + std::to_string(std::lround(spans[i].second)) + "]";
    if (spans[i].second <= spans[i].first) ordered = false;
    if (i > 0 && spans[i].first < spans[i - 1].second - 0.5) ordered = false;
  }
  if (ordered) return std::nullopt;
  return "drawn out of order:" + drawn;
}

void showAppearance(bool dark) {
  const shell::Appearance appearance{dark, false};
  shell::Theme::setAppearance(appearance, false);
  QApplication::setPalette(shell::Theme::palette(appearance));
}

}  // namespace velmorant::window::screen
