// Search in the window: text typed in the toolbar's field becomes a search whose results replace
// the list until the text is cleared, Escape or Back ends it, or another place is shown.
#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cctype>

#include <velmorant/models/search_controller.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/sidebar/search_bar.hpp>
#include <velmorant/shell/text/failure_reason.hpp>

#include "velmorant/window/main_window_controller.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::window {

using bindings::CommandId;

namespace {

// Every ASCII white-space character, not only spaces and tabs: a pasted line break or form feed
// is a gap to the search's parser too, so a field holding only such characters searches nothing.
std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}


}  // namespace

void MainWindowController::focusSearchField() {
  if (isThreadOpen_) closeThread();
  if (isThreadOpen_) return;
  toolbar_->searchField()->setFocus();
  toolbar_->searchField()->selectAll();
}

void MainWindowController::setSearchText(const QString& text) {
  toolbar_->searchField()->setText(text);
  focusSearchField();
  searchTextChanged(text);
}

void MainWindowController::searchTextChanged(const QString& text) {
  const std::string typed = text.toStdString();
  if (trimmed(typed).empty()) {
    endSearch(true);
    return;
  }
  if (search_ && search_->text() != typed) clearChecks();
  if (!search_ && !startSearch()) return;
  if (search_->text() == typed) return;
  search_->setText(typed);
  // One model serves every query of the search: the cursor would keep the thread it was on.
  list_->startAtFirstRow();
}

bool MainWindowController::startSearch() {
  if (!core_ || !account_) return false;
  QPointer<MainWindowController> weak(this);
  auto created = models::SearchController::create(*core_, *account_, [weak] {
    return weak ? weak->aiEngine_ : std::optional<bindings::AiEngine>();
  });
  if (!created) return false;
  if (isThreadOpen_) closeThread();
  if (isThreadOpen_) return false;
  search_ = std::move(*created);
  search_->onChange = [weak] {
    if (weak) weak->searchDidChange();
  };
  search_->failureText = [](const bindings::Failure<bindings::CoreError>& failure) {
    return shell::failureReason(failure, "Window");
  };
  list_->setShowsChips(true);
  list_->setRelatedStart(std::nullopt);
  list_->setTopBar({shell::list::ListViewController::TopBar::Kind::search, {}});
  searchBar_->onDisable = [weak](std::uint32_t start) {
    if (!weak || !weak->search_) return;
    weak->search_->disable(start);
    weak->list_->startAtFirstRow();
  };
  searchBar_->onSearchServer = [weak] {
    if (weak) weak->perform(CommandId::searchServer);
  };
  const auto* info = registry_->info(CommandId::searchServer);
  QString title = info ? QString::fromStdString(info->title) : QStringLiteral("Search the server");
  if (auto key = registry_->key(CommandId::searchServer)) title += QStringLiteral("  ") + QString::fromStdString(*key);
  list_->emptyView()->actionTitle = title;
  list_->emptyView()->onAction = [weak] {
    if (weak) weak->perform(CommandId::searchServer);
  };
  list_->setModel(search_->model());
  refreshTitle();
  return true;
}

void MainWindowController::endSearch(bool restore) {
  if (!search_) return;
  auto ended = std::move(search_);
  ended->onChange = nullptr;
  ended->end();
  list_->emptyView()->actionTitle.reset();
  list_->emptyView()->onAction = nullptr;
  list_->setRelatedStart(std::nullopt);
  if (!toolbar_->searchField()->text().isEmpty()) toolbar_->searchField()->clear();
  if (restore) showSource(source_, false);
  if (ended->model()) ended->model()->detach();
  refreshTitle();
}

void MainWindowController::searchDidChange() {
  if (!search_) return;
  if (const auto& failure = search_->failure()) {
    QString reason = QString::fromStdString(*failure);
    if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
    list_->setEmptyContent(shell::list::EmptyStateView::SearchFailed{reason});
  } else if (const auto& reading = search_->reading()) {
    list_->setEmptyContent(shell::list::EmptyStateView::SearchEmpty{QString::fromStdString(trimmed(search_->text()))});
    list_->setRelatedStart(reading->relatedStart < reading->total ? std::optional<int>(static_cast<int>(reading->relatedStart))
                                                                  : std::nullopt);
  }
  updateSearchBar();
}

void MainWindowController::updateSearchBar() {
  if (!search_) return;
  std::optional<std::string> serverNote =
      search_->isSearchingServer() ? std::optional<std::string>("Searching the server…") : search_->serverNote();
  std::optional<std::string> modelNote;
  if (search_->isReadingWithModel())
    modelNote = "Reading with the on-device model…";
  else if (search_->modelNote())
    modelNote = search_->modelNote();
  else if (search_->reading() && search_->reading()->readByModel)
    modelNote = "read by the on-device model";
  const auto& model = list_->model();
  searchBar_->show(search_->reading(), model ? static_cast<int>(model->count()) : 0, search_->failure(), serverNote,
                   registry_->key(CommandId::searchServer), modelNote);
}

bool MainWindowController::handleSearchKey(const MainToolbar::SearchKey& key) {
  using Kind = MainToolbar::SearchKey::Kind;
  switch (key.kind) {
    case Kind::cancel:
      if (search_)
        endSearch(true);
      else
        toolbar_->searchField()->clear();
      list_->focusList();
      return true;
    case Kind::commit:
      if (!search_) return false;
      if (aiEngine_) {
        search_->readWithModel(*aiEngine_);
        list_->startAtFirstRow();  // the model's reading is the query refined
      }
      list_->focusList();
      return true;
    case Kind::down:
      if (!search_) return false;
      list_->focusList();
      return true;
    case Kind::modifiedReturn: {
      if (!key.stroke) return false;
      auto match = registry_->match(*key.stroke, std::nullopt, shell::FocusContext::list);
      const auto* command = std::get_if<shell::CommandRegistry::Match::Command>(&match.value);
      if (!command) return false;
      performKey(*key.stroke, command->id);
      return true;
    }
  }
  return false;
}

void MainWindowController::searchBySender() {
  std::optional<std::int64_t> thread;
  if (isThreadOpen_) {
    thread = openThreadId_;
  } else if (list_->model()) {
    if (auto row = list_->model()->row(list_->cursor())) thread = row->threadId;
  }
  if (!thread || !core_) return showToast(QStringLiteral("Nothing selected"), false);
  auto detail = core_->thread(*thread);
  if (!detail) return showToast(QStringLiteral("Nothing selected"), false);
  const std::string own = ascii_lower(detail->ownAddress);
  for (auto message = detail->messages.rbegin(); message != detail->messages.rend(); ++message) {
    if (message->isDraft || !message->from) continue;
    if (ascii_lower(message->from->email) == own) continue;
    if (message->from->email.empty()) break;
    setSearchText(QStringLiteral("from:") + QString::fromStdString(message->from->email));
    return;
  }
  showToast(QStringLiteral("No sender to search for"), false);
}

}  // namespace velmorant::window
