// The composer's quoted original in a web view borrowed from the window's pool: shown, rendered,
// given back when hidden or when the composer goes, and left alone when the pool is gone; the pool
// asked of the window when the quote is first shown.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "support/wait.hpp"
#include "velmorant/render/mail_web_engine.hpp"
#include "velmorant/render/mail_web_view.hpp"
#include "velmorant/shell/compose/composer.hpp"
#include "velmorant/shell/reader/body_views.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using render::testing::waitFor;

bindings::Failure<bindings::CoreError> missing() { return bindings::CoreError{bindings::CoreError::Store{"missing"}}; }

// Answers only the original's body; every other call fails.
class QuoteCore final : public ComposerCore {
 public:
  Result<void> saveDraft(std::int64_t, const bindings::ComposeEdit&) const override { return {}; }
  Result<bindings::ComposeDetail> draft(std::int64_t) const override { return std::unexpected(missing()); }
  Result<std::vector<bindings::AccountInfo>> accounts() const override { return std::unexpected(missing()); }
  Result<bindings::BodyResult> messageBody(std::int64_t) const override {
    ++reads;
    if (!body) return std::unexpected(missing());
    return *body;
  }
  Result<std::int64_t> addAttachment(std::int64_t, const std::string&, const std::string&,
                                     const std::optional<std::string>&) const override {
    return std::unexpected(missing());
  }
  Result<void> removeCarriedFile(std::int64_t, std::int64_t) const override { return {}; }
  Result<void> removeDraftAttachment(std::int64_t) const override { return {}; }

  std::optional<bindings::BodyResult> body;
  mutable int reads = 0;
};

bindings::BodyResult ready(std::string document) {
  bindings::SanitizedHtml html;
  html.document = std::move(document);
  return bindings::BodyResult{bindings::BodyResult::Ready{std::move(html)}};
}

bindings::ComposeDetail reply() {
  bindings::ComposeDetail detail;
  detail.id = 3;
  detail.account = 1;
  detail.kind = bindings::ComposeKind::reply;
  detail.source = 42;
  detail.edit.includeQuote = true;
  return detail;
}

QString bodyText(render::MailView* view) {
  std::optional<QVariant> result;
  static_cast<render::MailWebView*>(view)->webView()->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                         QWebEngineScript::ApplicationWorld,
                                         [&](const QVariant& value) { result = value; });
  EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
  return result.value_or(QVariant()).toString();
}

class ComposeWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render::useMailEngine(&render::webMailEngine());
    auto pool = reader::makeBodyPool(1);
    ASSERT_TRUE(pool.has_value()) << pool.error().toStdString();
    pool_ = std::move(*pool);
    core_ = std::make_shared<QuoteCore>();
  }
  // With the pool given, or (with `loadPool`) asked for when the quote is first shown.
  std::unique_ptr<ComposerViewController> make(decltype(ComposerServices::loadPool) loadPool = {}) {
    ComposerServices services;
    if (loadPool)
      services.loadPool = std::move(loadPool);
    else
      services.pool = pool_;
    auto composer = std::make_unique<ComposerViewController>(core_, reply(), ComposerViewController::Host::dock, services);
    composer->onToast = [this](const QString& text) { toasts_ << text; };
    composer->resize(700, 640);
    composer->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
    return composer;
  }

  std::shared_ptr<render::MailViewPool> pool_;
  std::shared_ptr<QuoteCore> core_;
  QStringList toasts_;
};

