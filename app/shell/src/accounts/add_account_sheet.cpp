#include "velmorant/shell/accounts/add_account_sheet.hpp"

#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "velmorant/shell/widgets/colour_swatch.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/widgets/themed_radio_button.hpp"
#include "velmorant/shell/links/readme_link.hpp"
#include "velmorant/shell/links/site_link.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

namespace {

// A text of the sheet, in a colour that follows the appearance while the sheet is open.
QLabel* label(const QString& text, double size, QFont::Weight weight, const ThemeColour& colour, QWidget* parent,
              int wrapWidth = 0) {
  auto* out = new ThemedLabel(text, colour, parent);
  out->setFont(Theme::font(size, weight));
  if (wrapWidth > 0) {
    out->setWordWrap(true);
    out->setFixedWidth(wrapWidth);
  }
  return out;
}

const std::vector<bindings::AccountColour>& accentPalette() {
  static const std::vector<bindings::AccountColour> colours{bindings::AccountColour::teal, bindings::AccountColour::blue,
                                                            bindings::AccountColour::plum, bindings::AccountColour::green,
                                                            bindings::AccountColour::graphite};
  return colours;
}

}  // namespace

AddAccountSheet::AddAccountSheet(std::vector<bindings::SignInProvider> providers, bool first,
                                 bindings::AccountColour colour, QWidget* parent)
    : QDialog(parent), providers_(std::move(providers)), first_(first),
      provider_(providers_.empty() ? bindings::ProviderKind::graph : providers_.front().kind), colour_(colour) {
  setWindowTitle(QStringLiteral("Add Account"));
  setWindowModality(Qt::WindowModal);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 20, 24, 20);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFixedWidth(440);

  stack->addWidget(label(first_ ? QStringLiteral("Add your mail account") : QStringLiteral("Add another account"), 15,
                         QFont::Bold, Theme::textPrimary(), this));
  stack->addWidget(label(first_ ? QStringLiteral("Velmorant keeps your mail on this computer and talks to your mail "
                                                 "provider directly. You sign in on the provider's own page, so your "
                                                 "password never passes through Velmorant.")
                                : QStringLiteral("It gets its own inbox, contacts and rules. Nothing is shared with "
                                                 "your other accounts."),
                         13, QFont::Normal, Theme::textSecondary(), this, 380));
  stack->addSpacing(18 - stack->spacing());
  stack->addWidget(label(QStringLiteral("Mail provider"), 13, QFont::Medium, Theme::textPrimary(), this));

  auto* providerStack = new QVBoxLayout;
  providerStack->setSpacing(6);
  auto* providerGroup = new QButtonGroup(this);
  for (const auto& entry : providers_) {
    auto* button = new ThemedRadioButton(QString::fromStdString(entry.displayName), this);
    button->setChecked(entry.kind == provider_);
    providerGroup->addButton(button);
    providerButtons_.push_back(button);
    // As wide as its label: a radio button answers clicks on its circle and label only, so a
    // full-width button would ignore clicks on the empty end of its row.
    providerStack->addWidget(button, 0, Qt::AlignLeft);
  }
  connect(providerGroup, &QButtonGroup::buttonClicked, this, &AddAccountSheet::pickProvider);
  stack->addLayout(providerStack);
  notSetUpNote_ = label({}, 11, QFont::Normal, Theme::textPrimary(), this, 380);
  notSetUpNote_->setTextFormat(Qt::PlainText);
  notSetUpNote_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  notSetUpNote_->setOpenExternalLinks(false);
  connect(notSetUpNote_, &QLabel::linkActivated, this, [](const QString& link) { openReadmeLink(QUrl(link)); });
  notSetUpNote_->setAccessibleName(QStringLiteral("Sign-in not set up"));
  notSetUpNote_->hide();
  stack->addWidget(notSetUpNote_);
  problemsNote_ = label({}, 11, QFont::Normal, Theme::textSecondary(), this, 380);
  problemsNote_->setTextFormat(Qt::PlainText);  // file names are shown as they are
  problemsNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problemsNote_->setAccessibleName(QStringLiteral("Sign-in settings not used"));
  problemsNote_->hide();
  stack->addWidget(problemsNote_);
  stack->addSpacing(16 - stack->spacing());

  stack->addWidget(label(QStringLiteral("Colour"), 13, QFont::Medium, Theme::textPrimary(), this));
  auto* colourRow = new QHBoxLayout;
  colourRow->setSpacing(0);
  colours_ = new QButtonGroup(this);
  colours_->setExclusive(true);
  const auto& choices = accentPalette();
  const auto selected = std::ranges::find(choices, colour_);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    auto* segment = new ColourSwatch(choices[i], this);
    colours_->addButton(segment, static_cast<int>(i));
    colourRow->addWidget(segment);
  }
  colourRow->addStretch(1);
  const int position = selected == choices.end() ? 0 : static_cast<int>(selected - choices.begin());
  colours_->button(position)->setChecked(true);
  connect(colours_, &QButtonGroup::idClicked, this, [this] { pickColour(); });
  auto* colourControl = new QWidget(this);
  colourControl->setLayout(colourRow);
  colourControl->setAccessibleName(QStringLiteral("Account colour"));
  stack->addWidget(colourControl);

  stack->addWidget(label(QStringLiteral("It marks this account across Velmorant: the accent while the account is on "
                                        "screen."),
                         11, QFont::Normal, Theme::textSecondary(), this, 380));
  stack->addSpacing(20 - stack->spacing());

  auto* dataStack = new QVBoxLayout;
  dataStack->setSpacing(4);
  dataUse_ = label({}, 11, QFont::Normal, Theme::textSecondary(), this, 380);
  dataUse_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
  dataStack->addWidget(dataUse_);
  dataStack->addWidget(SiteLink::privacyButton(this), 0, Qt::AlignLeft);
  stack->addLayout(dataStack);
  stack->addSpacing(16 - stack->spacing());

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setAutoDefault(false);
  continueButton_ = new QPushButton(this);
  continueButton_->setDefault(true);  // Return
  connect(cancelButton_, &QPushButton::clicked, this, &AddAccountSheet::cancel);
  connect(continueButton_, &QPushButton::clicked, this, &AddAccountSheet::done);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(continueButton_);
  stack->addLayout(buttons);

  providerChanged();
}

