#include <QClipboard>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTextBrowser>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest/QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <semaphore>

#include <velmorant/platform/system_wall_clock.hpp>

#include "compose/compose_support.hpp"
#include "palette/theme_scope.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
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
    if (gate) gate->acquire();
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
  // When set, each copy waits for one release.
  std::shared_ptr<std::counting_semaphore<8>> gate;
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
    services.timers = clock;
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
  std::shared_ptr<ManualTimers> clock = std::make_shared<ManualTimers>();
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
    clock->advance(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(core->saves, 0);
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(core->saves, 1);
  EXPECT_EQ(composer->savedText(), QStringLiteral("Saved"));
  const auto stored = realCore.draft(composer->detail().id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->edit.doc, composer->editor()->composeDoc());
  clock->advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(core->saves, 1);
}

TEST_F(ComposerTest, AFailedSaveStaysDirtyUntilOneSucceeds) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  core->failSaves = true;
  composer->warnedUnsaved = true;
  composer->warnedUnsavedForDelete = true;
  composer->subjectField()->setText(QStringLiteral("Plans"));
  Q_EMIT composer->subjectField()->textEdited(QStringLiteral("Plans"));
  clock->advance(std::chrono::milliseconds(400));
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

// A subject longer than the sheet's title line ends at its last whole word that fits, with "…",
// whole in the title's tooltip (it was clipped in the middle of a word); a short one shows whole.
TEST_F(ComposerTest, ALongSubjectEndsTheTitleAtAWholeWord) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  auto* head = composer->findChild<PressableLabel*>(QStringLiteral("head"));
  ASSERT_NE(head, nullptr);
  const QString subject =
      QStringLiteral("Quarterly planning notes for the northern region office relocation and the budget review");
  composer->subjectField()->setText(subject);
  Q_EMIT composer->subjectField()->textEdited(subject);
  for (const int width : {900, 640, 420}) {
    SCOPED_TRACE(width);
    composer->resize(width, 500);
    composer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
    QCoreApplication::processEvents();
    (void)composer->grab();  // paints the title, which sets the tooltip of a cut text
    const QString shown = head->shownText();
    EXPECT_LE(head->fontMetrics().horizontalAdvance(shown), head->contentsRect().width()) << shown.toStdString();
    if (head->fontMetrics().horizontalAdvance(subject) <= head->contentsRect().width()) {
      EXPECT_EQ(shown, subject);
      continue;
    }
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const QString words = shown.chopped(1);
    EXPECT_TRUE(subject.startsWith(words + QLatin1Char(' '))) << shown.toStdString();
    EXPECT_EQ(head->toolTip(), subject);
  }
  composer->subjectField()->setText(QStringLiteral("Lunch"));
  Q_EMIT composer->subjectField()->textEdited(QStringLiteral("Lunch"));
  (void)composer->grab();
  EXPECT_EQ(head->shownText(), QStringLiteral("Lunch"));
  EXPECT_TRUE(head->toolTip().isEmpty());
}

