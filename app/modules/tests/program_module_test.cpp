// Opening a module of the program: a module built for another version of its interface is
// refused with that reason, one whose entry point answers is taken; a process's module is opened
// once and its object, or its failure, answered again, on every thread.
#include "velmorant/modules/program_module.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "module_cases.hpp"

namespace velmorant::modules {
namespace {

constexpr ModuleKind kKeyring{"velmorant-keyring.so", "velmorant_keyring", 1, "keyring module"};
// The version the test module answers.
constexpr ModuleKind kKeyringOfTheTestModule{"velmorant-keyring.so", "velmorant_keyring", 1000, "keyring module"};

const QString kOtherVersion = testing::otherVersionModule();

TEST(ProgramModule, AModuleOfAnotherInterfaceVersionIsRefusedAndTheRightOneTaken) {
  auto refused = openFrom(kKeyring, kOtherVersion);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            QStringLiteral("The keyring module (%1) belongs to another version of the program.").arg(kOtherVersion));
  auto taken = openFrom(kKeyringOfTheTestModule, kOtherVersion);
  ASSERT_TRUE(taken.has_value()) << taken.error().toStdString();
  EXPECT_NE(*taken, nullptr);
}

TEST(ProgramModule, LooksForItsOwnFileBesideTheProgramThenInTheInstallsLibraryFolder) {
  const QStringList found = candidates(kKeyring, QStringLiteral("/opt/velmorant/bin"));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0], QStringLiteral("/opt/velmorant/bin/velmorant-keyring.so"));
  EXPECT_TRUE(found[1].startsWith(QStringLiteral("/"))) << found[1].toStdString();
  EXPECT_TRUE(found[1].endsWith(QStringLiteral("/velmorant/velmorant-keyring.so"))) << found[1].toStdString();
}

// Every thread gets the one object, or the one failure, of a single opening; a file named later
// is opened afresh.
TEST(ProgramModule, OpensOnceAndAnswersTheSameOnEveryThread) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString gone = folder.filePath(QStringLiteral("velmorant-keyring.so"));
  struct Case {
    const char* name;
    ModuleKind kind;
    QString file;
    bool loads;
  };
  for (const Case& c : {Case{"taken", kKeyringOfTheTestModule, kOtherVersion, true},
                        Case{"refused", kKeyring, kOtherVersion, false}, Case{"missing", kKeyring, gone, false}}) {
    ProgramModule module(c.kind, c.file);
    std::vector<std::expected<void*, QString>> answers(8);
    {
      std::vector<std::jthread> threads;
      for (auto& answer : answers) threads.emplace_back([&module, &answer] { answer = module.get(); });
    }
    for (const auto& answer : answers) {
      ASSERT_EQ(answer.has_value(), c.loads) << c.name;
      if (c.loads)
        EXPECT_EQ(*answer, *answers.front()) << c.name;
      else
        EXPECT_EQ(answer.error(), answers.front().error()) << c.name;
    }
    if (!c.loads) {
      // The failure stays until another file is named: then that one is opened.
      module.useFile(kOtherVersion);
      const auto again = module.get();
      ASSERT_FALSE(again.has_value()) << c.name;
      EXPECT_TRUE(again.error().endsWith(QStringLiteral("belongs to another version of the program."))) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmorant::modules
