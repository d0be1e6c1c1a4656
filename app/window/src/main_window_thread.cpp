// Opening, refreshing and closing the thread in the reader: the detail and body caches, the
// prefetch of the next rows, the thread bar's place and position, the labels of the open thread.
#include <QTimer>

#include <velmorant/models/row_flags.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/shell/labels/label_book.hpp>
#include <velmorant/shell/labels/thread_labels_view.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/list/symbol_images.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/theme/theme.hpp>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

namespace {

bool hasFlag(const bindings::RowSummary& row, std::uint32_t flag) { return (row.flags & flag) != 0; }

std::optional<std::string> summaryText(const bindings::Core& core, std::int64_t message) {
  auto summary = core.threadSummary(message);
  if (!summary || !*summary) return std::nullopt;
  return (*summary)->text;
}

}  // namespace

shell::labels::LabelBook& MainWindowController::labelBook() {
  if (!labelBook_) {
    labelBook_ = std::make_unique<shell::labels::LabelBook>(core_ ? shell::labels::LabelBook::coreReader(*core_)
                                                                  : shell::labels::LabelBook::Read{});
  }
  return *labelBook_;
}

void MainWindowController::openThread(std::int64_t index) {
  const auto& model = list_->model();
  if (!core_ || !model) return;
  auto row = model->row(index);
  if (!row) return;

  const bool inDrafts = source_.container() && source_.container()->role == bindings::ContainerRole::drafts;
  if ((inDrafts || search_) && compose_) {
    if (auto draft = core_->draftForMessage(row->id); draft && *draft) {
      const auto state = (*draft)->state;
      if (state == bindings::ComposeState::editing || state == bindings::ComposeState::failed) {
        compose_->presentComposer(**draft, false);
        return;
      }
    }
  }

  openInterval_ = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::OpenThread);
  const bool wasStepping = steppingThreads_;
  steppingThreads_ = true;
  auto finish = [&] {
    steppingThreads_ = wasStepping;
    if (!wasStepping) homeCursorOnOpenThread();
  };

  if (list_->cursor() != index) list_->moveCursor(static_cast<int>(index));

  std::optional<bindings::ThreadDetail> detail;
  if (auto cached = details_.find(row->threadId); cached != details_.end() && !cached->second.messages.empty() &&
                                                  cached->second.messages.back().id == row->id &&
                                                  summaryText(*core_, row->id) == cached->second.summary) {
    detail = cached->second;
  } else {
    auto read = core_->thread(row->threadId);
    if (!read) return finish();
    details_[row->threadId] = *read;
    detail = std::move(*read);
  }

  if (compose_ && compose_->composer() && compose_->composer()->host() == shell::ComposerViewController::Host::dock &&
      compose_->composer()->detail().thread != row->threadId) {
    if (!compose_->closeComposer(true)) return finish();
  }

  const auto previous = openThreadId_;
  openThreadId_ = row->threadId;
  if (previous != openThreadId_ && onOpenThreadChanged) onOpenThreadChanged(openThreadId_);
  openThreadHomeRow_ = index;
  shownThreadPosition_ = index + 1;
  auto* pane = threadPane();
  if (!isThreadOpen_) {
    isThreadOpen_ = true;
    showInContent(pane);
  }
  openSubject_ = row->subject;
  refreshTitle();
  pane->show(*detail);
  pane->meta()->flag()->setVisible(hasFlag(*row, models::RowFlags::flagged));

  auto labels = core_->threadLabels(row->threadId);
  setOpenThreadLabels(labels ? *labels : detail->labels, detail->account);
  refreshThreadBar();
  pane->setFocus();

  if (!hasFlag(*row, models::RowFlags::read)) {
    if (auto outcome = core_->runCommand(CommandId::toggleRead, {row->threadId}, std::nullopt); outcome)
      model->applyPendingChanges();
  }
  schedulePrefetch();
  finish();
}

std::optional<bindings::BodyResult> MainWindowController::bodyFor(std::int64_t message) {
  if (auto cached = bodies_.find(message); cached != bodies_.end()) return cached->second;
  if (!core_) return std::nullopt;
  auto body = core_->messageBody(message, false, false);
  if (!body) return std::nullopt;
  if (std::holds_alternative<bindings::BodyResult::Ready>(body->value)) storeBody(message, *body);
  return std::move(*body);
}

