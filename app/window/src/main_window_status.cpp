// The window title (what the list shows and how much of it), the status bar's sync line with its
// details and dot, and the sign-in banner that follows the status.

#include <velmorant/models/app_number.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/models/sync_status_text.hpp>
#include <velmorant/platform/sync_lifecycle.hpp>
#include <velmorant/shell/list/empty_state_view.hpp>
#include <velmorant/shell/list/folder_bar.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/sidebar/account_header_view.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/text/failure_reason.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/text/bidi_isolate.hpp>

#include "velmorant/window/main_window_controller.hpp"
#include "velmorant/window/sign_in_banner.hpp"

namespace velmorant::window {

using bindings::CommandId;
using bindings::SyncState;

namespace {

using shell::list::threadCountText;

QString splitName(const shell::sidebar::InboxSplit& split) { return QString::fromStdString(split.title()); }

}  // namespace

QString MainWindowController::placeName() const {
  if (search_) return QStringLiteral("this search");
  if (const auto* split = source_.split())
    return split->isAll() ? QStringLiteral("Inbox") : QStringLiteral("Inbox · ") + splitName(*split);
  return source_.name();
}

std::pair<QString, QString> MainWindowController::titleText(const TitleInputs& inputs) {
  if (!inputs.source) return {QStringLiteral("Velmorant"), QString()};
  const QString subject = inputs.openSubject ? QString::fromStdString(*inputs.openSubject) : QString();
  const QString count = threadCountText(inputs.count);
  if (inputs.searching) return {QStringLiteral("Search"), inputs.openSubject ? subject : count};
  if (const auto* split = inputs.source->split()) {
    if (inputs.openSubject) return {QStringLiteral("Inbox"), subject};
    if (!split->isAll()) return {QStringLiteral("Inbox"), splitName(*split) + QStringLiteral(" · ") + count};
    if (inputs.inboxUnread < 1) return {QStringLiteral("Inbox"), count};
    return {QStringLiteral("Inbox"), count + QStringLiteral(" · ") + QString::fromStdString(models::AppNumber::text(inputs.inboxUnread)) + QStringLiteral(" unread")};
  }
  return {inputs.source->name(), inputs.openSubject ? subject : count};
}

void MainWindowController::refreshTitle() {
  const QString place = placeName();
  if (place != placeName_) {
    placeName_ = place;
    list_->setPlaceName(place);
    list_->updateSelectionBar();
  }
  TitleInputs inputs;
  const auto& model = list_->model();
  if (model) inputs.source = source_;
  inputs.count = model ? model->count() : 0;
  for (const auto& container : containers_)
    if (container.role == bindings::ContainerRole::inbox) {
      inputs.inboxUnread = container.unreadThreads;
      break;
    }
  if (isThreadOpen_) inputs.openSubject = openSubject_;
  inputs.searching = search_ != nullptr;
  const std::optional<std::string> badge = dockBadge_ ? dockBadge_->shown() : std::nullopt;
  if (shownTitle_ && *shownTitle_ == inputs && windowTitle() == shell::badgedTitle(badge, titleText_)) return;
  shownTitle_ = inputs;
  const auto [title, subtitle] = titleText(inputs);
  titleText_ = subtitle.isEmpty() ? title : title + QStringLiteral(" — ") + subtitle;
  setWindowTitle(shell::badgedTitle(badge, titleText_));
}

std::optional<std::string> MainWindowController::statusAccountName() const {
  if (!syncStatus_ || syncStatus_->accounts.size() <= 1 || !syncStatus_->account) return std::nullopt;
  for (const auto& entry : sidebar_->header()->entries())
    if (entry.id == *syncStatus_->account) return bidi_isolated(entry.name);
  return std::nullopt;
}

const bindings::SyncState* MainWindowController::shownAccountState() const {
  if (!syncStatus_ || !account_) return nullptr;
  for (const auto& own : syncStatus_->accounts)
    if (own.account == *account_) return &own.state;
  if (!syncStatus_->account || *syncStatus_->account == *account_) return &syncStatus_->state;
  return nullptr;
}

void MainWindowController::showWaitingContent() {
  const auto* state = shownAccountState();
  const auto* unavailable = state ? std::get_if<SyncState::Unavailable>(&state->value) : nullptr;
  if (unavailable) {
    list_->setEmptyContent(
        shell::list::EmptyStateView::Unreachable{QString::fromStdString(unavailable->reason), unavailable->keepsTrying});
  } else {
    list_->setEmptyContent(shell::list::EmptyStateView::FirstSync{});
  }
}

void MainWindowController::updateStatusBar() {
  struct Line {
    std::string text;
    std::optional<std::string> detail;
    shell::ThemeColour colour;
    // The line only says that all is well (synced, syncing, catching up): it gives way to what the
    // user must act on, where a failure's own words do not.
    bool calm = false;
  };
  const auto allWell = [](const SyncState& state) {
    return std::holds_alternative<SyncState::Idle>(state.value) || std::holds_alternative<SyncState::Syncing>(state.value) ||
           std::holds_alternative<SyncState::CatchingUp>(state.value);
  };
  std::optional<std::string> wholeLine;  // the whole text, when the line shows a shorter one
  const std::int64_t now = core_ ? core_->nowMs() : 0;
  const auto refreshKey = registry_->key(CommandId::refresh);
  const std::optional<std::string> retry = refreshKey ? std::optional<std::string>(*refreshKey + " to try again") : std::nullopt;
  const bool signInPossible = core_ && core_->platformStatus().tokenProvider;
  const auto accountName = statusAccountName();
  const auto accent = shell::Theme::accentColour();
  const std::string signInAgain = "Click to sign in again";

  auto line = [&]() -> Line {
    if (!core_) return {std::string(shell::kMailNotOpened), std::nullopt, shell::Theme::error()};
    // Nothing syncs into a store that could not be opened: the bar says what the list says, where
    // it would otherwise wait for a sync that never starts ("Starting sync…").
    if (mailboxFailed_) return {"Mail could not be opened", std::nullopt, shell::Theme::error()};
    if (syncLifecycle_ && syncLifecycle_->startFailure())
      return {*syncLifecycle_->startFailure(), retry, shell::Theme::error()};
    if (!syncStatus_) {
      if (signInPossible) return {"Starting sync…", std::nullopt, shell::Theme::textTertiary()};
      return {"Sync isn't available in this build", "everything is local", shell::Theme::textTertiary()};
    }
    const auto& status = *syncStatus_;
    const std::string text = models::SyncStatusText::line(status, now);
    const auto& state = status.state.value;
    if (std::holds_alternative<SyncState::Syncing>(state)) return {text, std::nullopt, accent, true};
    if (std::holds_alternative<SyncState::CatchingUp>(state)) {
      if (!account_ || status.account == account_ || status.accounts.empty())
        return {text, std::nullopt, shell::Theme::ok(), true};
      auto own = std::find_if(status.accounts.begin(), status.accounts.end(),
                              [&](const auto& a) { return a.account == *account_; });
      if (own == status.accounts.end()) return {text, std::nullopt, shell::Theme::ok(), true};
      const std::string ownLine = models::SyncStatusText::line(*own, now);
      if (!std::holds_alternative<SyncState::Idle>(own->state.value))
        return {ownLine, std::nullopt, shell::Theme::ok(), allWell(own->state)};
      std::string detail = models::SyncStatusText::catchUpText(std::get<SyncState::CatchingUp>(state).step);
      if (accountName) detail = *accountName + " is " + detail;
      return {ownLine, detail, shell::Theme::ok(), true};
    }
    if (std::holds_alternative<SyncState::Throttled>(state)) return {text, std::nullopt, shell::Theme::snooze()};
    if (const auto* auth = std::get_if<SyncState::AuthRequired>(&state)) {
      if (auth->reason && accountName) return {*accountName + ": " + *auth->reason, signInAgain, shell::Theme::flag()};
      if (!auth->reason && accountName)
        return {*accountName + " is signed out and isn't receiving mail", signInAgain, shell::Theme::flag()};
      return {text, signInAgain, shell::Theme::flag()};
    }
    if (std::holds_alternative<SyncState::AdminConsentPending>(state)) {
      const std::string detail = "Mailbox ▸ Need an Administrator's Approval…";
      if (accountName)
        return {*accountName + " is waiting for your IT admin to approve Velmorant", detail, shell::Theme::snooze()};
      return {text, detail, shell::Theme::snooze()};
    }
    if (std::holds_alternative<SyncState::Failed>(state)) return {text, retry, shell::Theme::error()};
    if (const auto* unavailable = std::get_if<SyncState::Unavailable>(&state)) {
      // The line says what happened in a few words, so that it and its retry fit the window: the
      // reason's first sentence when it is short (a refused sign-in: "Google refused Velmorant's
      // client secret"), else that the mailbox can't be reached. The reason is on the bar's
      // tooltip and in the list.
      const std::string& reason = unavailable->reason;
      const std::string waiting = text.starts_with(reason) ? text.substr(reason.size()) : std::string();
      const std::string prefix = accountName ? *accountName + ": " : std::string();
      const auto firstEnd = reason.find(". ");
      const std::string shortText =
          firstEnd != std::string::npos && firstEnd <= 80 ? reason.substr(0, firstEnd) : "This mailbox can't be reached";
      wholeLine = prefix + text;
      return {prefix + shortText + waiting, retry, shell::Theme::error()};
    }
    if (std::holds_alternative<SyncState::NotConfigured>(state))
      return {text, "everything is local", shell::Theme::textTertiary()};
    if (std::holds_alternative<SyncState::NoAccount>(state)) {
      // The core names its first provider; the user can only sign in to those set up here.
      if (signInOffered_ && setUpSignIns_.empty())
        return {"Sign-in isn't set up on this computer", "Click to see how to set it up", shell::Theme::textTertiary()};
      if (signInOffered_) {
        std::string names;
        for (std::size_t i = 0; i < setUpSignIns_.size(); ++i)
          names += (i == 0 ? "" : i + 1 == setUpSignIns_.size() ? " or " : ", ") + setUpSignIns_[i];
        return {"Sign in with " + names, "Click to add your account", shell::Theme::textTertiary()};
      }
      if (signInPossible) return {text, std::nullopt, shell::Theme::textTertiary()};
      return {"Sync isn't available in this build", "everything is local", shell::Theme::textTertiary()};
    }
    if (std::holds_alternative<SyncState::Idle>(state)) return {text, std::nullopt, shell::Theme::ok(), true};
    if (std::holds_alternative<SyncState::Offline>(state))
      return {text, "Everything you do still works", shell::Theme::snooze()};
    if (accountName) return {"You signed out of " + *accountName, signInAgain, shell::Theme::textTertiary()};
    return {text, signInAgain, shell::Theme::textTertiary()};
  }();

  // The count of threads is the one minor part: in a narrow bar it gives way (to "4 threads", then
  // it goes; the window's title says it too) before what the user can do about a failure and what
  // did not go out, which are never the part that is cut while the bar has room for them.
  std::vector<shell::StatusBarView::Detail> pieces;
  const bool retryFirst = line.detail && line.detail == retry;
  if (retryFirst) pieces.push_back({*line.detail});
  if (account_) {
    const auto& model = list_->model();
    const std::string count = threadCountText(model ? model->count() : 0).toStdString();
    pieces.push_back({count + " in this view", count, true});
  }
  if (syncStatus_) {
    for (auto& piece : models::SyncStatusText::outboxTrouble(syncStatus_->outboxFailed, syncStatus_->outboxUnconfirmed))
      pieces.push_back({std::move(piece)});
  }
  if (line.detail && !retryFirst) pieces.push_back({*line.detail});
  status_->setSyncState(line.text, std::move(pieces), line.colour, line.calm);
  const bool failedState = syncStatus_ && std::holds_alternative<SyncState::Failed>(syncStatus_->state.value);
  const bool startFailed = syncLifecycle_ && syncLifecycle_->startFailure();
  if (wholeLine) {
    status_->setToolTip(QString::fromStdString(*wholeLine));
  } else {
    // A failed sync's message is the engine's own ("store error: …", "transient failure: …"); the
    // core's error report has already put it in the log, and the tip says what to do.
    status_->setToolTip(!startFailed && failedState ? QString::fromUtf8(shell::kSyncFailedTip) : QString());
  }
  updateBanner();
}

void MainWindowController::setSignInOffer(bool offered, std::vector<std::string> setUpNames) {
  signInOffered_ = offered;
  setUpSignIns_ = std::move(setUpNames);
  updateStatusBar();
}

void MainWindowController::updateBanner() {
  std::optional<SignInBanner::Kind> kind;
  bool anyNeedsSignIn = false;
  const bool noAccount = syncStatus_ && std::holds_alternative<SyncState::NoAccount>(syncStatus_->state.value);
  if (syncStatus_) {
    for (const auto& status : syncStatus_->accounts) {
      const auto& state = status.state.value;
      const bool needs = std::holds_alternative<SyncState::AuthRequired>(state) ||
                         std::holds_alternative<SyncState::SignedOut>(state);
      anyNeedsSignIn = anyNeedsSignIn || needs;
      if (!account_ || status.account != *account_) continue;
      if (const auto* auth = std::get_if<SyncState::AuthRequired>(&state))
        kind = auth->reason ? SignInBanner::Kind{SignInBanner::AccessMissing{*auth->reason}}
                            : SignInBanner::Kind{SignInBanner::Expired{}};
      else if (std::holds_alternative<SyncState::SignedOut>(state))
        kind = SignInBanner::Kind{SignInBanner::SignedOut{}};
    }
  }
  std::string name;
  if (account_)
    for (const auto& entry : sidebar_->header()->entries())
      if (entry.id == *account_) name = entry.name;
  signInBanner_->show(kind, name);
  if (anyNeedsSignIn) {
    QPointer<MainWindowController> weak(this);
    status_->setOnActivate([weak] {
      if (weak) weak->perform(CommandId::signIn);
    });
  } else if (const auto* shown = shownAccountState();
             shown && std::holds_alternative<SyncState::Unavailable>(shown->value)) {
    // The line is the retry it names: a click asks the engine to try the mailbox again now.
    QPointer<MainWindowController> weak(this);
    status_->setOnActivate([weak] {
      if (weak) weak->perform(CommandId::refresh);
    });
  } else if (noAccount && signInOffered_) {
    QPointer<MainWindowController> weak(this);
    status_->setOnActivate([weak] {
      if (weak) weak->perform(CommandId::addAccount);
    });
  } else {
    status_->setOnActivate(nullptr);
  }
}

}  // namespace velmorant::window
