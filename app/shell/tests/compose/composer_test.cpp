#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest/QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <velmorant/platform/system_wall_clock.hpp>

#include "compose/compose_support.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/compose/composer.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using bindings::ComposeDetail;
using bindings::MailAddress;
using namespace testing;

// The real core with a few calls counted or made to fail.
class TestComposerCore final : public CoreComposer {
 public:
  using CoreComposer::CoreComposer;
  Result<void> saveDraft(std::int64_t draft, const bindings::ComposeEdit& edit) const override {
    ++saves;
    lastSaved = edit;
    if (failSaves) return std::unexpected(bindings::CoreError{bindings::CoreError::Store{"disk full"}});
    return CoreComposer::saveDraft(draft, edit);
  }
  Result<ComposeDetail> draft(std::int64_t draft) const override {
    ++draftReads;
    if (!scriptedDrafts.empty()) {
      ComposeDetail next = scriptedDrafts.front();
      if (scriptedDrafts.size() > 1) scriptedDrafts.erase(scriptedDrafts.begin());
      return next;
    }
    return CoreComposer::draft(draft);
  }
  Result<std::int64_t> addAttachment(std::int64_t draft, const std::string& path, const std::string& filename,
                                     const std::optional<std::string>& mime) const override {
    {
      const std::lock_guard lock(mutex);
      added.push_back({path, filename, mime});
    }
    if (fakeAttach) return 1;
    return CoreComposer::addAttachment(draft, path, filename, mime);
  }

  struct Added {
    std::string path;
    std::string filename;
    std::optional<std::string> mime;
  };
  mutable int saves = 0;
  mutable std::optional<bindings::ComposeEdit> lastSaved;
  bool failSaves = false;
  mutable int draftReads = 0;
  mutable std::vector<ComposeDetail> scriptedDrafts;
  bool fakeAttach = false;
  mutable std::mutex mutex;
  mutable std::vector<Added> added;
};

class ComposerTest : public ::testing::Test {
 protected:
  ComposerTest() {
    platform::testing::app();
    auto seeded = realCore.seedDemoMailbox(0);
    if (!seeded) throw std::runtime_error("no demo mailbox");
    account = *seeded;
    core = std::make_shared<TestComposerCore>(realCore);
    pictures = std::make_shared<PastedPictures>(folder.path());
  }

  std::unique_ptr<ComposerViewController> open(const bindings::ComposeSpec& spec, ComposerViewController::Host host) {
    auto detail = realCore.openCompose(spec);
    if (!detail) throw std::runtime_error("openCompose failed");
    return make(*detail, host);
  }
  std::unique_ptr<ComposerViewController> make(ComposeDetail detail, ComposerViewController::Host host) {
    ComposerServices services;
    services.clock = clock;
    services.contacts = std::make_shared<CoreContactSource>(realCore);
    services.pictures = pictures;
    auto composer = std::make_unique<ComposerViewController>(core, std::move(detail), host, services);
    composer->onToast = [this](const QString& text) { toasts << text; };
    composer->resize(640, 560);
    return composer;
  }
  std::int64_t firstMessage() {
    auto view = realCore.openView(bindings::ViewSpec{bindings::ViewSpec::Inbox{account}});
    auto page = view->page(0, 5);
    return page->rows.front().id;
  }
  void typeInEditor(ComposerViewController& composer, const QString& text) {
    QTest::keyClicks(composer.editor(), text);
  }

  platform::testing::TempFolder folder;
  platform::testing::TempFolder data;
  const bindings::Core realCore{bindings::CoreConfig{data.path().string()}, std::make_shared<platform::SystemWallClock>(),
                                nullptr, nullptr, nullptr, nullptr};
  std::int64_t account = 0;
  std::shared_ptr<TestComposerCore> core;
  std::shared_ptr<ManualComposeClock> clock = std::make_shared<ManualComposeClock>();
  std::shared_ptr<PastedPictures> pictures;
  QStringList toasts;
};

TEST_F(ComposerTest, ABurstOfKeystrokesSavesOnce) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  EXPECT_TRUE(composer->saveNow());  // nothing changed: no call
  EXPECT_EQ(core->saves, 0);
  composer->editor()->setFocus();
  for (const QString& word : {QStringLiteral("Hello "), QStringLiteral("there")}) {
    typeInEditor(*composer, word);
    clock->advance(300);
  }
  EXPECT_EQ(core->saves, 0);
  clock->advance(100);
  EXPECT_EQ(core->saves, 1);
  EXPECT_EQ(composer->savedText(), QStringLiteral("Saved"));
  const auto stored = realCore.draft(composer->detail().id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->edit.doc, composer->editor()->composeDoc());
  clock->advance(5000);
  EXPECT_EQ(core->saves, 1);
}

