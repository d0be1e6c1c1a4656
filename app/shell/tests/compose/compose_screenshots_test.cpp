// Pictures of the composer's pieces in the light and the dark appearance, written under the
// build tree for review.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <velmorant/platform/system_wall_clock.hpp>

#include "velmorant/build_paths.h"
#include "compose/compose_support.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/compose/compose_flow.hpp"
#include "velmorant/shell/compose/recipients.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using namespace testing;

class ComposeScreenshots : public ::testing::TestWithParam<bool> {
 protected:
  ComposeScreenshots() {
    platform::testing::app();
    const Appearance appearance{GetParam(), false};
    Theme::setAppearance(appearance, false);
    QApplication::setPalette(Theme::palette(appearance));
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
  }
  ~ComposeScreenshots() override {
    Theme::setAppearance(Appearance{}, false);
    QApplication::setPalette(Theme::palette(Appearance{}));
  }
  void save(QWidget& widget, const char* name) {
    widget.show();
    platform::testing::drain();
    const QImage image = widget.grab().toImage();
    const QString path = QStringLiteral(VELMORANT_SCREENSHOTS "/%1-%2.png").arg(name, GetParam() ? "dark" : "light");
    ASSERT_TRUE(image.save(path));
    const QImage read(path);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), widget.size() * widget.devicePixelRatio());
  }
};

TEST_P(ComposeScreenshots, ArabicAndEnglishDraft) {
  ComposeTextView editor;
  configureComposeEditor(editor);
  editor.setSpellDictionary(nullptr);
  editor.setAutoFillBackground(true);
  editor.viewport()->setAutoFillBackground(true);
  editor.resize(520, 300);
  bindings::ComposeDoc doc = plainDoc({"Hello Ann,"});
  doc.blocks.push_back(textBlock(paragraphKind(), {run("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0627\u0644\u0627\u062C\u062A\u0645\u0627\u0639")}));
  doc.blocks.push_back(textBlock(bulletKind(0), {run("Agenda first")}));
  doc.blocks.push_back(textBlock(bulletKind(1), {run("\u0627\u0644\u0645\u064A\u0632\u0627\u0646\u064A\u0629")}));
  doc.blocks.push_back(textBlock(numberKind(0), {run("Numbers")}));
  doc.blocks.push_back(textBlock(quoteKind(), {run("A quoted line")}));
  editor.load(doc);
  save(editor, "compose-arabic");
}

TEST_P(ComposeScreenshots, ChipsAndPopup) {
  QWidget sheet;
  sheet.setAutoFillBackground(true);
  sheet.resize(460, 260);
  auto* field = new RecipientField(QStringLiteral("To"), &sheet);
  field->setGeometry(12, 12, 436, 60);
  field->setAddresses({bindings::MailAddress{"Ann Lee", "ann@example.com"}, bindings::MailAddress{std::nullopt, "bob@nodot"},
                       bindings::MailAddress{std::nullopt, "carol@example.org"}});
  save(sheet, "compose-chips");
  auto* popup = new AutocompletePopup(&sheet);
  AutocompleteModel model;
  model.setLocal({bindings::ContactMatch{"Dana Ross", "dana@example.com", false}}, QStringLiteral("da"));
  model.setDirectory({bindings::ContactMatch{"Dan Ortiz", "dan.ortiz@corp.example.com", true}}, QStringLiteral("da"));
  popup->show(model.local, model.directory, model.cursor, false);
  popup->move(12, 76);
  popup->setVisible(true);
  save(sheet, "compose-popup");
}

// The whole composer on the demo mailbox: a new message in the sheet (with the format bar over a
// selection) and a reply docked under a thread.
TEST_P(ComposeScreenshots, SheetAndDockedComposers) {
  platform::testing::TempFolder data;
  const bindings::Core core{bindings::CoreConfig{data.path().string()}, std::make_shared<platform::SystemWallClock>(),
                            nullptr, nullptr, nullptr, nullptr};
  const auto account = core.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  ComposerServices services;
  services.registry = std::make_shared<CommandRegistry>(CommandRegistry::fromCore());
  const auto composerCore = std::make_shared<CoreComposer>(core);

  auto opened = core.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{*account}});
  ASSERT_TRUE(opened.has_value());
  opened->edit.to = {bindings::MailAddress{"Ann Lee", "ann@example.com"}};
  opened->edit.subject = "Quarterly figures";
  opened->edit.doc = plainDoc({"Hello Ann,", "The figures arrived this morning and look better than expected.", "",
                               "\u0634\u0643\u0631\u0627 \u0644\u0643"});
  QWidget window;
  window.setAutoFillBackground(true);
  window.resize(1000, 760);
  auto* composer = new ComposerViewController(composerCore, *opened, ComposerViewController::Host::sheet, services);
  auto* sheet = new ComposeSheetHost(composer, 780, 640, &window);
  sheet->setGeometry(window.rect());
  window.show();
  platform::testing::drain();
  QTextCursor cursor = composer->editor()->textCursor();
  cursor.setPosition(15);
  cursor.setPosition(26, QTextCursor::KeepAnchor);
  composer->editor()->setTextCursor(cursor);
  save(window, "compose-sheet");

  auto view = core.openView(bindings::ViewSpec{bindings::ViewSpec::Inbox{*account}});
  ASSERT_TRUE(view.has_value());
  auto reply = core.openCompose(bindings::ComposeSpec{bindings::ComposeSpec::Reply{view->page(0, 1)->rows.front().id, false}});
  ASSERT_TRUE(reply.has_value());
  reply->edit.doc = plainDoc({"Thanks, that works for me."});
  ComposerViewController docked(composerCore, *reply, ComposerViewController::Host::dock, services);
  docked.setAutoFillBackground(true);
  docked.resize(860, 420);
  save(docked, "compose-docked");
}

INSTANTIATE_TEST_SUITE_P(Appearances, ComposeScreenshots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace velmorant::shell
