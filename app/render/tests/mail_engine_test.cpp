// Loading the mail engine module: only by absolute path, with a clear error for a missing file, a
// file that is not a module, a library without the entry point or a module of another version;
// the program's candidates; and the real module answering an engine.
#include "velmorant/render/mail_engine.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "module_cases.hpp"

namespace velmorant::render {
namespace {

TEST(MailEngineLoader, RefusesWhatIsNotTheModuleWithAClearError) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString text = modules::testing::textFileAt(folder.filePath(QStringLiteral("velmorant-mail-web.so")));
  ASSERT_FALSE(text.isEmpty());
  const QString library = modules::testing::anotherLibrary();
  ASSERT_FALSE(library.isEmpty());
  struct Case {
    const char* name;
    QString file;
    QString begins;
  };
  const std::vector<Case> cases = {
      {"relative", QStringLiteral("velmorant-mail-web.so"),
       QStringLiteral("The mail viewer's module must be named by an absolute path")},
      {"in the current folder", QStringLiteral("./velmorant-mail-web.so"),
       QStringLiteral("The mail viewer's module must be named by an absolute path")},
      {"missing", folder.filePath(QStringLiteral("gone.so")), QStringLiteral("The mail viewer's module is missing (")},
      {"a folder", folder.path(), QStringLiteral("The mail viewer's module is missing (")},
      {"not a library", text, QStringLiteral("The mail viewer's module could not be loaded (")},
      {"another library", library, library + QStringLiteral(" is not the mail viewer's module.")},
      {"another interface version", modules::testing::otherVersionModule(),
       QStringLiteral("The mail viewer's module (%1) belongs to another version of the program.")
           .arg(modules::testing::otherVersionModule())},
  };
  for (const Case& c : cases) {
    auto loaded = loadMailEngineFrom(c.file);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_TRUE(loaded.error().startsWith(c.begins)) << c.name << ": " << loaded.error().toStdString();
  }
}

TEST(MailEngineLoader, LooksBesideTheProgramThenInTheInstallsLibraryFolder) {
  const QStringList candidates = mailEngineCandidates(QStringLiteral("/opt/velmorant/bin"));
  ASSERT_EQ(candidates.size(), 2);
  EXPECT_EQ(candidates[0], QStringLiteral("/opt/velmorant/bin/velmorant-mail-web.so"));
  EXPECT_TRUE(candidates[1].startsWith(QStringLiteral("/"))) << candidates[1].toStdString();
  EXPECT_TRUE(candidates[1].endsWith(QStringLiteral("/velmorant/velmorant-mail-web.so"))) << candidates[1].toStdString();
  EXPECT_FALSE(candidates[1].contains(QStringLiteral("/bin/"))) << candidates[1].toStdString();
  // A folder that is not absolute gives nothing to look at.
  EXPECT_TRUE(mailEngineCandidates(QStringLiteral("bin")).isEmpty());
  EXPECT_TRUE(mailEngineCandidates(QString()).isEmpty());
}

TEST(MailEngineLoader, TheBuiltModuleAnswersAnEngine) {
  auto loaded = loadMailEngineFrom(QStringLiteral(VELMORANT_MAIL_ENGINE_MODULE));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().toStdString();
  EXPECT_NE(*loaded, nullptr);
  // Loaded again: the same engine.
  auto again = loadMailEngineFrom(QStringLiteral(VELMORANT_MAIL_ENGINE_MODULE));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *loaded);
}

}  // namespace
}  // namespace velmorant::render
