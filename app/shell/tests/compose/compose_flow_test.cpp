#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include <velmorant/platform/system_wall_clock.hpp>

#include "compose/compose_support.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/compose/compose_flow.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using bindings::ComposeDetail;
using bindings::ComposeState;
using bindings::CoreError;
using bindings::MailAddress;
using namespace testing;

// The window as the flow sees it, recording what it is told.
class RecordingWindow final : public ComposeWindow {
 public:
  RecordingWindow() { area.resize(1000, 800); }
  QWidget* sheetArea() override { return &area; }
  void showToast(const QString& text, bool withUndo) override { toasts << (withUndo ? text + " [Undo]" : text); }
  void showHold(const QString& text, std::int64_t holdMs) override { holds << QStringLiteral("%1 (%2)").arg(text).arg(holdMs); }
  std::optional<std::int64_t> currentAccount() const override { return account; }
  std::optional<std::int64_t> replyTargetMessage() override { return target; }
  std::optional<std::int64_t> openThread() const override { return thread; }
  std::optional<std::int64_t> currentDraftMessage() const override { return draftMessage; }
  bool focusInComposer() const override { return focusIn; }
  bool isOffline() const override { return offline; }
  void dock(QWidget* composer) override {
    docked = composer;
    composer->setParent(&area);
  }
  void undock(std::optional<std::int64_t> left) override {
    docked = nullptr;
    ++undocks;
    undockedLeaving.push_back(left);
  }
  void setDockHeight(int height) override { dockHeight = height; }
  void pushUndo(ComposeDone entry) override { pushCapped(undo, std::move(entry)); }
  void applyPendingChanges() override { ++applied; }
  void reloadOpenThread() override { ++reloads; }
  void followCursor() override {}
  void perform(CommandId command) override { performed.push_back(command); }
  void showPalette(const QString& filter) override { palette << filter; }
  void focusMain() override {}

  QWidget area;
  QStringList toasts;
  QStringList holds;
  std::optional<std::int64_t> account;
  std::optional<std::int64_t> target;
  std::optional<std::int64_t> thread;
  std::optional<std::int64_t> draftMessage;
  bool focusIn = false;
  bool offline = false;
  QPointer<QWidget> docked;
  int undocks = 0;
  std::vector<std::optional<std::int64_t>> undockedLeaving;  // what each undock was told the close left
  int dockHeight = 0;
  std::vector<ComposeDone> undo;
  int applied = 0;
  int reloads = 0;
  std::vector<CommandId> performed;
  QStringList palette;
};

// The real core; draft reads and saves can be scripted.
class ScriptedFlowCore final : public ComposeFlowCore {
 public:
  using ComposeFlowCore::ComposeFlowCore;
  Result<ComposeDetail> draft(std::int64_t draft) const override {
    if (!scripted.empty()) {
      auto next = scripted.front();
      scripted.pop_front();
      return next;
    }
    return ComposeFlowCore::draft(draft);
  }
  Result<void> saveDraft(std::int64_t draft, const bindings::ComposeEdit& edit) const override {
    if (failSaves) return std::unexpected(CoreError{CoreError::Store{"disk full"}});
    return ComposeFlowCore::saveDraft(draft, edit);
  }
  Result<void> setSignature(std::int64_t account, const std::optional<bindings::ComposeDoc>& doc,
                            const std::optional<std::int64_t>& openDraft) const override {
    if (failSignature) return std::unexpected(CoreError{CoreError::Store{"locked"}});
    return ComposeFlowCore::setSignature(account, doc, openDraft);
  }
  Result<ComposeDetail> openCompose(const bindings::ComposeSpec& spec) const override {
    if (openFailure) return std::unexpected(*openFailure);
    return ComposeFlowCore::openCompose(spec);
  }
  mutable std::deque<Result<ComposeDetail>> scripted;
  std::optional<CoreError> openFailure;
  bool failSaves = false;
  bool failSignature = false;
};