// Every row title shows whole ("Subject" was cut to "Subjec" by a fixed 58-point column), the
// fields stay lined up, and the text starts 16 points in from the editor's leading edge.
TEST_F(ComposerTest, RowTitlesShowWholeAndTheTextIsInset) {
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  composer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
  std::set<int> widths;
  for (QWidget* row : {composer->toRow(), composer->ccRow(), composer->bccRow(), composer->subjectRow()}) {
    const auto labels = row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(labels.isEmpty());
    QLabel* title = labels.front();
    SCOPED_TRACE(title->text().toStdString());
    EXPECT_GE(title->minimumWidth(), title->sizeHint().width());
    EXPECT_GE(title->minimumWidth(), title->fontMetrics().horizontalAdvance(title->text()));
    widths.insert(title->minimumWidth());
  }
  EXPECT_EQ(widths.size(), 1u) << "the fields are not lined up";
  EXPECT_GE(*widths.begin(), 58);

  ComposeTextView* editor = composer->editor();
  const QPoint textStart = editor->viewport()->mapTo(editor, editor->cursorRect(QTextCursor(editor->document())).topLeft());
  EXPECT_GE(textStart.x(), 16);
  EXPECT_LE(textStart.x(), 24);
  EXPECT_GE(textStart.y(), 10);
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
    if (added.filename == "edge.pdf") {
      EXPECT_EQ(added.mime, "application/pdf");
    }
    if (added.filename == "notes.txt") {
      EXPECT_EQ(added.mime, "text/plain");
    }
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

// A chip's detail line says where its upload stands: "Waiting to upload · Zero bytes" was cut to
// "Waiting to upload · Zer" in a chip of fixed width at the desktop's font sizes. The detail now
// shows whole at every text size (the chip grows when it must), a long name is still cut in the
// middle, and a chip whose texts fit keeps its usual width.
TEST(ComposerAttachmentChip, TheDetailLineShowsWhole) {
  testing::ThemeScope theme;
  const QString longName = QString(120, QLatin1Char('n')) + QStringLiteral(".pdf");
  for (const auto size : {Theme::TextSize::small, Theme::TextSize::medium, Theme::TextSize::large}) {
    theme.setTextSize(size);
    for (const auto& [name, detail] : {std::pair{QStringLiteral("doc.pdf"), QStringLiteral("Waiting to upload \u00B7 Zero bytes")},
                                       std::pair{QStringLiteral("doc.pdf"), QStringLiteral("From the original \u00B7 6.7 MB")},
                                       std::pair{longName, QStringLiteral("Uploading \u00B7 6.7 MB")},
                                       std::pair{QStringLiteral("a.pdf"), QStringLiteral("12 KB")}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(size)) + " " + detail.toStdString());
      AttachmentChip chip(1, name, detail, false, {});
      chip.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
      auto* line = chip.findChild<QLabel*>(QStringLiteral("detail"));
      ASSERT_NE(line, nullptr);
      EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(detail));
      EXPECT_GE(chip.width(), 238);
      EXPECT_EQ(chip.height(), 42);
      if (name == longName) EXPECT_TRUE(chip.findChild<QLabel*>(QStringLiteral("name"))->text().contains(QChar(0x2026)));
      if (detail == QStringLiteral("12 KB")) EXPECT_EQ(chip.width(), 238);
    }
  }
}

// Chips in a row of files stand apart, each remove button inside its own chip and under no other
// chip, on one line and wrapped (the row placed each chip by its layout's size, narrower than the
// chip's fixed width, so each covered the end of the one before, its remove button half hidden).
TEST(ComposerAttachmentChip, ChipsInARowStandApartWithTheirRemoveButtonsClear) {
  testing::ThemeScope theme;
  for (const int width : {900, 500, 300}) {
    SCOPED_TRACE(width);
    FlowView row;
    row.spacing = 8;
    for (const char* name : {"Retainer-Q1-redlines.pdf", "Fee-schedule-2027.xlsx", "Signed-NDA-scan.pdf"})
      row.addItem(new AttachmentChip(1, QString::fromUtf8(name), QStringLiteral("From the original \u00B7 217 KB"),
                                     false, {}));
    row.resize(width, 200);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QCoreApplication::processEvents();
    std::vector<QRect> chips;
    for (const auto& item : row.items()) chips.push_back(item->geometry());
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const QWidget* remove = row.items()[i]->findChild<QWidget*>(QStringLiteral("remove"));
      ASSERT_NE(remove, nullptr);
      const QRect button(remove->mapTo(&row, QPoint(0, 0)), remove->size());
      EXPECT_TRUE(chips[i].contains(button)) << i;
      EXPECT_LE(chips[i].right(), row.width() - 1) << i;
      for (std::size_t j = 0; j < chips.size(); ++j) {
        if (j == i) continue;
        EXPECT_FALSE(chips[i].intersects(chips[j])) << i << " and " << j;
        EXPECT_FALSE(chips[j].intersects(button)) << "chip " << j << " covers the remove button of " << i;
      }
    }
  }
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
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(core->draftReads, 1);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(core->draftReads, 2);
  EXPECT_EQ(composer->findChildren<AttachmentChip*>()[0]->detail(), QStringLiteral("Uploading \u00B7 2 MB"));
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(core->draftReads, 3);
  AttachmentChip* chip = composer->findChildren<AttachmentChip*>()[0];
  EXPECT_TRUE(chip->failed());
  EXPECT_EQ(chip->detail(), QStringLiteral("Upload failed"));
  clock->advance(std::chrono::milliseconds(5000));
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

// The files the composer's attachment strip shows, by name.
QStringList attachmentChips(const ComposerViewController& composer) {
  QStringList names;
  for (const QPointer<QWidget>& item : composer.chipsRow()->items()) {
    if (const auto* chip = qobject_cast<AttachmentChip*>(item.data()); chip && chip->isVisible())
      names << chip->filename();
  }
  return names;
}

