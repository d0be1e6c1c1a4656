#include "velmorant/shell/list/empty_state_view.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {
namespace {

using render::requireMainThread;

struct Shown {
  QString art;
  QString title;
  QString body;
};

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Shown shownFor(const EmptyStateView::Content& content) {
  return std::visit(
      Overloaded{
          [](const EmptyStateView::InboxZero& c) {
            QString body = QStringLiteral(
                "Everything is handled. New mail appears here the moment it syncs, and nothing you do waits on "
                "the network.");
            if (c.cleared > 0) {
              body += QStringLiteral("\n\n") + QString::number(c.cleared) +
                      QStringLiteral(" threads cleared in this session.");
            }
            return Shown{QStringLiteral("sun.horizon"), QStringLiteral("Inbox zero"), body};
          },
          [](const EmptyStateView::SplitClear& c) {
            QString body = QStringLiteral("Every split is clear.");
            if (c.next) {
              body = QStringLiteral("Nice. ") + *c.next + QStringLiteral(" has ") + QString::number(c.waiting) +
                     QStringLiteral(" thread") + (c.waiting == 1 ? QString() : QStringLiteral("s")) +
                     QStringLiteral(" waiting.");
            }
            return Shown{QStringLiteral("checkmark.circle"), c.split + QStringLiteral(" is clear"), body};
          },
          [](const EmptyStateView::FolderEmpty& c) {
            return Shown{QStringLiteral("tray"), c.name + QStringLiteral(" is empty"), QString()};
          },
          [](const EmptyStateView::NoAccount& c) {
            if (c.signIn) {
              return Shown{QStringLiteral("envelope"), QStringLiteral("Add your mail account"),
                           *c.signIn +
                               QStringLiteral(". Your mail is stored on this computer, and nothing you do waits on "
                                              "the network.\n\nIf your organization needs an administrator to "
                                              "approve Velmorant, Mailbox \u25B8 Need an Administrator's "
                                              "Approval\u2026 gives you a link to send them.")};
            }
            return Shown{QStringLiteral("lock"), QStringLiteral("No account"),
                         QStringLiteral("This build can't sign in (it has no secret store for signing in). Debug "
                                        "builds can show the demo mailbox: run with VELMORANT_DEMO_MAILBOX=1.")};
          },
          [](const EmptyStateView::SearchEmpty& c) {
            return Shown{QStringLiteral("magnifyingglass"),
                         QStringLiteral("No mail on this computer matches \u201C\u2068") + c.query +
                             QStringLiteral("\u2069\u201D"),
                         QStringLiteral("Velmorant keeps headers for all mail and bodies for 90 days. Older bodies "
                                        "live on the server.")};
          },
          [](const EmptyStateView::SearchFailed& c) {
            return Shown{QStringLiteral("exclamationmark.magnifyingglass"), QStringLiteral("Search didn\u2019t work"),
                         c.reason + QStringLiteral(". Change the text to try again.")};
          },
          [](const EmptyStateView::MailboxFailed& c) {
            return Shown{QStringLiteral("exclamationmark.triangle"), QStringLiteral("Mail could not be opened"),
                         c.reason};
          },
          [](const EmptyStateView::Unreachable& c) {
            QString body = c.reason;
            if (!body.endsWith(QLatin1Char('.'))) body += QLatin1Char('.');
            if (!c.keepsTrying) body += QStringLiteral(" Velmorant tries again when you click Try Again.");
            return Shown{QStringLiteral("exclamationmark.triangle"), QStringLiteral("This mailbox can't be reached"),
                         body};
          },
          [](const EmptyStateView::FirstSync&) {
            return Shown{QStringLiteral("arrow.down.circle"), QStringLiteral("Bringing in your mail"),
                         QStringLiteral("Your folders and newest mail are on their way. Older mail follows in the "
                                        "background.")};
          },
      },
      content);
}

}  // namespace

EmptyStateView::EmptyStateView(QWidget* parent) : QWidget(parent) {
  requireMainThread("EmptyStateView::EmptyStateView");
  // Holds the list's keyboard while the list has no rows.
  setFocusPolicy(Qt::StrongFocus);
  art_ = new QLabel(this);
  art_->setAlignment(Qt::AlignCenter);
  title_ = new ThemedLabel(QString(), Theme::textPrimary(), this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  title_->setMaximumWidth(460);
  body_ = new ThemedLabel(QString(), Theme::textSecondary(), this);
  body_->setAlignment(Qt::AlignCenter);
  body_->setWordWrap(true);
  body_->setMaximumWidth(460);
  action_ = new QPushButton(this);
  action_->hide();
  connect(action_, &QPushButton::clicked, this, [this] {
    if (onAction) onAction();
  });
  addAccount_ = new QPushButton(QStringLiteral("Add Account\u2026"), this);
  addAccount_->hide();
  connect(addAccount_, &QPushButton::clicked, this, [this] {
    if (onAddAccount) onAddAccount();
  });

  retry_ = new QPushButton(QStringLiteral("Try Again"), this);
  retry_->hide();
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (onRetry) onRetry();
  });

  auto* stack = new QVBoxLayout;
  stack->setSpacing(12);
  for (QWidget* item : {static_cast<QWidget*>(art_), static_cast<QWidget*>(title_), static_cast<QWidget*>(body_),
                        static_cast<QWidget*>(action_), static_cast<QWidget*>(addAccount_),
                        static_cast<QWidget*>(retry_)}) {
    stack->addWidget(item, 0, Qt::AlignHCenter);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 40);  // the stack's centre sits 20 above the view's
  outer->addStretch(1);
  outer->addLayout(stack);
  outer->addStretch(1);
}

void EmptyStateView::show(const Content& content) {
  requireMainThread("EmptyStateView::show");
  action_->hide();
  addAccount_->hide();
  retry_->hide();
  const bool split = std::holds_alternative<SplitClear>(content);
  title_->setFont(split ? Theme::font(19, QFont::Bold) : Theme::font(22, QFont::DemiBold));
  body_->setFont(Theme::font(split ? 13.5 : 14));
  const Shown shown = shownFor(content);
  artName_ = shown.art;
  art_->setPixmap(symbolImage(shown.art, split ? 30 : 40, Theme::accentColour(),
                              split ? SymbolWeight::regular : SymbolWeight::light));
  title_->setText(shown.title);
  body_->setText(shown.body);
  body_->setVisible(!shown.body.isEmpty());
  if (const auto* account = std::get_if<NoAccount>(&content); account != nullptr && account->signIn) {
    addAccount_->show();
  }
  if (std::holds_alternative<Unreachable>(content)) retry_->setVisible(static_cast<bool>(onRetry));
  if (std::holds_alternative<SearchEmpty>(content)) {
    action_->setText(actionTitle.value_or(QStringLiteral("Search the server")));
    action_->setVisible(static_cast<bool>(onAction));
  }
  setAccessibleName(shown.title + QStringLiteral(". ") + shown.body);
}

void EmptyStateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::surfaceList().resolve());
}

}  // namespace velmorant::shell::list