TEST_F(ComposerTest, AFailedSaveStaysDirtyUntilOneSucceeds) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  core->failSaves = true;
  composer->warnedUnsaved = true;
  composer->warnedUnsavedForDelete = true;
  composer->subjectField()->setText(QStringLiteral("Plans"));
  Q_EMIT composer->subjectField()->textEdited(QStringLiteral("Plans"));
  clock->advance(400);
  EXPECT_EQ(composer->savedText(), QStringLiteral("Couldn't save"));
  EXPECT_TRUE(composer->dirty());
  EXPECT_TRUE(toasts.isEmpty());
  core->failSaves = false;
  EXPECT_TRUE(composer->saveNow());
  EXPECT_EQ(composer->savedText(), QStringLiteral("Saved"));
  EXPECT_FALSE(composer->warnedUnsaved);
  EXPECT_FALSE(composer->warnedUnsavedForDelete);
  EXPECT_EQ(realCore.draft(composer->detail().id)->edit.subject, "Plans");
}

TEST_F(ComposerTest, SheetTitleFollowsTheSubject) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  EXPECT_EQ(composer->title(), QStringLiteral("New message"));
  composer->subjectField()->setText(QStringLiteral("Lunch"));
  Q_EMIT composer->subjectField()->textEdited(QStringLiteral("Lunch"));
  EXPECT_EQ(composer->title(), QStringLiteral("Lunch"));
}

TEST_F(ComposerTest, ADockedReplyCollapsesItsHeaderUntilAsked) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::Reply{firstMessage(), false}},
                       ComposerViewController::Host::dock);
  ASSERT_FALSE(composer->detail().edit.to.empty());
  for (QWidget* row : {composer->toRow(), composer->ccRow(), composer->bccRow(), composer->subjectRow()}) {
    EXPECT_TRUE(row->isHidden());
  }
  EXPECT_TRUE(composer->title().startsWith(QStringLiteral("Reply to ")));
  EXPECT_TRUE(composer->perform(CommandId::editRecipients));
  for (QWidget* row : {composer->toRow(), composer->ccRow(), composer->bccRow(), composer->subjectRow()}) {
    EXPECT_FALSE(row->isHidden());
  }
  int wanted = 0;
  composer->onDockHeight = [&](int height) { wanted = height; };
  typeInEditor(*composer, QStringLiteral("x"));
  EXPECT_GE(wanted, 300);
}

TEST_F(ComposerTest, FooterWarnsPastThirtyFiveMegabytesAndShowsNudges) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  ComposeDetail detail = composer->detail();
  detail.attachments = {bindings::ComposeAttachment{1, "a.bin", 36'700'000, "done"}};
  detail.carried = {bindings::CarriedFile{2, "b.bin", 160}};
  composer->setDetail(detail);
  EXPECT_EQ(composer->footerText(), QStringLiteral("Undo send for 10 s"));
  detail.carried[0].size = 161;
  composer->setDetail(detail);
  EXPECT_EQ(composer->footerText(), QStringLiteral("Over 35 MB may be refused by the server"));
  composer->showNudge(QStringLiteral("No subject"));
  EXPECT_EQ(composer->footerText(), QStringLiteral("No subject.  again to send"));
  composer->subjectField()->setText(QStringLiteral("s"));
  Q_EMIT composer->subjectField()->textEdited(QStringLiteral("s"));
  EXPECT_FALSE(composer->nudge().has_value());
  EXPECT_EQ(composer->footerText(), QStringLiteral("Over 35 MB may be refused by the server"));
}

