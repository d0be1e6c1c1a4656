#include "velmorant/shell/sidebar/search_bar.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include <velmorant/models/app_number.hpp>
#include <velmorant/models/search_chip_text.hpp>

#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {
namespace {

constexpr const char* kStartProperty = "chipStart";

// "1 thread", else the count grouped the en_US way and " threads" (the list's count text).
std::string threadCountText(int count) {
  return count == 1 ? "1 thread" : models::AppNumber::text(count) + " threads";
}

}  // namespace

SearchBar::SearchBar(QWidget* parent, Clock clock)
    : QWidget(parent),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
  label_ = new ThemedLabel(QStringLiteral("Search"), Theme::textPrimary(), this);
  label_->setFont(Theme::font(12.5, QFont::Bold));
  chips_ = new QWidget(this);
  chipRow_ = new QHBoxLayout(chips_);
  chipRow_->setContentsMargins(0, 0, 0, 0);
  chipRow_->setSpacing(6);
  detail_ = new ThemedLabel({}, Theme::textSecondary(), this, true);
  detail_->setFont(Theme::font(12.5));
  detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  serverButton_ = new QToolButton(this);
  serverButton_->setText(QStringLiteral("Search the server"));
  serverButton_->setAccessibleName(QStringLiteral("Search the server"));
  serverButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  serverButton_->setAutoRaise(true);
  serverButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(serverButton_, &QToolButton::clicked, this, [this] {
    if (onSearchServer) onSearchServer();
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 0, 18, 0);
  row->setSpacing(10);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(chips_, 0, Qt::AlignVCenter);
  row->addWidget(detail_, 1, Qt::AlignVCenter);
  row->addSpacing(2);  // 10 + 2: the line ends at least 12 before the button
  row->addWidget(serverButton_, 0, Qt::AlignVCenter);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
  show(std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void SearchBar::show(const std::optional<bindings::SearchReading>& reading, int count,
                     const std::optional<std::string>& failure, const std::optional<std::string>& serverNote,
                     const std::optional<std::string>& serverKey, const std::optional<std::string>& modelNote) {
  render::requireMainThread("SearchBar::show");
  QString tip = QStringLiteral("Search the server for mail this computer doesn’t have");
  if (serverKey) tip += " (" + QString::fromStdString(*serverKey) + ")";
  serverButton_->setToolTip(tip);

  static const std::vector<bindings::SearchChip> noChips;
  static const std::vector<bindings::PeopleNote> noPeople;
  const auto& chips = reading ? reading->chips : noChips;
  const auto& people = reading ? reading->people : noPeople;
  if (!(chips == built_ && people == builtPeople_) || chipBuilds_ == 0) rebuildChips(chips, people);

  std::vector<std::string> parts;
  if (failure) {
    parts.push_back("Couldn’t search: " + *failure);
    parts.push_back("the list is from an earlier search");
  } else {
    parts.push_back(threadCountText(count));
    if (reading) {
      if (reading->relaxed) parts.push_back("no mail has every word, so mail with any is shown");
      if (reading->total > reading->relatedStart) {
        parts.push_back(std::to_string(reading->total - reading->relatedStart) + " related by meaning");
      }
    }
  }
  if (modelNote) parts.push_back(*modelNote);
  if (serverNote) parts.push_back(*serverNote);

  QStringList shown;
  for (const auto& part : parts) shown << QString::fromStdString(part);
  detail_->setText(shown.join(QStringLiteral(" · ")));
  detail_->setToolTip(detail_->text());
  QStringList spoken{QStringLiteral("Search")};
  for (const auto& title : titles_) spoken << QString::fromStdString(title);
  spoken << shown;
  setAccessibleName(spoken.join(QStringLiteral(", ")));
}

void SearchBar::rebuildChips(const std::vector<bindings::SearchChip>& chips,
                             const std::vector<bindings::PeopleNote>& people) {
  ++chipBuilds_;
  built_ = chips;
  builtPeople_ = people;
  titles_.clear();
  const std::int64_t now = clock_();
  for (const auto& chip : chips) titles_.push_back(models::SearchChipText::title(chip.value, people, now));
  for (QToolButton* button : chipButtons()) delete button;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    auto* button = new QToolButton(chips_);
    const QString title = QString::fromStdString(titles_[i]);
    button->setText(title);
    button->setAccessibleName(title);
    button->setAccessibleDescription(QStringLiteral("Read as words"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setLayoutDirection(Qt::RightToLeft);  // the mark after the title
    button->setAutoRaise(false);
    button->setProperty(kStartProperty, QVariant::fromValue<quint32>(chips[i].start));
    const auto help = models::SearchChipText::peopleNote(chips[i].value, people);
    button->setToolTip(QString::fromStdString(help ? *help : "Click to search for these words instead"));
    connect(button, &QToolButton::clicked, this, [this, start = chips[i].start] {
      if (onDisable) onDisable(start);
    });
    chipRow_->addWidget(button);
  }
  chips_->setVisible(!chips.empty());
}

std::vector<QToolButton*> SearchBar::chipButtons() const {
  std::vector<QToolButton*> buttons;
  for (int i = 0; i < chipRow_->count(); ++i) {
    if (auto* button = qobject_cast<QToolButton*>(chipRow_->itemAt(i)->widget())) buttons.push_back(button);
  }
  return buttons;
}

QString SearchBar::detailText() const { return detail_->text(); }

void SearchBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), resolvedColour(Theme::surfaceList(), this));
  painter.fillRect(QRect(0, height() - 1, width(), 1), resolvedColour(Theme::separator(), this));
}

}  // namespace velmorant::shell::sidebar