class ComposeFlowTest : public ::testing::Test {
 protected:
  ComposeFlowTest() {
    platform::testing::app();
    auto seeded = realCore.seedDemoMailbox(0);
    if (!seeded) throw std::runtime_error("no demo mailbox");
    window.account = *seeded;
    core = std::make_shared<ScriptedFlowCore>(realCore);
    ComposerServices services;
    services.timers = clock;
    services.contacts = std::make_shared<CoreContactSource>(realCore);
    services.pictures = std::make_shared<PastedPictures>(folder.path());
    services.registry = std::make_shared<CommandRegistry>(CommandRegistry::fromCore());
    flow = std::make_unique<ComposeFlow>(core, window, services);
  }
  std::int64_t firstMessage() {
    auto view = realCore.openView(bindings::ViewSpec{bindings::ViewSpec::Inbox{*window.account}});
    return view->page(0, 5)->rows.front().id;
  }
  void writeTo(const QString& to, const QString& body) {
    ComposerViewController* composer = flow->composer();
    composer->toField()->field()->setText(to);
    composer->toField()->commitTyped();
    composer->subjectField()->setText(QStringLiteral("Hello"));
    QTest::keyClicks(composer->editor(), body);
  }
  static ComposeDetail withState(ComposeDetail detail, ComposeState state, std::optional<std::string> error = {}) {
    detail.state = state;
    detail.lastError = std::move(error);
    return detail;
  }

  QGuiApplication& app = platform::testing::app();  // before any widget
  platform::testing::TempFolder folder;
  platform::testing::TempFolder data;
  const bindings::Core realCore{bindings::CoreConfig{data.path().string()}, std::make_shared<platform::SystemWallClock>(),
                                nullptr, nullptr, nullptr, nullptr};
  std::shared_ptr<ScriptedFlowCore> core;
  std::shared_ptr<ManualTimers> clock = std::make_shared<ManualTimers>();
  RecordingWindow window;
  std::unique_ptr<ComposeFlow> flow;
};

// The sheet's panel is 780 wide, in a window the person may make as narrow as 720: it was cut at
// both sides there ("ew message", "end Ctrl+Enter"). The panel keeps 16 on each side in a narrow
// window and its own width where there is room, and follows the window as it is resized.
TEST(ComposeSheetHost, ThePanelStaysInsideANarrowWindow) {
  platform::testing::app();
  QWidget window;
  window.resize(1200, 800);
  auto* sheet = new ComposeSheetHost(new QWidget, 780, 672, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const auto& [size, panel] : {std::pair{QSize(1200, 800), QRect(210, 16, 780, 672)},
                                    std::pair{QSize(720, 480), QRect(16, 16, 688, 448)},
                                    std::pair{QSize(812, 704), QRect(16, 16, 780, 672)},
                                    std::pair{QSize(1000, 700), QRect(110, 16, 780, 668)}}) {
    window.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(sheet->geometry(), window.rect());
    EXPECT_EQ(sheet->panelView()->geometry(), panel) << size.width() << "x" << size.height();
  }
}

TEST_F(ComposeFlowTest, NewMessagesOpenInASheetAndRepliesDocked) {
  ASSERT_TRUE(flow->performCompose(CommandId::compose));
  ASSERT_NE(flow->composer(), nullptr);
  ASSERT_NE(flow->composeSheet(), nullptr);
  EXPECT_EQ(flow->composeSheet()->panelSize(), QSize(780, 672));
  EXPECT_EQ(flow->composeSheet()->panelView()->geometry().top(), 16);
  window.target = firstMessage();
  ASSERT_TRUE(flow->performCompose(CommandId::reply));
  // The blank new message was discarded on the way.
  EXPECT_TRUE(flow->closedWithoutADraft());
  ASSERT_NE(flow->composer(), nullptr);
  EXPECT_EQ(flow->composer()->host(), ComposerViewController::Host::dock);
  EXPECT_EQ(window.docked, flow->composer());
  EXPECT_EQ(flow->composeSheet(), nullptr);
  EXPECT_FALSE(flow->performCompose(CommandId::archive));
}

TEST_F(ComposeFlowTest, CommandsWithoutWhatTheyNeed) {
  window.account.reset();
  flow->performCompose(CommandId::compose);
  flow->performCompose(CommandId::reply);
  flow->performCompose(CommandId::send);
  flow->performCompose(CommandId::bold);
  flow->performCompose(CommandId::editSignature);
  EXPECT_EQ(window.toasts, (QStringList{"Sign in to write mail", "Nothing selected", "Nothing is being written",
                                        "Nothing is being written"}));
  EXPECT_EQ(flow->signatureEditor(), nullptr);
  EXPECT_EQ(flow->composer(), nullptr);
}

