// Mail views made up front on one network-free profile, warmed with a blank page, lent out and
// taken back. The pool owns every view it made and destroys them (before the profile) only when
// it goes itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "velmorant/render/mail_web_view.hpp"

namespace velmorant::render {

class MailWebViewPool final : public MailViewPool {
 public:
  // A null `body` makes plain QWebEngineViews.
  MailWebViewPool(CompiledContentRules rules, std::size_t count, MailBodyViewFactory body,
                  MailBodyLayout layout);
  ~MailWebViewPool() override;
  MailWebViewPool(const MailWebViewPool&) = delete;
  MailWebViewPool& operator=(const MailWebViewPool&) = delete;

  // Renders the blank page into every idle view, one after another; `done` runs at the end.
  void warmUp(std::function<void()> done = {}) override;
  // The most recently returned idle view, or a new one.
  [[nodiscard]] MailWebView* take() override;
  void recycle(MailView* view) override;
  [[nodiscard]] std::size_t idleCount() const override { return idle_.size(); }
  void setDarkScheme(bool dark) override;

 private:
  MailWebView* make();
  void warmNext(std::shared_ptr<std::vector<MailWebView*>> snapshot, std::size_t next,
                std::function<void()> done);

  std::unique_ptr<MailWebProfile> profile_;
  CompiledContentRules rules_;
  MailBodyViewFactory body_;
  MailBodyLayout layout_;
  std::vector<std::unique_ptr<MailWebView>> all_;
  std::vector<MailWebView*> idle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmorant::render
