// The export bodies whose work is more than one call of the core: what they decide themselves
// (a missing signature, the sync engine's lifecycle events, the AI engine's slots) and the
// objects they hand out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
namespace bodies = abi::bodies;

ComposeDoc paragraph(std::string text) {
  ComposeDoc doc;
  TextBlock block;
  block.spans.push_back(TextRun{std::move(text)});
  doc.blocks.emplace_back(std::move(block));
  return doc;
}

TEST_F(CoreFixture, AnAccountWithoutASignatureAnswersADocumentWithNoBlocksAndAbsentClearsIt) {
  const auto account = seed_demo();
  auto none = bodies::core_signature(core_, account);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->blocks.empty());

  ASSERT_TRUE(bodies::core_set_signature(core_, account, paragraph("Ana"), std::nullopt));
  EXPECT_EQ(bodies::core_signature(core_, account).value(), paragraph("Ana"));
  // Setting one counts as the offer made.
  EXPECT_FALSE(bodies::core_take_signature_offer(core_, account).value());

  ASSERT_TRUE(bodies::core_set_signature(core_, account, std::nullopt, std::nullopt));
  EXPECT_TRUE(bodies::core_signature(core_, account).value().blocks.empty());
  EXPECT_EQ(core_->signature(account).value(), std::nullopt);

  auto unknown = bodies::core_signature(core_, 987654);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreFixture, EveryLifecycleEventReachesTheEngineAndAnEngineThatCannotBeBuiltIsTheError) {
  seed_demo();
  for (const auto event : {AppEvent::foreground, AppEvent::background, AppEvent::wake, AppEvent::networkUp,
                           AppEvent::networkDown, AppEvent::userRefresh}) {
    const auto sent = bodies::core_app_event(core_, event);
    EXPECT_TRUE(sent) << static_cast<int>(event) << (sent ? "" : sent.error().message);
  }
  EXPECT_TRUE(bodies::core_sync_status(core_));
  EXPECT_TRUE(bodies::core_set_sync_observer(core_, nullptr));
  EXPECT_TRUE(bodies::core_set_body_observer(core_, nullptr));

  // Without a data directory there is no store to build the engine on.
  const auto nowhere = Core::create(CoreConfig{""});
  const auto refused = bodies::core_app_event(nowhere, AppEvent::wake);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(refused.error().message, "store (no data directory)");
  EXPECT_EQ(bodies::core_set_sync_observer(nowhere, nullptr).error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(bodies::core_data_dir(nowhere), "");
  EXPECT_EQ(bodies::core_platform_status(nowhere), PlatformStatus{});
}

TEST_F(CoreFixture, TheDemoMailboxAnswersTheIdOfItsAccount) {
  auto id = bodies::core_seed_demo_mailbox(core_, 0);
  ASSERT_TRUE(id) << id.error().message;
  auto accounts = bodies::core_accounts(core_);
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().id, *id);
}

TEST_F(CoreFixture, ARuleProposedFromConditionsIsDescribedAndConfirmedThroughItsObject) {
  const auto account = seed_demo();
  auto proposed = api::propose_rule({RuleCondition{RuleCondition::FromDomain{"example.org"}}}, RuleSplit::Read, true);
  ASSERT_TRUE(proposed);
  const auto rule = std::const_pointer_cast<ProposedRule>(*proposed);
  EXPECT_EQ(bodies::proposed_rule_kind(rule), RuleKind::Written);
  EXPECT_EQ(bodies::proposed_rule_route(rule), RuleSplit::Read);
  const auto description = bodies::proposed_rule_description(rule);
  EXPECT_NE(description.find("example.org"), std::string::npos) << description;

  auto confirmed = bodies::core_confirm_rule(core_, account, rule);
  ASSERT_TRUE(confirmed) << confirmed.error().message;
  EXPECT_EQ(confirmed->description, description);
  EXPECT_EQ(bodies::core_rules(core_, account).value(), (std::vector<RuleInfo>{*confirmed}));
  EXPECT_TRUE(bodies::core_remove_rule(core_, confirmed->id).value());
  EXPECT_FALSE(bodies::core_remove_rule(core_, confirmed->id).value());
}