TEST_F(ComposerTest, BlankRecipientsAndInvalidAddresses) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  EXPECT_TRUE(composer->isBlank());
  EXPECT_FALSE(composer->hasRecipients());
  EXPECT_FALSE(composer->hasInvalidRecipient());
  composer->toField()->field()->setText(QStringLiteral("ann@"));
  EXPECT_FALSE(composer->isBlank());
  EXPECT_TRUE(composer->hasRecipients());
  EXPECT_TRUE(composer->hasInvalidRecipient());
  composer->toField()->field()->clear();
  composer->ccField()->setAddresses({MailAddress{std::nullopt, "bob@nodot"}});
  EXPECT_TRUE(composer->hasInvalidRecipient());
  composer->ccField()->setAddresses({MailAddress{"Bob", "bob@example.com"}});
  EXPECT_FALSE(composer->hasInvalidRecipient());
  // The typed text becomes chips when the edit is read.
  composer->bccField()->field()->setText(QStringLiteral("\"Doe, Jo\" <jo@example.com>"));
  const bindings::ComposeEdit edit = composer->currentEdit();
  ASSERT_EQ(edit.bcc.size(), 1u);
  EXPECT_EQ(edit.bcc[0].name, "Doe, Jo");
  auto reply = open(bindings::ComposeSpec{bindings::ComposeSpec::Reply{firstMessage(), false}},
                    ComposerViewController::Host::dock);
  EXPECT_FALSE(reply->isBlank());
}

TEST_F(ComposerTest, FilesOverTheLimitAreRefusedOthersCopiedOffTheMainThread) {
  core->fakeAttach = true;
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  const auto sized = [&](const char* name, std::uint64_t size) {
    const std::filesystem::path path = folder.path() / name;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);  // sparse: nothing is written
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  const QList<QUrl> files = {sized("edge.pdf", 157'286'400), sized("over.bin", 157'286'401), sized("notes.txt", 12)};
  composer->attach(files);
  EXPECT_EQ(toasts, QStringList{"over.bin is over the 150 MB limit"});
  EXPECT_EQ(composer->addingFiles(), 2);
  EXPECT_FALSE(composer->isBlank());
  ASSERT_TRUE(platform::testing::runUntil([&] { return composer->addingFiles() == 0; }));
  std::vector<std::string> names;
  for (const auto& added : core->added) names.push_back(added.filename);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"edge.pdf", "notes.txt"}));
  for (const auto& added : core->added) {
    if (added.filename == "edge.pdf") EXPECT_EQ(added.mime, "application/pdf");
    if (added.filename == "notes.txt") EXPECT_EQ(added.mime, "text/plain");
  }
}

TEST_F(ComposerTest, APastedScreenshotIsAttachedAndItsPrivateCopyRemoved) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  QImage image(20, 20, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  for (int i = 0; i < 2; ++i) {
    auto* data = new QMimeData;
    data->setImageData(image);
    QApplication::clipboard()->setMimeData(data);
    composer->editor()->paste();
  }
  ASSERT_TRUE(platform::testing::runUntil([&] { return composer->addingFiles() == 0; }));
  ASSERT_EQ(core->added.size(), 2u);
  EXPECT_NE(core->added[0].path, core->added[1].path);
  for (const auto& added : core->added) {
    EXPECT_EQ(added.filename, "Pasted image.png");
    EXPECT_FALSE(std::filesystem::exists(added.path));
  }
  ASSERT_EQ(composer->detail().attachments.size(), 2u);
  EXPECT_EQ(composer->detail().attachments[0].filename, "Pasted image.png");
  EXPECT_TRUE(std::filesystem::is_empty(pictures->folder()));
  EXPECT_FALSE(composer->chipsBox()->isHidden());
}

TEST_F(ComposerTest, UploadsArePolledOnceASecondUntilTheyFinish) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  ComposeDetail pending = composer->detail();
  pending.attachments = {bindings::ComposeAttachment{5, "big.mov", 2'000'000, "pending"}};
  ComposeDetail uploading = pending;
  uploading.attachments[0].state = "uploading";
  ComposeDetail failed = pending;
  failed.attachments[0].state = "failed";
  core->scriptedDrafts = {pending, uploading, failed};
  composer->reloadDetail();
  EXPECT_EQ(core->draftReads, 1);
  auto chips = composer->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 1);
  EXPECT_EQ(chips[0]->detail(), QStringLiteral("Waiting to upload \u00B7 2 MB"));
  clock->advance(999);
  EXPECT_EQ(core->draftReads, 1);
  clock->advance(1);
  EXPECT_EQ(core->draftReads, 2);
  EXPECT_EQ(composer->findChildren<AttachmentChip*>()[0]->detail(), QStringLiteral("Uploading \u00B7 2 MB"));
  clock->advance(1000);
  EXPECT_EQ(core->draftReads, 3);
  AttachmentChip* chip = composer->findChildren<AttachmentChip*>()[0];
  EXPECT_TRUE(chip->failed());
  EXPECT_EQ(chip->detail(), QStringLiteral("Upload failed"));
  clock->advance(5000);
  EXPECT_EQ(core->draftReads, 3);
}

