// A temporary folder the test fills with small files (sysfs and procfs stand-ins).
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

namespace velmorant::platform::testing {

class FileTree {
 public:
  [[nodiscard]] QString root() const { return dir_.path(); }
  // Writes `text` at `relative`, making folders as needed.
  void write(const QString& relative, const std::string& text) const {
    const auto path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.data(), qint64(text.size()));
  }
  void remove(const QString& relative) const { QFile::remove(dir_.filePath(relative)); }

 private:
  QTemporaryDir dir_;
};

}  // namespace velmorant::platform::testing
