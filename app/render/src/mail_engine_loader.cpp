#include "velmorant/render/mail_engine.hpp"

#include "velmorant/modules/program_module.hpp"

namespace velmorant::render {
namespace {

// The web engine, loaded after the application object exists, says so once on standard error;
// the program sets up what it asks for itself (before the first page), so the note is dropped.
constexpr modules::ModuleKind kMailEngineKind{kMailEngineModule, kMailEngineEntry, kMailEngineInterfaceVersion,
                                              "mail viewer's module",
                                              "Qt WebEngine seems to be initialized from a plugin"};

modules::ProgramModule& engineModule() {
  static modules::ProgramModule shared(kMailEngineKind);
  return shared;
}

}  // namespace

QStringList mailEngineCandidates(const QString& programFolder) {
  return modules::candidates(kMailEngineKind, programFolder);
}

std::expected<MailEngine*, QString> loadMailEngineFrom(const QString& file) {
  auto opened = modules::openFrom(kMailEngineKind, file);
  if (!opened) return std::unexpected(opened.error());
  return static_cast<MailEngine*>(*opened);
}

std::expected<MailEngine*, QString> mailEngine() {
  auto engine = engineModule().get();
  if (!engine) return std::unexpected(engine.error());
  return static_cast<MailEngine*>(*engine);
}

void useMailEngineFile(const QString& absolutePath) { engineModule().useFile(absolutePath); }

void useMailEngine(MailEngine* engine) { engineModule().use(engine); }

}  // namespace velmorant::render
