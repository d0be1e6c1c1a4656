#include "velmorant/modules/program_module.hpp"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmorant::modules {
namespace {

using EntryPoint = void* (*)(int);

// Texts begin with the module's name: "The keyring module is missing (…)".
QString named(const ModuleKind& kind) { return QStringLiteral("The ") + QString::fromUtf8(kind.name); }

// While a module whose libraries say something unwanted is opened, that message is dropped. The
// handler is the process's, so one such opening runs at a time.
std::mutex quietLoading;
const char* quietPrefix = nullptr;
QtMessageHandler previousHandler = nullptr;

void quietLoadHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (quietPrefix != nullptr && message.startsWith(QLatin1String(quietPrefix))) return;
  if (previousHandler) previousHandler(type, context, message);
}

void* openQuietly(const ModuleKind& kind, const QByteArray& file) {
  if (kind.quietMessage == nullptr) return dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  const std::lock_guard lock(quietLoading);
  quietPrefix = kind.quietMessage;
  previousHandler = qInstallMessageHandler(quietLoadHandler);
  void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
  quietPrefix = nullptr;
  return handle;
}

}  // namespace

QStringList candidates(const ModuleKind& kind, const QString& programFolder) {
  QStringList found;
  if (programFolder.isEmpty() || !QDir::isAbsolutePath(programFolder)) return found;
  const QDir folder(programFolder);
  const QString file = QString::fromUtf8(kind.file);
  found << QDir::cleanPath(folder.filePath(file));
#ifdef VELMORANT_INSTALL_LIBDIR
  // The install's layout: <prefix>/bin/velmorant and <prefix>/<libdir>/velmorant/<module>.
  const QString libdir = QStringLiteral(VELMORANT_INSTALL_LIBDIR);
  const QString installed = QDir::isAbsolutePath(libdir)
                                ? QDir(libdir).filePath(QStringLiteral("velmorant/") + file)
                                : folder.filePath(QStringLiteral("../") + libdir + QStringLiteral("/velmorant/") + file);
  found << QDir::cleanPath(installed);
#endif
  return found;
}

std::expected<void*, QString> openFrom(const ModuleKind& kind, const QString& file) {
  if (!QDir::isAbsolutePath(file))
    return std::unexpected(QStringLiteral("%1 must be named by an absolute path (%2).").arg(named(kind), file));
  if (!QFileInfo(file).isFile()) return std::unexpected(QStringLiteral("%1 is missing (%2).").arg(named(kind), file));
  dlerror();
  void* handle = openQuietly(kind, QFile::encodeName(file));
  if (handle == nullptr) {
    const char* error = dlerror();
    return std::unexpected(QStringLiteral("%1 could not be loaded (%2).")
                               .arg(named(kind), QString::fromLocal8Bit(error ? error : "unknown error")));
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kind.entry));
  if (entry == nullptr) {
    dlclose(handle);
    return std::unexpected(QStringLiteral("%1 is not the %2.").arg(file, QString::fromUtf8(kind.name)));
  }
  void* object = entry(kind.interfaceVersion);
  // Either way the module stays loaded: its libraries may have started threads of their own.
  if (object == nullptr)
    return std::unexpected(
        QStringLiteral("%1 (%2) belongs to another version of the program.").arg(named(kind), file));
  return object;
}

std::expected<void*, QString> ProgramModule::get() {
  const std::lock_guard lock(mutex_);
  if (object_ != nullptr) return object_;
  if (tried_) return std::unexpected(failure_);
  tried_ = true;
  QStringList looked;
  if (!file_.isEmpty())
    looked << file_;
  else if (QCoreApplication::instance() != nullptr)
    looked = candidates(kind_, QCoreApplication::applicationDirPath());
  if (looked.isEmpty()) {
    failure_ = QStringLiteral("The program's folder is unknown, so the %1 cannot be found.")
                   .arg(QString::fromUtf8(kind_.name));
    return std::unexpected(failure_);
  }
  QString chosen;
  for (const QString& candidate : looked) {
    if (QFileInfo(candidate).isFile()) {
      chosen = candidate;
      break;
    }
  }
  if (chosen.isEmpty()) {
    failure_ = QStringLiteral("%1 is missing (looked for %2).").arg(named(kind_), looked.join(QStringLiteral(" and ")));
    return std::unexpected(failure_);
  }
  auto opened = openFrom(kind_, chosen);
  if (!opened) {
    failure_ = opened.error();
    return std::unexpected(failure_);
  }
  object_ = *opened;
  return object_;
}

void ProgramModule::useFile(const QString& absolutePath) {
  const std::lock_guard lock(mutex_);
  file_ = absolutePath;
  tried_ = false;
  object_ = nullptr;
  failure_.clear();
}

void ProgramModule::use(void* object) {
  const std::lock_guard lock(mutex_);
  object_ = object;
  tried_ = object != nullptr;
  failure_.clear();
}

}  // namespace velmorant::modules
