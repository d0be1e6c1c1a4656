#include "velmorant/render/mail_web_view_pool.hpp"

#include <algorithm>

#include <QWebEngineView>

#include "mail_web_profile.hpp"

namespace velmorant::render {

MailWebViewPool::MailWebViewPool(CompiledContentRules rules, std::size_t count, MailBodyViewFactory body,
                                 MailBodyLayout layout)
    : profile_(std::make_unique<MailWebProfile>()),
      rules_(std::move(rules)),
      body_(std::move(body)),
      layout_(std::move(layout)) {
  for (std::size_t i = 0; i < count; ++i) idle_.push_back(make());
}

MailWebViewPool::~MailWebViewPool() {
  *alive_ = false;
  // Pages go before the profile they were made on.
  all_.clear();
  profile_.reset();
}

MailWebView* MailWebViewPool::make() {
  all_.push_back(std::make_unique<MailWebView>(*profile_, rules_, layout_, body_));
  return all_.back().get();
}

void MailWebViewPool::warmUp(std::function<void()> done) {
  warmNext(std::make_shared<std::vector<MailWebView*>>(idle_), 0, std::move(done));
}

void MailWebViewPool::warmNext(std::shared_ptr<std::vector<MailWebView*>> snapshot, std::size_t next,
                               std::function<void()> done) {
  // Views taken meanwhile are skipped.
  while (next < snapshot->size() &&
         std::find(idle_.begin(), idle_.end(), (*snapshot)[next]) == idle_.end()) {
    ++next;
  }
  if (next == snapshot->size()) {
    if (done) done();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  (*snapshot)[next]->render(QLatin1String(kBlankDocument), false, nullptr,
                            [this, alive, snapshot, next, done = std::move(done)](RenderResult) mutable {
                              if (alive.expired() || !*alive.lock()) return;
                              warmNext(std::move(snapshot), next + 1, std::move(done));
                            });
}

MailWebView* MailWebViewPool::take() {
  if (idle_.empty()) return make();
  MailWebView* view = idle_.back();
  idle_.pop_back();
  return view;
}

void MailWebViewPool::setDarkScheme(bool dark) {
  for (const auto& view : all_) view->setDarkScheme(dark);
}

void MailWebViewPool::recycle(MailView* given) {
  const auto mine = std::find_if(all_.begin(), all_.end(),
                                 [given](const std::unique_ptr<MailWebView>& view) { return view.get() == given; });
  if (given == nullptr || mine == all_.end()) return;
  MailWebView* view = mine->get();
  view->onLinkActivated = nullptr;
  view->onContentHeight = nullptr;
  view->onPageScrolled = nullptr;
  view->useBlockAllRules();
  view->setScrolledByOwner(false);
  if (QWebEngineView* widget = view->webView()) widget->setParent(nullptr);
  view->reset();
  if (std::find(idle_.begin(), idle_.end(), view) == idle_.end()) idle_.push_back(view);
}

}  // namespace velmorant::render