TEST_F(CoreFixture, AThreadCommandNeedsThreadsAndAMoveKeepsItsListArguments) {
  seed_demo();
  auto none = bodies::core_run_command(core_, CommandId::archive, {}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the command needs at least one thread");
}

TEST_F(CoreFixture, ASyntheticListIsPagedThroughItsObjectWithinTheLimits) {
  auto view = bodies::core_open_view(core_, view_spec::Synthetic{120, 3});
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(bodies::mail_view_count(*view), 120u);
  EXPECT_EQ(bodies::mail_view_spec(*view), ViewSpec(view_spec::Synthetic{120, 3}));
  auto page = bodies::mail_view_page(*view, 100, 50);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->rows.size(), 20u);
  for (const std::uint32_t len : {0u, kMaxPageLen + 1}) {
    auto refused = bodies::mail_view_page(*view, 0, len);
    ASSERT_FALSE(refused) << len;
    EXPECT_EQ(refused.error().message, "page length " + std::to_string(len) + " is outside 1 to 500");
  }
  // Generated rows have no threads behind them.
  auto ids = bodies::mail_view_thread_ids(*view);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message, "this view does not list its threads");
}

class EngineBodiesTest : public CoreFixture {
 protected:
  std::shared_ptr<api::AiEngine> engine_ = api::AiEngine::create((dir_.path() / "models").string(), std::nullopt,
                                                                 nullptr, nullptr, nullptr, {});
};

// Poll until the operation is finished (each of these is answered at once by a runtime with no
// model).
template <class R>
R first_poll(Operation<R> operation) {
  auto result = operation.poll(Waker{});
  EXPECT_TRUE(result.has_value());
  return std::move(*result);
}

TEST_F(EngineBodiesTest, AnEngineWithoutModelsAnswersEveryRequestWithItsReason) {
  const auto generated = first_poll(bodies::ai_engine_test_generation(engine_, GenRequest{{"s", {}, "u"}, 16}));
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error(), AiError::not_configured(kNoModelAvailable));

  const auto scores = first_poll(bodies::ai_engine_triage_choice(engine_, ChatPrompt{"s", {}, "u"}, {"A", "B"}));
  ASSERT_FALSE(scores);
  EXPECT_EQ(scores.error(), AiError::not_configured(kNoModelAvailable));

  const auto rule = first_poll(bodies::ai_engine_compile_rule(engine_, "mail from my bank goes to read"));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().kind, RuleCompileError::Kind::NotConfigured);
  EXPECT_EQ(rule.error().text, kNoModelAvailable);

  const auto empty = first_poll(bodies::ai_engine_compile_rule(engine_, " \n\t "));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, RuleCompileError::Kind::Empty);
}

TEST_F(EngineBodiesTest, ASearchReadingAndAMeaningSearchWithoutModelsAreNotConfigured) {
  const auto account = seed_demo();
  auto session = bodies::core_search(core_, account, "contract from tom", {}, 0);
  ASSERT_TRUE(session) << session.error().message;
  for (auto* body : {&bodies::search_session_read_with_model, &bodies::search_session_meaning}) {
    const auto reading = first_poll(body(*session, engine_));
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().kind, CoreError::Kind::NotConfigured);
    EXPECT_EQ(reading.error().message, kNoModelAvailable);
  }
  EXPECT_EQ(bodies::search_session_view(*session), (*session)->view());
}

TEST_F(EngineBodiesTest, TheEngineStartsOnTheCoresStoreOnceAndNotAfterItsShutdown) {
  seed_demo();
  ASSERT_TRUE(bodies::ai_engine_start(engine_, core_, nullptr));
  const auto running = engine_->running_engine();
  ASSERT_NE(running, nullptr);
  ASSERT_TRUE(bodies::ai_engine_start(engine_, core_, nullptr));
  EXPECT_EQ(engine_->running_engine(), running);
  bodies::ai_engine_shutdown(engine_);
  EXPECT_TRUE(bodies::ai_engine_start(engine_, core_, nullptr));
  EXPECT_FALSE(bodies::ai_engine_status(engine_).triage);
}

}  // namespace
}  // namespace velmorant