void AddAccountSheet::setSignInNotes(std::map<bindings::ProviderKind, std::string> notSetUp,
                                     const std::vector<std::string>& problems,
                                     std::optional<std::filesystem::path> readme) {
  notSetUp_ = std::move(notSetUp);
  readme_ = std::move(readme);
  // Rich text only for the links; the note is escaped on the way.
  notSetUpNote_->setTextFormat(readme_ ? Qt::RichText : Qt::PlainText);
  QStringList lines;
  for (const auto& problem : problems) lines << QString::fromStdString(problem);
  if (!lines.isEmpty()) {
    problemsNote_->setText(QStringLiteral("Some sign-in settings could not be used, and Velmorant goes on without "
                                          "them:\n") +
                           lines.join(QLatin1Char('\n')));
  }
  problemsNote_->setVisible(!lines.isEmpty());
  providerChanged();
}

void AddAccountSheet::pickProvider(QAbstractButton* sender) {
  const auto it = std::ranges::find(providerButtons_, sender);
  if (it == providerButtons_.end()) return;
  const auto position = static_cast<std::size_t>(it - providerButtons_.begin());
  provider_ = providers_[position].kind;
  for (auto* button : providerButtons_) button->setChecked(button == sender);
  providerChanged();
}

void AddAccountSheet::pickColour() {
  const int position = colours_->checkedId();
  const auto& choices = accentPalette();
  colour_ = (position < 0 || static_cast<std::size_t>(position) >= choices.size()) ? bindings::AccountColour::teal
                                                                                   : choices[position];
}

void AddAccountSheet::providerChanged() {
  const auto entry = std::ranges::find(providers_, provider_, &bindings::SignInProvider::kind);
  const bool found = entry != providers_.end();
  continueButton_->setText(QStringLiteral("Continue to ") +
                           (found ? QString::fromStdString(entry->displayName) : QStringLiteral("the provider")));
  dataUse_->setText(found ? QString::fromStdString(entry->dataUse) : QString());
  const auto missing = notSetUp_.find(provider_);
  const bool blocked = missing != notSetUp_.end();
  const QString note = blocked ? QString::fromStdString(missing->second) : QString();
  notSetUpNote_->setText(readme_ ? withReadmeLinks(note, readme_) : note);
  notSetUpNote_->setVisible(blocked);
  continueButton_->setEnabled(!blocked);
  // The note comes and goes with the provider chosen: the open sheet grows or shrinks to hold it.
  if (isVisible()) {
    layout()->activate();
    adjustSize();
  }
}

void AddAccountSheet::cancel() { end(std::nullopt); }

void AddAccountSheet::done() {
  // A provider without sign-in opens nothing: its note says why.
  if (notSetUp_.contains(provider_)) return;
  end(Choice{provider_, colour_});
}

void AddAccountSheet::reject() { cancel(); }

void AddAccountSheet::end(std::optional<Choice> choice) {
  const bool wasOpen = isVisible();
  auto callback = std::move(onDone);
  onDone = nullptr;  // at most once
  if (wasOpen) choice ? QDialog::accept() : QDialog::reject();
  if (callback) callback(choice);
}

}  // namespace velmorant::shell
