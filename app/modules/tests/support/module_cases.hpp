// Files a test names where a module of the program is looked for, to see it refused: a file that is
// no library, a library of this process that is not a module of ours, and the module built for
// another version of every interface (other_version_module.cpp). Link velmorant_modules_testing.
#pragma once

#include <dlfcn.h>

#include <cmath>

#include <QFile>
#include <QString>

namespace velmorant::modules::testing {

// Writes a line of text at `path` (a module's name in a test's folder); empty when it could not.
inline QString textFileAt(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write("not a library\n") < 0) return {};
  return path;
}

// The file of the maths library this process has loaded.
inline QString anotherLibrary() {
  Dl_info info{};
  double (*cosine)(double) = &::cos;
  if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
  return QString::fromLocal8Bit(info.dli_fname);
}

inline QString otherVersionModule() { return QStringLiteral(VELMORANT_OTHER_VERSION_MODULE); }

}  // namespace velmorant::modules::testing
