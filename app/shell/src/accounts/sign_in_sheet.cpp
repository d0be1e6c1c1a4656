#include "velmorant/shell/accounts/sign_in_sheet.hpp"

#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/links/readme_link.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

namespace {

ThemedLabel* label(double size, QFont::Weight weight, const ThemeColour& colour, QWidget* parent) {
  auto* out = new ThemedLabel({}, colour, parent);
  out->setFont(Theme::font(size, weight));
  out->setWordWrap(true);
  out->setFixedWidth(392);
  return out;
}

// Runs a button's callback; the callback may end the sheet.
void call(const std::function<void()>& callback) {
  if (callback) callback();
}

}  // namespace

SignInSheet::SignInSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Sign In"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(440);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 20, 24, 20);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  stack->setSizeConstraint(QLayout::SetFixedSize);

  title_ = label(15, QFont::Bold, Theme::textPrimary(), this);
  title_->setAccessibleName(QStringLiteral("Sign-in state"));
  stack->addWidget(title_);
  text_ = label(13, QFont::Normal, Theme::textSecondary(), this);
  text_->setTextFormat(Qt::RichText);  // escaped by withReadmeLinks; its links open the README
  text_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  text_->setOpenExternalLinks(false);
  connect(text_, &QLabel::linkActivated, this, [](const QString& link) { openReadmeLink(QUrl(link)); });
  stack->addWidget(text_);
  hint_ = label(11, QFont::Normal, Theme::textSecondary(), this);
  hint_->setTextFormat(Qt::PlainText);
  stack->addWidget(hint_);
  stack->addSpacing(16 - stack->spacing());

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  openAgain_ = new QPushButton(QStringLiteral("Open Page Again"), this);
  openAgain_->setAutoDefault(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAutoDefault(false);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setAutoDefault(false);
  tryAgain_ = new QPushButton(QStringLiteral("Try Again"), this);
  tryAgain_->setDefault(true);  // Return, once it shows
  openFolder_ = new QPushButton(QStringLiteral("Open Folder"), this);
  openFolder_->setAutoDefault(false);
  openFolder_->hide();
  buttons->addWidget(openAgain_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(close_);
  buttons->addWidget(openFolder_);
  buttons->addWidget(tryAgain_);
  stack->addLayout(buttons);

  connect(openAgain_, &QPushButton::clicked, this, [this] { call(onOpenAgain); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // The wait ends on the sign-in's own thread; the owner closes the sheet when it has.
    cancel_->setEnabled(false);
    openAgain_->setEnabled(false);
    call(onCancel);
  });
  connect(close_, &QPushButton::clicked, this, [this] { call(onClose); });
  connect(tryAgain_, &QPushButton::clicked, this, [this] { call(onTryAgain); });
  connect(openFolder_, &QPushButton::clicked, this, [this] { call(onOpenFolder); });
  showWaiting(bindings::ProviderKind::gmail, {}, {});
}

QString wrongClientPageText(bindings::ProviderKind kind, const QString& provider) {
  // Where a client id the provider does not know comes from: a Microsoft app registered in a
  // directory other than the one signed in through; a Google client deleted, or one of another
  // project.
  const QString where = kind == bindings::ProviderKind::graph
                            ? QStringLiteral("its app registered in another directory")
                            : QStringLiteral("its client deleted in the Google Cloud console");
  return QStringLiteral("If the page shows an error instead of asking you to sign in, ") + provider +
         QStringLiteral(" doesn't know the client id Velmorant has for it: it may be mistyped, or ") + where +
         QStringLiteral(". Choose Cancel, correct the client id (\u201cWhere the client ids go\u201d in Velmorant's "
                        "README), restart Velmorant and add the account again.");
}

void SignInSheet::showWaiting(bindings::ProviderKind kind, const QString& provider, const QString& page) {
  page_ = Page::waiting;
  const QString name = provider.isEmpty() ? QStringLiteral("the provider") : provider;
  title_->setText(QStringLiteral("Finish signing in to ") + name + QStringLiteral(" in your browser"));
  const QString where = page.isEmpty() ? QString() : QStringLiteral(" (") + page + QStringLiteral(")");
  // A client id the provider does not know is refused on the provider's own page, which never
  // comes back here: the sheet says what such a page means while it waits.
  text_->setText(withReadmeLinks(QStringLiteral("Velmorant opened ") + name + QStringLiteral("'s sign-in page") + where +
                                     QStringLiteral(" in your browser. Sign in there and allow access; Velmorant "
                                                    "goes on by itself once you're done."),
                                 readme_) +
                 QStringLiteral("<br><br>") + withReadmeLinks(wrongClientPageText(kind, name), readme_));
  hint_->setText(QStringLiteral("Closed the tab, or no page came up? Open it again."));
  hint_->setTextInteractionFlags(Qt::NoTextInteraction);
  hint_->show();
  openAgain_->show();
  openAgain_->setEnabled(true);
  cancel_->show();
  cancel_->setEnabled(true);
  close_->hide();
  tryAgain_->hide();
  openFolder_->hide();
  setAccessibleName(title_->text());
}

void SignInSheet::showFailure(const QString& title, const QString& text, const std::optional<QString>& settingsFile) {
  page_ = Page::failed;
  title_->setText(title);
  text_->setText(withReadmeLinks(text, readme_));
  hint_->setText(settingsFile.value_or(QString()));
  hint_->setTextInteractionFlags(settingsFile ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
  hint_->setVisible(settingsFile.has_value());
  openAgain_->hide();
  cancel_->hide();
  close_->show();
  // Return takes the one way forward the sheet offers.
  QPushButton* next = settingsFile ? openFolder_ : tryAgain_;
  QPushButton* other = settingsFile ? tryAgain_ : openFolder_;
  other->hide();
  other->setDefault(false);
  next->show();
  next->setDefault(true);
  next->setFocus();
  setAccessibleName(title);
}

void SignInSheet::reject() {
  if (page_ == Page::waiting) {
    if (cancel_->isEnabled()) cancel_->click();
    return;
  }
  close_->click();
}

}  // namespace velmorant::shell