TEST_F(ComposerTest, AForwardCarriesTheOriginalsFiles) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::Forward{firstMessage()}},
                       ComposerViewController::Host::dock);
  EXPECT_FALSE(composer->toRow()->isHidden());  // a forward opens with its recipients shown
  ComposeDetail unlisted = composer->detail();
  unlisted.carried.clear();
  unlisted.carriedUnlisted = true;
  composer->setDetail(unlisted);
  auto* note = composer->findChild<QLabel*>(QStringLiteral("carriedNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("The original's files go with this. They will be listed here once it has loaded."));
  ComposeDetail listed = unlisted;
  listed.carriedUnlisted = false;
  listed.carried = {bindings::CarriedFile{9, "report.pdf", 1'234'567}};
  core->scriptedDrafts = {listed};
  composer->reloadDetail();
  const auto chips = composer->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 1);
  EXPECT_EQ(chips[0]->detail(), QStringLiteral("From the original \u00B7 1.2 MB"));
  EXPECT_EQ(composer->findChild<QLabel*>(QStringLiteral("carriedNote")), nullptr);
  // Nothing at all: the strip's row hides.
  listed.carried.clear();
  composer->setDetail(listed);
  EXPECT_TRUE(composer->chipsBox()->isHidden());
}

TEST_F(ComposerTest, DropsAndTheChooserAttachLocalFiles) {
  core->fakeAttach = true;
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  composer->show();
  const std::filesystem::path file = folder.path() / "dropped.txt";
  std::ofstream(file) << "x";
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string())), QUrl("https://example.com/x")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(composer.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(composer.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(platform::testing::runUntil([&] { return composer->addingFiles() == 0 && core->added.size() == 1; }));
  composer->chooseFiles();
  QFileDialog* chooser = composer->fileChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
  EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFiles);
  Q_EMIT chooser->urlsSelected({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  chooser->reject();
  ASSERT_TRUE(platform::testing::runUntil([&] { return composer->addingFiles() == 0 && core->added.size() == 2; }));
}

TEST_F(ComposerTest, SignatureToggleAndTheQuotedOriginal) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  EXPECT_TRUE(composer->perform(CommandId::toggleSignature));
  EXPECT_EQ(toasts, QStringList{"No signature yet. Edit signature\u2026 sets one."});
  ComposeDetail signed_ = composer->detail();
  signed_.signature = plainDoc({"Ann", "\u0622\u0646"});
  signed_.edit.includeSignature = true;
  auto withSignature = make(signed_, ComposerViewController::Host::sheet);
  EXPECT_FALSE(withSignature->signatureRow()->isHidden());
  withSignature->perform(CommandId::toggleSignature);
  EXPECT_TRUE(withSignature->signatureRow()->isHidden());
  EXPECT_FALSE(withSignature->currentEdit().includeSignature);

  auto reply = open(bindings::ComposeSpec{bindings::ComposeSpec::Reply{firstMessage(), false}},
                    ComposerViewController::Host::dock);
  ASSERT_TRUE(reply->detail().source.has_value());
  toasts.clear();
  reply->perform(CommandId::toggleQuote);
  const auto body = realCore.messageBody(*reply->detail().source, false, false);
  ASSERT_TRUE(body.has_value());
  if (std::holds_alternative<bindings::BodyResult::Ready>(body->value)) {
    EXPECT_FALSE(reply->quoteView()->isHidden());
    EXPECT_TRUE(toasts.isEmpty());
  } else {
    EXPECT_EQ(toasts, QStringList{"The original isn't on this computer yet"});
    EXPECT_TRUE(reply->quoteView()->isHidden());
  }
  reply->perform(CommandId::removeQuote);
  EXPECT_TRUE(reply->quoteBar()->isHidden());
  EXPECT_FALSE(reply->currentEdit().includeQuote);
}

TEST_F(ComposerTest, FormatCommandsReachTheEditorAndAddLinkHintsThroughTheToast) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  composer->show();
  EXPECT_TRUE(composer->perform(CommandId::bold));
  EXPECT_FALSE(composer->perform(CommandId::archive));
  EXPECT_TRUE(composer->perform(CommandId::addLink));
  EXPECT_EQ(toasts, QStringList{"Select the text to link first"});
  EXPECT_TRUE(composer->perform(CommandId::showBcc));
  EXPECT_FALSE(composer->bccRow()->isHidden());
}

}  // namespace
}  // namespace velmorant::shell
