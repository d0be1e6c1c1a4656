#include "velmorant/window/about_dialog.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <velmorant/shell/links/link_route.hpp>
#include <velmorant/shell/links/site_link.hpp>

#include "velmorant/window/app_icon.hpp"

namespace velmorant::window {

namespace {
QPointer<AboutDialog>& current() {
  static QPointer<AboutDialog> dialog;
  return dialog;
}
}  // namespace

QString buildVersion() { return QStringLiteral(VELMORANT_VERSION); }

AboutDialog::AboutDialog(const shell::CommandRegistry& registry, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Velmorant"));
  setAccessibleName(QStringLiteral("About Velmorant"));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 24, 32, 20);
  layout->setSpacing(8);

  auto* icon = new QLabel(this);
  icon->setPixmap(applicationIcon().pixmap(64, 64));
  icon->setAlignment(Qt::AlignCenter);
  icon->setAccessibleName(QStringLiteral("Velmorant icon"));
  auto* name = new QLabel(QStringLiteral("Velmorant"), this);
  QFont nameFont = name->font();
  nameFont.setBold(true);
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
  name->setFont(nameFont);
  name->setAlignment(Qt::AlignCenter);
  name->setAccessibleName(QStringLiteral("Velmorant"));
  version_ = new QLabel(QStringLiteral("Version ") + buildVersion(), this);
  version_->setAlignment(Qt::AlignCenter);
  version_->setAccessibleName(version_->text());
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* line = new QLabel(QStringLiteral("Keyboard-first e-mail, with its intelligence on this computer."), this);
  line->setAlignment(Qt::AlignCenter);
  line->setWordWrap(true);
  line->setAccessibleName(line->text());
  credits_ = new QLabel(shell::SiteLink::credits(registry.byId()), this);
  credits_->setTextFormat(Qt::RichText);
  credits_->setAlignment(Qt::AlignCenter);
  credits_->setAccessibleName(QStringLiteral("Links"));
  credits_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  credits_->setOpenExternalLinks(false);
  // Only web addresses open, in the browser.
  connect(credits_, &QLabel::linkActivated, this, [](const QString& link) {
    const QUrl url(link);
    if (shell::linkRoute(url) == shell::LinkRoute::browser) shell::SiteLink::browser()(url);
  });
  credits_->setVisible(!credits_->text().isEmpty());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  layout->addWidget(icon);
  layout->addWidget(name);
  layout->addWidget(version_);
  layout->addWidget(line);
  layout->addWidget(credits_);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(360, 0)));
}

AboutDialog* AboutDialog::show(const shell::CommandRegistry& registry) {
  auto& dialog = current();
  if (!dialog) {
    dialog = new AboutDialog(registry);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog->QDialog::show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

AboutDialog* AboutDialog::shown() { return current(); }

}  // namespace velmorant::window