TEST_F(ComposerTest, QtsOwnFileDialogAndThePortalsEachAttachTheChosenFilesOnce) {
  qputenv("VELMORANT_PLAIN_DIALOGS", "1");
  auto composer = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  composer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
  const std::filesystem::path first = folder.path() / "chosen.txt";
  const std::filesystem::path second = folder.path() / "portal.txt";
  std::ofstream(first) << "first";
  std::ofstream(second) << "second";

  // Qt's own dialog: choosing a file and pressing Open tells the file by its name only.
  composer->chooseFiles();
  QPointer<QFileDialog> chooser = composer->fileChooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
  chooser->setDirectory(QString::fromStdString(folder.path().string()));
  chooser->selectFile(QStringLiteral("chosen.txt"));
  QPushButton* openButton = chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  ASSERT_TRUE(QTest::qWaitFor([&] { return openButton->isEnabled(); }));
  openButton->click();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !chooser && composer->addingFiles() == 0; }));
  ASSERT_EQ(core->added.size(), 1u);
  EXPECT_EQ(core->added[0].filename, "chosen.txt");
  ASSERT_TRUE(platform::testing::runUntil([&] { return composer->chipsBox()->isVisible(); }));
  EXPECT_EQ(attachmentChips(*composer), QStringList{"chosen.txt"});

  // The desktop portal's tells the same choice twice, as addresses and as names: one copy.
  composer->chooseFiles();
  chooser = composer->fileChooser();
  ASSERT_NE(chooser, nullptr);
  const QString path = QString::fromStdString(second.string());
  Q_EMIT chooser->urlsSelected({QUrl::fromLocalFile(path)});
  Q_EMIT chooser->filesSelected({path});
  chooser->reject();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !chooser && composer->addingFiles() == 0; }));
  ASSERT_EQ(core->added.size(), 2u);
  EXPECT_EQ(core->added[1].filename, "portal.txt");
  EXPECT_TRUE(platform::testing::runUntil([&] { return attachmentChips(*composer).size() == 2; }));
  qunsetenv("VELMORANT_PLAIN_DIALOGS");
}

