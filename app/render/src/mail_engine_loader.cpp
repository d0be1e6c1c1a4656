#include "velmorant/render/mail_engine.hpp"

#include <dlfcn.h>

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velmorant::render {
namespace {

using EntryPoint = MailEngine* (*)(int);

struct EngineState {
  bool tried = false;
  MailEngine* engine = nullptr;
  QString failure;
  QString file;  // named by the program; empty: the candidates
};

EngineState& state() {
  static EngineState shared;
  return shared;
}

// The web engine, loaded after the application object exists, says so once on standard error;
// the program sets up what it asks for itself (before the first page), so the note is dropped.
QtMessageHandler previousHandler = nullptr;
void quietLoadHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin"))) return;
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QStringList mailEngineCandidates(const QString& programFolder) {
  QStringList candidates;
  if (programFolder.isEmpty() || !QDir::isAbsolutePath(programFolder)) return candidates;
  const QDir folder(programFolder);
  candidates << QDir::cleanPath(folder.filePath(QLatin1String(kMailEngineModule)));
#ifdef VELMORANT_INSTALL_LIBDIR
  // The install's layout: <prefix>/bin/velmorant and <prefix>/<libdir>/velmorant/<module>.
  const QString libdir = QStringLiteral(VELMORANT_INSTALL_LIBDIR);
  const QString installed = QDir::isAbsolutePath(libdir)
                                ? QDir(libdir).filePath(QStringLiteral("velmorant/") + kMailEngineModule)
                                : folder.filePath(QStringLiteral("../") + libdir + QStringLiteral("/velmorant/") +
                                                  kMailEngineModule);
  candidates << QDir::cleanPath(installed);
#endif
  return candidates;
}

std::expected<MailEngine*, QString> loadMailEngineFrom(const QString& file) {
  if (!QDir::isAbsolutePath(file))
    return std::unexpected(QStringLiteral("The mail viewer's module must be named by an absolute path (%1).").arg(file));
  if (!QFileInfo(file).isFile())
    return std::unexpected(QStringLiteral("The mail viewer's module is missing (%1).").arg(file));
  previousHandler = qInstallMessageHandler(quietLoadHandler);
  void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
  const char* openError = handle == nullptr ? dlerror() : nullptr;
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
  if (handle == nullptr)
    return std::unexpected(QStringLiteral("The mail viewer's module could not be loaded (%1).")
                               .arg(QString::fromLocal8Bit(openError ? openError : "unknown error")));
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kMailEngineEntry));
  if (entry == nullptr) {
    dlclose(handle);
    return std::unexpected(QStringLiteral("%1 is not the mail viewer's module.").arg(file));
  }
  MailEngine* engine = entry(kMailEngineInterfaceVersion);
  if (engine == nullptr) {
    // The module stays loaded: its libraries may have started threads of their own.
    return std::unexpected(QStringLiteral("The mail viewer's module (%1) belongs to another version of the program.").arg(file));
  }
  // The module stays loaded for the life of the process.
  return engine;
}

std::expected<MailEngine*, QString> mailEngine() {
  EngineState& shared = state();
  if (shared.engine != nullptr) return shared.engine;
  if (shared.tried) return std::unexpected(shared.failure);
  shared.tried = true;
  QStringList candidates;
  if (!shared.file.isEmpty())
    candidates << shared.file;
  else
    candidates = mailEngineCandidates(QCoreApplication::applicationDirPath());
  if (candidates.isEmpty()) {
    shared.failure = QStringLiteral("The program's folder is unknown, so the mail viewer's module cannot be found.");
    return std::unexpected(shared.failure);
  }
  QString chosen;
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) {
      chosen = candidate;
      break;
    }
  }
  if (chosen.isEmpty()) {
    shared.failure = QStringLiteral("The mail viewer's module is missing (looked for %1).")
                         .arg(candidates.join(QStringLiteral(" and ")));
    return std::unexpected(shared.failure);
  }
  auto loaded = loadMailEngineFrom(chosen);
  if (!loaded) {
    shared.failure = loaded.error();
    return std::unexpected(shared.failure);
  }
  shared.engine = *loaded;
  return shared.engine;
}

void useMailEngineFile(const QString& absolutePath) { state().file = absolutePath; }

void useMailEngine(MailEngine* engine) {
  state().engine = engine;
  state().tried = engine != nullptr;
}

}  // namespace velmorant::render
