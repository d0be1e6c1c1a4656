#include "velmorant/window/sign_in_banner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <velmorant/shell/list/symbol_images.hpp>
#include <velmorant/shell/widgets/themed_label.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/text/bidi_isolate.hpp>

namespace velmorant::window {

namespace {
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

SignInBanner::SignInBanner(QWidget* parent) : QWidget(parent) {
  icon_ = new QLabel(this);
  icon_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // One line where the sentence fits; a longer one wraps and the banner grows with it, since the
  // sentence says what to do (a refusal's remedy was cut off at its tail in a narrow window).
  label_ = new shell::ThemedLabel({}, shell::Theme::warningText(), this);
  label_->setFont(shell::Theme::font(12.5));
  label_->setWordWrap(true);
  QSizePolicy wrapping(QSizePolicy::Ignored, QSizePolicy::Preferred);
  wrapping.setHeightForWidth(true);
  label_->setSizePolicy(wrapping);
  button_ = new QPushButton(QStringLiteral("Sign In Again"), this);
  button_->setFont(shell::Theme::font(12, QFont::Medium));
  connect(button_, &QPushButton::clicked, this, [this] {
    if (onSignIn) onSignIn();
  });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 6, 16, 7);
  layout->setSpacing(8);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(label_, 1);
  layout->addWidget(button_, 0, Qt::AlignVCenter);
  setAccessibleName(QStringLiteral("Sign-in banner"));
  // The icon is drawn in the text's colour: made again when the appearance changes.
  connect(&shell::Theme::notifier(), &shell::ThemeSignals::appearanceChanged, this, [this] {
    if (kind_) showIcon();
    update();
  });
  QWidget::hide();
}

bool SignInBanner::plain() const { return !kind_ || std::holds_alternative<SignedOut>(*kind_); }

void SignInBanner::showIcon() {
  icon_->setPixmap(shell::list::symbolImage(
      plain() ? QStringLiteral("person.crop.circle.badge.xmark") : QStringLiteral("exclamationmark.triangle"), 14,
      label_->colour()));
}

QString SignInBanner::text(const Kind& kind, const std::string& name) {
  // Isolated: a right-to-left name at the sentence's start made the whole sentence right to left.
  const QString who = QString::fromStdString(bidi_isolated(name));
  return std::visit(Overloaded{
                        [&](const Expired&) {
                          return who + QStringLiteral(" is signed out. Your mail is still here, and what you do now is "
                                                      "sent once you're back.");
                        },
                        [&](const SignedOut&) {
                          return QStringLiteral("You signed out of ") + who +
                                 QStringLiteral(". Your mail is still on this computer.");
                        },
                        [&](const AccessMissing& missing) {
                          return who + QStringLiteral(" isn't syncing. ") + QString::fromStdString(missing.reason);
                        },
                    },
                    kind);
}

void SignInBanner::show(const std::optional<Kind>& kind, const std::string& name) {
  kind_ = kind;
  if (!kind) {
    QWidget::hide();
    return;
  }
  label_->setColour(plain() ? shell::Theme::textSecondary() : shell::Theme::warningText());
  label_->setText(text(*kind, name));
  showIcon();
  setAccessibleDescription(label_->text());
  QWidget::show();
  update();
}

void SignInBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), (plain() ? shell::Theme::surfaceList() : shell::Theme::warningBackground()).resolve());
  painter.fillRect(QRect(0, height() - 1, width(), 1), shell::Theme::separator().resolve());
}

}  // namespace velmorant::window