// Every footer button as wide as its text needs, at any width the composer is given; the keys
// are written out where there is room and kept in the tooltips where there is not.
TEST_F(ComposerTest, TheFooterButtonsAreNeverCut) {
  struct Case {
    const char* name;
    ComposerViewController::Host host;
    int width;
    bool keysShown;
  };
  const Case cases[] = {{"docked, narrow", ComposerViewController::Host::dock, 420, false},
                        {"docked, wide", ComposerViewController::Host::dock, 900, true},
                        {"sheet", ComposerViewController::Host::sheet, 780, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto detail = realCore.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{account}});
    ASSERT_TRUE(detail.has_value());
    ComposerServices services;
    services.timers = clock;
    services.registry = std::make_shared<CommandRegistry>(CommandRegistry::fromCore());
    auto composer = std::make_unique<ComposerViewController>(core, std::move(*detail), c.host, services);
    composer->resize(c.width, 420);
    composer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
    QPushButton* send = composer->sendButton();
    ASSERT_TRUE(platform::testing::runUntil([&] { return send->width() > 0 && send->isVisible(); }));
    QCoreApplication::processEvents();
    const QList<QPushButton*> buttons = send->parentWidget()->findChildren<QPushButton*>();
    ASSERT_GE(buttons.size(), 4);
    for (const QPushButton* button : buttons) {
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      const QRect placed(button->mapTo(send->parentWidget(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(send->parentWidget()->rect().contains(placed)) << button->text().toStdString();
    }
    EXPECT_EQ(send->text().contains(u'+'), c.keysShown) << send->text().toStdString();
    if (!c.keysShown) {
      EXPECT_TRUE(send->toolTip().startsWith(QStringLiteral("Send ("))) << send->toolTip().toStdString();
    }
    if (c.host == ComposerViewController::Host::dock) {
      auto* archive = composer->findChild<QPushButton*>(QStringLiteral("sendAndArchive"));
      ASSERT_NE(archive, nullptr);
      EXPECT_TRUE(archive->text().startsWith(QStringLiteral("Send and archive"))) << archive->text().toStdString();
    }
    EXPECT_EQ(composer->footerText(), QStringLiteral("Undo send for 10 s"));
  }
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

  // The preview is drawn faded.
  auto* faded = qobject_cast<QGraphicsOpacityEffect*>(withSignature->signatureText()->graphicsEffect());
  ASSERT_NE(faded, nullptr);
  EXPECT_DOUBLE_EQ(faded->opacity(), 0.7);

  auto reply = open(bindings::ComposeSpec{bindings::ComposeSpec::Reply{firstMessage(), false}},
                    ComposerViewController::Host::dock);
  ASSERT_TRUE(reply->detail().source.has_value());
  toasts.clear();
  // Without the window's web-view pool the quoted original cannot be shown: nothing happens.
  reply->perform(CommandId::toggleQuote);
  EXPECT_TRUE(reply->quoteHost()->isHidden());
  EXPECT_EQ(reply->quoteView(), nullptr);
  EXPECT_TRUE(toasts.isEmpty());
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

// Selects `count` characters from `from` in the composer's editor.
void select(ComposerViewController& composer, int from, int count) {
  QTextCursor cursor = composer.editor()->textCursor();
  cursor.setPosition(from);
  cursor.setPosition(from + count, QTextCursor::KeepAnchor);
  composer.editor()->setTextCursor(cursor);
}

TEST_F(ComposerTest, ASelectionFloatsTheFormatBarAboveItsLine) {
  ComposeDetail detail = realCore.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}).value();
  detail.edit.doc = plainDoc({"First line", "Second line of the message", "Third"});
  auto composer = make(detail, ComposerViewController::Host::sheet);
  composer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
  FormatBar* bar = composer->formatBar();
  EXPECT_TRUE(bar->isHidden());

  select(*composer, 11, 6);  // "Second"
  ASSERT_FALSE(bar->isHidden());
  QTextCursor start(composer->editor()->document());
  start.setPosition(11);
  const QPoint line = composer->editor()->viewport()->mapTo(composer.get(), composer->editor()->cursorRect(start).topLeft());
  EXPECT_EQ(bar->size(), bar->sizeHint());
  EXPECT_EQ(bar->y(), std::max(line.y() - bar->height() - 6, 4));
  EXPECT_EQ(bar->x(), std::max(std::min(line.x(), composer->width() - bar->width() - 8), 8));
  EXPECT_GE(bar->x(), 8);
  EXPECT_LE(bar->x() + bar->width(), composer->width() - 8);

  // Bold from the bar reaches the selected run; the eighth button opens the panel under the bar.
  bar->buttons()[0]->click();
  const bindings::ComposeEdit bolded = composer->currentEdit();
  ASSERT_EQ(bolded.doc.blocks.size(), 3U);
  const auto& second = std::get<bindings::DocBlock::Text>(bolded.doc.blocks[1].value).block.spans;
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front().text, "Second");
  EXPECT_TRUE(second.front().bold);
  bar->buttons()[7]->click();
  ASSERT_NE(composer->formatPanel(), nullptr);
  FormatPanel* panel = composer->formatPanel();
  EXPECT_EQ(panel->geometry().topLeft(), QPoint(bar->x(), bar->y() + bar->height() + 4));
  EXPECT_EQ(panel->size(), panel->sizeHint());
  panel->buttons()[7]->click();  // Red
  const bindings::ComposeEdit red = composer->currentEdit();
  const auto& coloured = std::get<bindings::DocBlock::Text>(red.doc.blocks[1].value).block.spans;
  EXPECT_EQ(coloured.front().color, bindings::TextColor::red);
  bar->buttons()[7]->click();
  EXPECT_EQ(composer->formatPanel(), nullptr);

  // An empty selection hides the bar and forgets an open panel.
  bar->buttons()[7]->click();
  ASSERT_NE(composer->formatPanel(), nullptr);
  select(*composer, 3, 0);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(composer->formatPanel(), nullptr);
}

