// Opening an attachment for real: the desktop's opener is a stub xdg-open on PATH that records
// what it was asked to open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include "velmorant/models/attachment_actions.hpp"

namespace velmorant::models {
namespace {

TEST(OpenWithDefaultApplication, DocumentsGoToTheOpenerProgramsNever) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = QDir(dir.path()).filePath("opened.log");
  const QString bin = QDir(dir.path()).filePath("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  QFile stub(QDir(bin).filePath("xdg-open"));
  ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
  stub.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(log).toUtf8());
  stub.close();
  stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner);
  qputenv("PATH", (bin + ":" + qgetenv("PATH")).toUtf8());

  auto write = [&](const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(path);
  };
  const QUrl script = write("run.sh", "#!/bin/sh\ntouch pwned\n");
  const QUrl entry = write("app.desktop", "[Desktop Entry]\nType=Application\nExec=touch pwned\n");
  const QUrl document = write("report 1.pdf", "%PDF-1.4\n");

  EXPECT_FALSE(openWithDefaultApplication(script));
  EXPECT_FALSE(openWithDefaultApplication(entry));
  EXPECT_FALSE(openWithDefaultApplication(QUrl("https://example.test/a.pdf")));
  ASSERT_TRUE(openWithDefaultApplication(document));
  QFile recorded(log);
  for (int i = 0; i < 500 && !recorded.exists(); ++i) QThread::msleep(10);
  QThread::msleep(100);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  const QString asked = QString::fromUtf8(recorded.readAll());
  EXPECT_EQ(asked, document.toEncoded() + "\n");
  EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("pwned")));
}

}  // namespace
}  // namespace velmorant::models

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