void MainWindowController::storeBody(std::int64_t message, const bindings::BodyResult& body) {
  if (bodies_.contains(message)) {
    bodies_[message] = body;
    return;
  }
  if (bodyOrder_.size() >= kBodyCap) {
    bodies_.erase(bodyOrder_.front());
    bodyOrder_.erase(bodyOrder_.begin());
  }
  bodies_[message] = body;
  bodyOrder_.push_back(message);
}

std::optional<bindings::BodyResult> MainWindowController::remoteBodyFor(std::int64_t message) {
  if (!core_) return std::nullopt;
  auto body = core_->messageBody(message, true, false);
  if (!body) return std::nullopt;
  return std::move(*body);
}

void MainWindowController::threadShown() {
  if (openInterval_) {
    platform::Signposts::interaction().endInterval(*openInterval_);
    openInterval_.reset();
  }
  if (onThreadShown) onThreadShown();
}

void MainWindowController::closeThread() {
  if (compose_ && compose_->composer() && compose_->composer()->host() == shell::ComposerViewController::Host::dock) {
    if (!compose_->closeComposer(true)) return;
  }
  isThreadOpen_ = false;
  const bool had = openThreadId_.has_value();
  openThreadId_.reset();
  if (had && onOpenThreadChanged) onOpenThreadChanged(std::nullopt);
  if (threadPane_) threadPane_->clear();
  showInContent(list_);
  refreshTitle();
  list_->focusList();
  if (list_->model()) list_->reloadRows({list_->cursor()});
}

void MainWindowController::schedulePrefetch() {
  if (prefetchScheduled_) return;
  prefetchScheduled_ = true;
  QPointer<MainWindowController> weak(this);
  QTimer::singleShot(0, this, [weak] {
    if (!weak) return;
    weak->prefetchScheduled_ = false;
    weak->prefetch();
  });
}

void MainWindowController::prefetch() {
  const auto& model = list_->model();
  if (!core_ || !model) return;
  const std::int64_t count = model->count();
  const std::int64_t first = std::min<std::int64_t>(list_->cursor() + (isThreadOpen_ ? 1 : 0), count);
  const std::int64_t last = std::min<std::int64_t>(first + 3, count);
  std::vector<std::int64_t> threads;
  std::optional<std::pair<std::int64_t, bindings::SanitizedHtml>> spare;
  for (std::int64_t index = first; index < last; ++index) {
    auto row = model->row(index);
    if (!row) continue;
    threads.push_back(row->threadId);
    const bindings::ThreadDetail* detail = nullptr;
    if (auto cached = details_.find(row->threadId);
        cached != details_.end() && !cached->second.messages.empty() && cached->second.messages.back().id == row->id) {
      detail = &cached->second;
    } else if (auto read = core_->thread(row->threadId)) {
      detail = &(details_[row->threadId] = std::move(*read));
    }
    if (!detail || detail->messages.empty()) continue;
    const auto& newest = detail->messages.back();
    if (newest.id != row->id || newest.bodyState != bindings::BodyState::cached) continue;
    auto body = bodyFor(newest.id);
    if (index == first && body)
      if (const auto* ready = std::get_if<bindings::BodyResult::Ready>(&body->value)) spare = {newest.id, ready->body};
  }
  if (details_.size() > kDetailCap) details_.clear();
  if (!threads.empty() && threads != lastPrefetch_) {
    lastPrefetch_ = threads;
    (void)core_->prefetchBodies(threads);
  }
  if (spare && threadPane_) {
    threadPane_->prerenderSpare(spare->first, QString::fromStdString(spare->second.document));
    if (spare->second.remoteImagesBlocked > 0)
      if (auto decision = core_->remoteImages(spare->first); decision && *decision == bindings::ImageDecision::show)
        (void)core_->messageBody(spare->first, true, false);
  }
}

void MainWindowController::listDidChange() {
  keepCursorOnRestored();
  updateSearchBar();
  refreshSplitCounts();
  schedulePrefetch();
  refreshOpenThread();
}

void MainWindowController::refreshOpenThread() {
  homeCursorOnOpenThread();
  refreshThreadBar();
  if (!isThreadOpen_ || !openThreadId_ || !core_) return;
  if (openThreadLabels_)
    if (auto labels = core_->threadLabels(*openThreadId_)) setOpenThreadLabels(*labels, openThreadLabels_->first);
  auto row = list_->cursorRow();
  if (!row || row->threadId != *openThreadId_) return;
  auto* pane = threadPane();
  pane->meta()->flag()->setVisible(hasFlag(*row, models::RowFlags::flagged));
  if (openSubject_ != row->subject) {
    openSubject_ = row->subject;
    refreshTitle();
  }
  // The reader follows the thread while it is open: a reply sent, a draft saved or discarded, a
  // message that came in, a summary made or hidden.
  details_.erase(*openThreadId_);
  auto read = core_->thread(*openThreadId_);
  if (!read) return;
  details_[*openThreadId_] = *read;
  if (pane->detail() && *pane->detail() == *read) return;
  showOpenThreadAgain(*read);
}