TEST_F(ComposerTest, TheBarsDirectionButtonFlipsTheParagraphAtTheSelection) {
  ComposeDetail detail = realCore.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}).value();
  detail.edit.doc = plainDoc({"One", "Two"});
  auto composer = make(detail, ComposerViewController::Host::sheet);
  composer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
  const auto direction = [&](int block) {
    return composer->editor()->document()->findBlockByNumber(block).blockFormat().layoutDirection();
  };
  select(*composer, 4, 3);  // "Two"
  composer->formatBar()->buttons()[6]->click();
  EXPECT_EQ(direction(1), Qt::RightToLeft);
  EXPECT_NE(direction(0), Qt::RightToLeft);
  EXPECT_TRUE(composer->dirty());
  EXPECT_EQ(std::get<bindings::DocBlock::Text>(composer->currentEdit().doc.blocks[1].value).block.dir,
            bindings::TextDirection::rtl);
  composer->formatBar()->buttons()[6]->click();
  EXPECT_EQ(direction(1), Qt::LeftToRight);
}

TEST_F(ComposerTest, TheAaButtonPopsUpTheFormatMenuUnderItself) {
  ComposeDetail detail = realCore.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}).value();
  detail.edit.doc = plainDoc({"Make this italic"});
  auto composer = make(detail, ComposerViewController::Host::sheet);  // no registry: one is made from the catalogue
  composer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
  select(*composer, 10, 6);
  composer->formatButton()->click();
  QMenu* menu = composer->formatMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->title(), QStringLiteral("Format"));
  const QPoint under = composer->formatButton()->mapToGlobal(QPoint(0, composer->formatButton()->height() + 4));
  EXPECT_EQ(menu->pos().x(), under.x());
  QAction* italic = nullptr;
  QStringList submenus;
  for (QAction* action : menu->actions()) {
    if (action->menu() != nullptr) submenus << action->text();
    if (action->text().contains(QStringLiteral("Italic"))) italic = action;
  }
  EXPECT_EQ(submenus, (QStringList{"Font", "Colour"}));
  ASSERT_NE(italic, nullptr);
  italic->trigger();
  const bindings::ComposeEdit edit = composer->currentEdit();
  const auto& runs = std::get<bindings::DocBlock::Text>(edit.doc.blocks[0].value).block.spans;
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_TRUE(runs[1].italic);
  EXPECT_EQ(runs[1].text, "italic");
  menu->close();
}

TEST_F(ComposerTest, TheDockedHeadIsPressedByClickOrAssistiveTechnology) {
  const std::int64_t message = firstMessage();
  for (const bool byClick : {true, false}) {
    auto reply = open(bindings::ComposeSpec{bindings::ComposeSpec::Reply{message, false}}, ComposerViewController::Host::dock);
    reply->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reply.get()));
    ASSERT_TRUE(reply->toRow()->isHidden());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(reply->head())->role(), QAccessible::Button);
    if (byClick) {
      QTest::mouseClick(reply->headRow(), Qt::LeftButton, {}, QPoint(reply->headRow()->width() - 4, 4));
    } else {
      EXPECT_TRUE(reply->head()->accessibilityPress());
    }
    for (QWidget* row : {reply->toRow(), reply->ccRow(), reply->bccRow(), reply->subjectRow()}) EXPECT_FALSE(row->isHidden());
  }
  auto sheet = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
  EXPECT_FALSE(sheet->head()->accessibilityPress());  // only the docked head is a button
}

TEST_F(ComposerTest, AClosedComposerGoesOnlyOnceItsCopiesHaveFinished) {
  core->fakeAttach = true;
  core->gate = std::make_shared<std::counting_semaphore<8>>(0);
  const std::filesystem::path file = folder.path() / "notes.txt";
  std::ofstream(file) << "notes";
  for (const int copies : {0, 2}) {
    auto owned = open(bindings::ComposeSpec{bindings::ComposeSpec::New{account}}, ComposerViewController::Host::sheet);
    const QPointer<ComposerViewController> composer(owned.release());  // deleteWhenCopied owns it from here
    for (int i = 0; i < copies; ++i) composer->attach({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    ASSERT_EQ(composer->addingFiles(), copies);
    composer->shutDown();
    composer->deleteWhenCopied(composer.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::testing::drain();
    if (copies == 0) {
      EXPECT_TRUE(composer.isNull());
      continue;
    }
    EXPECT_FALSE(composer.isNull());  // both copies still running
    core->gate->release();
    ASSERT_TRUE(platform::testing::runUntil([&] { return composer && composer->addingFiles() == 1; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(composer.isNull());  // one still running
    core->gate->release();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(platform::testing::runUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return composer.isNull();
    }));
  }
  EXPECT_TRUE(toasts.isEmpty());  // a closed composer reports nothing
}

}  // namespace
}  // namespace velmorant::shell
