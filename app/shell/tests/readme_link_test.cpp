// The README links of the sheets' texts open the README in the program's own window at the section
// they name; the desktop, given the Markdown file, would open a text editor at its top.
#include "velmorant/shell/links/readme_link.hpp"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <fstream>
#include <functional>
#include <vector>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

// Takes the addresses QDesktopServices is asked to open, in place of the desktop.
class LinkCatcher final : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> shown;

 public Q_SLOTS:
  void open(const QUrl& url) { shown.push_back(url); }
};

class ReadmeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    ASSERT_TRUE(folder_.isValid());
    readme_ = folder_.filePath(QStringLiteral("README.md")).toStdString();
    // Shaped like the installed README: sections far below the top, headings with punctuation.
    std::ofstream out(readme_);
    out << "# Velmorant\n\nA mail program.\n\n## Connecting your accounts\n\n";
    const auto filler = [&out] {
      for (int line = 0; line < 60; ++line) out << "Step " << line << " of setting things up.\n\n";
    };
    filler();
    out << "### Connecting a Gmail account\n\n```\ncmake -S . -B build";
    for (int option = 0; option < 20; ++option) out << " -DVELMORANT_OPTION_" << option << "=a-long-value";
    out << "\n```\n\n";
    filler();
    out << "### Where your sign-ins are kept\n\nIn the desktop's keyring.\n\n";
    filler();
    out << "## Privacy: what leaves this computer\n\nNothing but your mail.\n\n";
    filler();
    out.close();
    for (const char* scheme : {"file", "https"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop_, "open");
  }

  void TearDown() override {
    for (const char* scheme : {"file", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    delete ReadmeWindow::instance();
  }

  QTemporaryDir folder_;
  std::filesystem::path readme_;
  LinkCatcher desktop_;
};

TEST_F(ReadmeLinks, ALinkShowsItsSectionAtTheTopOfTheProgramsReadme) {
  const struct {
    const char* section;  // as the texts name it
    const char* top;      // the line shown at the top
  } cases[] = {
      {"Connecting a Gmail account", "Connecting a Gmail account"},
      {"Where your sign-ins are kept", "Where your sign-ins are kept"},
      {"Privacy: what leaves this computer", "Privacy: what leaves this computer"},
      // A section the README does not have: its top.
      {"No such section", "Velmorant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const QString text = QStringLiteral("\u201c") + QString::fromUtf8(c.section) + QStringLiteral("\u201d in Velmorant's README");
    const QString rich = withReadmeLinks(text, readme_);
    const qsizetype start = rich.indexOf(QStringLiteral("href=\"")) + 6;
    ASSERT_GT(start, 5) << rich.toStdString();
    const QUrl link(rich.mid(start, rich.indexOf(QLatin1Char('"'), start) - start).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    openReadmeLink(link);
    ReadmeWindow* window = ReadmeWindow::instance();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->topLine().toStdString(), c.top);
    if (std::string_view(c.top) != "Velmorant") EXPECT_GT(window->view()->verticalScrollBar()->value(), 0);
    // A long command wraps at the window's width.
    EXPECT_EQ(window->view()->horizontalScrollBar()->maximum(), 0);
  }
  // One window the whole time, and nothing handed to the desktop.
  EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(ReadmeLinks, OtherLinksAndAnUnreadableReadmeGoToTheDesktop) {
  const QUrl web(QStringLiteral("https://support.google.com/a/answer/60762"));
  openReadmeLink(web);
  const QUrl missing = readmeAddress(folder_.filePath(QStringLiteral("gone/README.md")).toStdString(), QStringLiteral("Keys"));
  openReadmeLink(missing);
  EXPECT_EQ(desktop_.shown, (std::vector<QUrl>{web, missing}));
  EXPECT_EQ(ReadmeWindow::instance(), nullptr);
}

}  // namespace
}  // namespace velmorant::shell

#include "readme_link_test.moc"