TEST_F(ComposeFlowTest, SendChecksRecipientsThenHoldsAndUndoRestoresTheDraft) {
  flow->performCompose(CommandId::compose);
  flow->performCompose(CommandId::send);
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Add a recipient first"));
  flow->composer()->toField()->setAddresses({MailAddress{std::nullopt, "bob@nodot"}});
  flow->performCompose(CommandId::send);
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Fix the address marked in red"));
  flow->composer()->toField()->setAddresses({});
  writeTo(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("See you at noon"));
  const std::int64_t draft = flow->composer()->detail().id;
  flow->performCompose(CommandId::send);
  EXPECT_EQ(flow->composer(), nullptr);
  EXPECT_EQ(window.holds, QStringList{"Sending to \u2068Ann\u2069 (10000)"});
  ASSERT_EQ(window.undo.size(), 1u);
  EXPECT_EQ(window.undo[0].message, "Send");
  EXPECT_EQ(window.undo[0].draft, draft);
  // Undo within the hold: the draft is back, and nothing is reported at the check.
  ASSERT_TRUE(realCore.undo(window.undo[0].token).has_value());
  const auto back = realCore.draft(draft);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->state, ComposeState::editing);
  flow->presentComposer(*back, false);
  EXPECT_EQ(flow->composer()->toField()->addresses().at(0).email, "ann@example.com");
  EXPECT_EQ(flow->composer()->editor()->toPlainText(), QStringLiteral("See you at noon"));
  const int toastsBefore = static_cast<int>(window.toasts.size());
  clock->advance(std::chrono::milliseconds(11'000));
  EXPECT_EQ(window.toasts.size(), toastsBefore);
}

TEST_F(ComposeFlowTest, TheOutcomeIsSentOnlyWhenTheDraftIsGone) {
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("x"));
  const ComposeDetail detail = flow->composer()->detail();
  flow->performCompose(CommandId::send);
  EXPECT_EQ(window.holds, QStringList{"Sending to \u2068ann@example.com\u2069 (10000)"});
  // A store failure is no news: checked again every 2 s, silently.
  core->scripted = {std::unexpected(CoreError{CoreError::Store{"busy"}}),
                    std::unexpected(CoreError{CoreError::InvalidArgument{"odd"}}),
                    withState(detail, ComposeState::sending),
                    std::unexpected(CoreError{CoreError::NotFound{}})};
  const QStringList before = window.toasts;
  clock->advance(std::chrono::milliseconds(10'999));
  EXPECT_EQ(core->scripted.size(), 4u);
  clock->advance(std::chrono::milliseconds(1));
  clock->advance(std::chrono::milliseconds(2000));
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(window.toasts, before);
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Sent to \u2068ann@example.com\u2069"));
  EXPECT_GE(window.applied, 1);
  clock->advance(std::chrono::milliseconds(60'000));
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Sent to \u2068ann@example.com\u2069"));
}

// A message that cannot be started says why in a person's words, never the interface's names.
TEST_F(ComposeFlowTest, AMessageThatCannotStartSaysWhyInWords) {
  struct Case {
    CoreError error;
    const char* toast;
  };
  const Case cases[] = {
      {CoreError{CoreError::NotConfigured{"drafts folder"}}, "Couldn't start the message: drafts folder isn't set up"},
      {CoreError{CoreError::Store{"disk full"}}, "Couldn't start the message: the disk is full; free some space, then try again"},
      {CoreError{CoreError::Store{"store lock poisoned"}},
       "Couldn't start the message: the mail store failed; try again, or restart Velmorant"},
      {CoreError{CoreError::InvalidArgument{"no such account"}}, "Couldn't start the message: no such account"},
  };
  for (const Case& c : cases) {
    core->openFailure = c.error;
    flow->performCompose(CommandId::compose);
    EXPECT_EQ(flow->composer(), nullptr);
    ASSERT_FALSE(window.toasts.empty());
    EXPECT_EQ(window.toasts.back(), QString::fromUtf8(c.toast));
  }
}

TEST_F(ComposeFlowTest, OfflineQueuedFailedAndTheEndOfTheWatch) {
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("x"));
  const ComposeDetail detail = flow->composer()->detail();
  window.offline = true;
  core->scripted = {withState(detail, ComposeState::held), withState(detail, ComposeState::held),
                    withState(detail, ComposeState::failed)};
  flow->checkSendOutcome(detail.id, QStringLiteral("Ann"), clock->now().count());
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Queued. Sends when you're back online."));
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(window.toasts.size(), 2);
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Couldn't send: the server refused it. It's in Drafts."));
  core->scripted = {withState(detail, ComposeState::failed, "mailbox full")};
  flow->checkSendOutcome(detail.id, QStringLiteral("Ann"), clock->now().count());
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Couldn't send: mailbox full. It's in Drafts."));
  // A reason that is a sentence of its own stands alone, told where the message is unless it says.
  const struct {
    const char* reason;
    const char* toast;
  } sentences[] = {
      {"This message may not have been sent. If it isn't in Sent, open it in Drafts and send it again.",
       "This message may not have been sent. If it isn't in Sent, open it in Drafts and send it again."},
      {"This account can't send mail.", "This account can't send mail. It's in Drafts."},
      {"ErrorQuotaExceeded: The mailbox is full.", "Couldn't send: ErrorQuotaExceeded: The mailbox is full. It's in Drafts."},
  };
  for (const auto& c : sentences) {
    core->scripted = {withState(detail, ComposeState::failed, c.reason)};
    flow->checkSendOutcome(detail.id, QStringLiteral("Ann"), clock->now().count());
    EXPECT_EQ(window.toasts.back(), QString::fromUtf8(c.toast));
  }
  // A send whose outcome stays unknown is settled within ten minutes of going out: still watched
  // at 700 s, so the user hears of it.
  core->scripted = {withState(detail, ComposeState::held),
                    withState(detail, ComposeState::failed, std::string(sentences[0].reason))};
  flow->checkSendOutcome(detail.id, QStringLiteral("Ann"), clock->now().count() - 700'000);
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(window.toasts.back(), QString::fromUtf8(sentences[0].toast));
  // Past 900 s nothing is checked again.
  core->scripted = {withState(detail, ComposeState::held), withState(detail, ComposeState::held)};
  flow->checkSendOutcome(detail.id, QStringLiteral("Ann"), clock->now().count() - 900'000);
  clock->advance(std::chrono::milliseconds(10'000));
  EXPECT_EQ(core->scripted.size(), 1u);
}

TEST_F(ComposeFlowTest, AHoldOfNothingIsCheckedAfterOneSecond) {
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("x"));
  const ComposeDetail detail = flow->composer()->detail();
  flow->sendComposer(true);
  EXPECT_EQ(window.holds.back(), QStringLiteral("Sending and archiving (10000)"));
  core->scripted = {std::unexpected(CoreError{CoreError::NotFound{}})};
  clock->advance(std::chrono::milliseconds(10'999));
  EXPECT_EQ(core->scripted.size(), 1u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(core->scripted.empty());
}

TEST_F(ComposeFlowTest, DiscardWithUndoAndClosingWarnings) {
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("keep me"));
  flow->performCompose(CommandId::discardDraft);
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Draft discarded [Undo]"));
  EXPECT_EQ(flow->composer(), nullptr);
  ASSERT_EQ(window.undo.size(), 1u);
  EXPECT_EQ(window.undo[0].command, CommandId::discardDraft);

  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("unsaved"));
  core->failSaves = true;
  EXPECT_FALSE(flow->closeComposer(true));
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Couldn't save this draft. Close again to lose your changes."));
  EXPECT_NE(flow->composer(), nullptr);
  EXPECT_TRUE(flow->closeComposer(true));
  EXPECT_EQ(flow->composer(), nullptr);

  // Escape saves and says so.
  core->failSaves = false;
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("saved"));
  flow->escapeInComposer();
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Draft saved"));
  // A blank one leaves nothing and says nothing.
  flow->performCompose(CommandId::compose);
  const int count = static_cast<int>(window.toasts.size());
  flow->escapeInComposer();
  EXPECT_EQ(window.toasts.size(), count);
  EXPECT_TRUE(flow->closedWithoutADraft());
}

// A docked reply that closes tells the thread what it left there, so that only that is scrolled
// to: the message sent, the draft kept, and nothing when a blank reply is dropped or a reply is
// thrown away (the thread's own later messages were scrolled to then).
TEST_F(ComposeFlowTest, AClosedReplyTellsTheThreadWhatItLeft) {
  struct Case {
    const char* name;
    const char* body;  // typed into the reply (none: left blank)
    std::function<void()> close;
    bool leaves;  // the reply's message stays in the thread
  };
  const Case cases[] = {
      {"blank, closed with Escape", nullptr, [&] { flow->escapeInComposer(); }, false},
      {"written, closed with Escape", "Thursday works", [&] { flow->escapeInComposer(); }, true},
      {"written, thrown away", "Not this time", [&] { flow->performCompose(CommandId::discardDraft); }, false},
      {"sent", "On my way", [&] { flow->performCompose(CommandId::send); }, true},
  };
  window.target = firstMessage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.focusIn = true;
    ASSERT_TRUE(flow->performCompose(CommandId::reply));
    ASSERT_NE(flow->composer(), nullptr);
    ASSERT_EQ(flow->composer()->host(), ComposerViewController::Host::dock);
    const std::int64_t message = flow->composer()->detail().message;
    if (c.body != nullptr) QTest::keyClicks(flow->composer()->editor(), QString::fromUtf8(c.body));
    window.undockedLeaving.clear();
    c.close();
    ASSERT_EQ(flow->composer(), nullptr);
    ASSERT_EQ(window.undockedLeaving.size(), 1u);
    EXPECT_EQ(window.undockedLeaving[0], c.leaves ? std::optional(message) : std::nullopt);
  }
}

TEST_F(ComposeFlowTest, QuitWarnsOnceAndHoldsForHeldSends) {
  flow->performCompose(CommandId::compose);
  writeTo(QStringLiteral("ann@example.com"), QStringLiteral("x"));
  core->failSaves = true;
  EXPECT_FALSE(flow->canQuit());
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Couldn't save this draft. Quit again to lose your changes."));
  EXPECT_TRUE(flow->canQuit());
  core->failSaves = false;
  EXPECT_FALSE(flow->holdQuitForSends());
  flow->performCompose(CommandId::send);
  EXPECT_TRUE(flow->holdQuitForSends());
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Sending 1 message before quitting"));
  EXPECT_LE(flow->pendingSendCount(), 1u);
}

TEST_F(ComposeFlowTest, SignatureEditorSavesCancelsAndRefusesFiles) {
  const std::int64_t account = *window.account;
  flow->openSignatureEditor(account);
  ASSERT_NE(flow->signatureEditor(), nullptr);
  EXPECT_EQ(flow->signatureSheet()->panelSize(), QSize(560, 320));
  EXPECT_TRUE(flow->signatureEditor()->editor()->isBlank());
  EXPECT_TRUE(flow->signatureEditor()->saveButton()->text().startsWith(QStringLiteral("Save  ")));
  // Files and pictures are refused.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile("/tmp/x.pdf")});
  QApplication::clipboard()->setMimeData(data);
  flow->signatureEditor()->editor()->paste();
  EXPECT_EQ(window.toasts.back(), QStringLiteral("A signature can't hold files or images"));
  // Saving unchanged removes it.
  flow->signatureEditor()->saveButton()->click();
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Signature removed"));
  EXPECT_EQ(flow->signatureEditor(), nullptr);
  // Writing one, with a composer of the account open: its draft takes the signature.
  flow->performCompose(CommandId::compose);
  flow->performCompose(CommandId::editSignature);
  ASSERT_NE(flow->signatureEditor(), nullptr);
  QTest::keyClicks(flow->signatureEditor()->editor(), QStringLiteral("Ann from Accounts"));
  core->failSignature = true;
  EXPECT_FALSE(flow->closeSignatureEditor(true));
  EXPECT_TRUE(window.toasts.back().startsWith(QStringLiteral("Couldn't save the signature: ")));
  core->failSignature = false;
  EXPECT_TRUE(flow->signatureEditorKeyDown(KeyStroke{"Return", true}));  // the send key saves
  EXPECT_EQ(window.toasts.back(), QStringLiteral("Signature saved"));
  ASSERT_TRUE(flow->composer()->detail().signature.has_value());
  EXPECT_TRUE(flow->composer()->offerRow()->isHidden());
  EXPECT_EQ(realCore.signature(account)->blocks, plainDoc({"Ann from Accounts"}).blocks);
  // Escape closes without saving.
  flow->openSignatureEditor(account);
  QTest::keyClicks(flow->signatureEditor()->editor(), QStringLiteral(" more"));
  EXPECT_TRUE(flow->signatureEditorKeyDown(KeyStroke{"Escape"}));
  EXPECT_EQ(flow->signatureEditor(), nullptr);
  EXPECT_EQ(realCore.signature(account)->blocks, plainDoc({"Ann from Accounts"}).blocks);
}

TEST(ComposeFlowUndoList, KeepsTheLatestFifty) {
  std::vector<ComposeDone> stack;
  for (int i = 0; i < 51; ++i) {
    ComposeDone done;
    done.token = std::to_string(i);
    pushCapped(stack, done);
  }
  ASSERT_EQ(stack.size(), 50u);
  EXPECT_EQ(stack.front().token, "1");
  EXPECT_EQ(stack.back().token, "50");
}

TEST(ComposeFlowCommands, TheComposersOwnAndTheMenusSets) {
  EXPECT_EQ(ComposeFlow::composerCommands().size(), 28u);
  EXPECT_FALSE(ComposeFlow::composerCommands().contains(CommandId::editSignature));
  EXPECT_EQ(ComposeFlow::composeMenuCommands().size(), 31u);
  EXPECT_TRUE(ComposeFlow::composeMenuCommands().contains(CommandId::discardDraft));
}

}  // namespace
}  // namespace velmorant::shell