void MainWindowController::showOpenThreadAgain(const bindings::ThreadDetail& detail) {
  if (detail.messages.empty()) {
    closeThread();
    return;
  }
  auto* pane = threadPane();
  const auto& shown = pane->detail();
  const bool sameMessages =
      shown && std::equal(shown->messages.begin(), shown->messages.end(), detail.messages.begin(),
                          detail.messages.end(), [](const auto& a, const auto& b) { return a.id == b.id; });
  if (sameMessages) {
    pane->refresh(detail);
    return;
  }
  std::optional<std::int64_t> current;
  if (shown && pane->currentIndex() >= 0 && pane->currentIndex() < static_cast<long long>(shown->messages.size()))
    current = shown->messages[static_cast<std::size_t>(pane->currentIndex())].id;
  pane->show(detail, current);
  setOpenThreadLabels(detail.labels, detail.account);
}

void MainWindowController::refreshThreadBar() {
  if (!isThreadOpen_ || !threadPane_) return;
  QString place;
  if (search_)
    place = QStringLiteral("Search");
  else if (const auto* split = source_.split())
    place = split->isAll() ? QStringLiteral("Inbox") : QString::fromStdString(split->title());
  else
    place = source_.name();
  const auto& model = list_->model();
  threadPane_->bar()->configure(place, openThreadPosition(), model ? model->count() : 0);
}

std::optional<long long> MainWindowController::openThreadPosition() {
  const auto& model = list_->model();
  if (!openThreadId_ || !model) return std::nullopt;
  if (list_->cursorThread() == openThreadId_) {
    shownThreadPosition_ = list_->cursor() + 1;
  } else if (auto found = model->indexOfThread(*openThreadId_, list_->cursor())) {
    shownThreadPosition_ = *found + 1;
  }
  return shownThreadPosition_;
}

void MainWindowController::homeCursorOnOpenThread() {
  const auto& model = list_->model();
  if (!isThreadOpen_ || steppingThreads_ || !openThreadId_ || !model) return;
  if (list_->cursorThread() == openThreadId_) return;
  std::vector<std::int64_t> candidates{list_->cursor(), 0};
  if (openThreadHomeRow_) candidates.push_back(*openThreadHomeRow_);
  for (auto near : candidates) {
    if (auto found = model->indexOfThread(*openThreadId_, near)) {
      list_->moveCursor(static_cast<int>(*found));
      return;
    }
  }
}

void MainWindowController::setOpenThreadLabels(const std::vector<std::int64_t>& ids, std::int64_t account) {
  openThreadLabels_ = std::make_pair(account, ids);
  auto shown = labelBook().shownLabels(ids, account);
  if (threadLabels_ && shown != threadLabels_->labels()) {
    threadLabels_->setLabels(shown);
    threadPane()->meta()->labelChips()->setVisible(!shown.empty());
  }
}

void MainWindowController::reloadOpenThread() {
  if (!isThreadOpen_ || !openThreadId_ || !core_) return;
  auto detail = core_->thread(*openThreadId_);
  if (!detail) return;
  details_[*openThreadId_] = *detail;
  showOpenThreadAgain(*detail);
}

void MainWindowController::messageBodyChanged(std::int64_t message) {
  bodies_.erase(message);
  std::erase(bodyOrder_, message);
  std::erase_if(details_, [&](const auto& entry) {
    return std::any_of(entry.second.messages.begin(), entry.second.messages.end(),
                       [&](const auto& m) { return m.id == message; });
  });
  if (isThreadOpen_ && openThreadId_ && core_ && threadPane_ && threadPane_->detail()) {
    const auto& messages = threadPane_->detail()->messages;
    if (std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.id == message; }))
      if (auto detail = core_->thread(*openThreadId_)) {
        details_[*openThreadId_] = *detail;
        threadPane_->refresh(*detail);
      }
  }
  if (threadPane_) threadPane_->messageBodyChanged(message);
  if (compose_ && compose_->composer() && compose_->composer()->detail().source == message)
    compose_->composer()->reloadDetail();
}

}  // namespace velmorant::window
