// Pictures of the composer's pieces in the light and the dark appearance, written under the
// build tree for review.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "compose/compose_support.hpp"
#include "velmorant/shell/compose/recipients.hpp"
#include "velmorant/shell/theme.hpp"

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

INSTANTIATE_TEST_SUITE_P(Appearances, ComposeScreenshots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace velmorant::shell