TEST_F(ComposeWebTest, TheQuotedOriginalRendersInAPooledViewAndGoesBackWhenHidden) {
  core_->body = ready("<!doctype html><html><body><p>Original words</p></body></html>");
  auto composer = make();
  const std::size_t idle = pool_->idleCount();
  composer->perform(CommandId::toggleQuote);
  render::MailView* view = composer->quoteView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(pool_->idleCount() + 1, idle);
  EXPECT_FALSE(composer->quoteHost()->isHidden());
  EXPECT_EQ(view->widget()->parentWidget(), composer->quoteHost());
  EXPECT_EQ(composer->quoteHost()->height(), 160);
  ASSERT_TRUE(waitFor([&] { return view->shownDocument().has_value() && !view->isRendering(); }));
  EXPECT_TRUE(bodyText(view).contains(QStringLiteral("Original words")));
  EXPECT_TRUE(toasts_.isEmpty());

  composer->perform(CommandId::toggleQuote);
  EXPECT_EQ(composer->quoteView(), nullptr);
  EXPECT_TRUE(composer->quoteHost()->isHidden());
  EXPECT_EQ(pool_->idleCount(), idle);
  EXPECT_EQ(view->widget()->parentWidget(), nullptr);

  // Shown again, then the composer goes: the view is back in the pool, not destroyed with it.
  composer->perform(CommandId::toggleQuote);
  ASSERT_NE(composer->quoteView(), nullptr);
  composer.reset();
  EXPECT_EQ(pool_->idleCount(), idle);
  render::MailView* again = pool_->take();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->widget(), nullptr);
  pool_->recycle(again);
}

TEST_F(ComposeWebTest, AnOriginalThatIsNotReadyOrAPoolThatIsGone) {
  struct Case {
    const char* name;
    std::optional<bindings::BodyResult> body;
  };
  const std::vector<Case> cases = {{"pending", bindings::BodyResult{bindings::BodyResult::Pending{}}},
                                   {"failed", std::nullopt}};
  for (const Case& c : cases) {
    core_->body = c.body;
    toasts_.clear();
    auto composer = make();
    const std::size_t idle = pool_->idleCount();
    composer->perform(CommandId::toggleQuote);
    EXPECT_EQ(toasts_, QStringList{"The original isn't on this computer yet"}) << c.name;
    EXPECT_EQ(composer->quoteView(), nullptr) << c.name;
    EXPECT_TRUE(composer->quoteHost()->isHidden()) << c.name;
    EXPECT_EQ(pool_->idleCount(), idle) << c.name;
  }

  core_->body = ready("<p>x</p>");
  toasts_.clear();
  auto composer = make();
  const int reads = core_->reads;
  pool_.reset();
  composer->perform(CommandId::toggleQuote);
  EXPECT_EQ(core_->reads, reads);  // nothing asked of the core
  EXPECT_EQ(composer->quoteView(), nullptr);
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(ComposeWebTest, ThePoolIsAskedForWhenTheQuoteIsFirstShown) {
  struct Case {
    const char* name;
    std::optional<QString> failure;  // what loading the pool fails with
    QStringList toasts;
  };
  const std::vector<Case> cases = {
      {"made then", std::nullopt, {}},
      {"the viewer is missing", QStringLiteral("The mail viewer's module is missing (/nowhere/velmorant-mail-web.so)."),
       {QStringLiteral("The original can't be shown: The mail viewer's module is missing "
                       "(/nowhere/velmorant-mail-web.so).")}}};
  core_->body = ready("<!doctype html><html><body><p>Original words</p></body></html>");
  for (const Case& c : cases) {
    toasts_.clear();
    int asked = 0;
    auto composer = make([&]() -> std::expected<std::shared_ptr<render::MailViewPool>, QString> {
      ++asked;
      if (c.failure) return std::unexpected(*c.failure);
      return pool_;
    });
    EXPECT_EQ(asked, 0) << c.name;  // nothing loaded for a composer without its quote
    composer->perform(CommandId::toggleQuote);
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(toasts_, c.toasts) << c.name;
    EXPECT_EQ(composer->quoteView() != nullptr, !c.failure) << c.name;
    if (c.failure) continue;
    ASSERT_TRUE(waitFor([&] { return composer->quoteView()->shownDocument().has_value(); })) << c.name;
    composer->perform(CommandId::toggleQuote);  // hidden
    composer->perform(CommandId::toggleQuote);  // shown again from the pool it kept
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_NE(composer->quoteView(), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace velmorant::shell
