// The program's own modules: libraries of ours that carry a heavy library (the web engine, the
// keyring's client, the PDF renderer) so that the launch neither maps nor relocates it, loaded
// with `dlopen` when they are first needed. A module is looked for only by absolute path, beside
// the program, then in the install's library folder (<prefix>/<libdir>/velmorant/), never by a
// name or path from input. Each exports one C function, `void* <entry>(int interfaceVersion)`,
// which answers the module's object (a pointer to the abstract class its header names) or null
// when the module was built for another version of that interface.
#pragma once

#include <expected>
#include <mutex>

#include <QString>
#include <QStringList>

namespace velmorant::modules {

// What names one module.
struct ModuleKind {
  const char* file;      // the module's file name, "velmorant-keyring.so"
  const char* entry;     // its exported function
  int interfaceVersion;  // the version of its abstract class this program is built for
  const char* name;      // what the texts call it: "mail viewer's module", "keyring module"
  // What the module's libraries say on standard error while loading that the program has no use
  // for (the start of the message); null: nothing is dropped.
  const char* quietMessage = nullptr;
};

// Where `kind` is looked for: beside the program (`programFolder`), then in the install's library
// folder relative to it. Absolute paths only; nothing for a folder that is not absolute.
[[nodiscard]] QStringList candidates(const ModuleKind& kind, const QString& programFolder);

// Loads the module at `file` (an absolute path) and answers its object; a clear error when the
// file is missing, is not a module of this program or was built for another interface. A module
// once opened stays loaded for the life of the process.
[[nodiscard]] std::expected<void*, QString> openFrom(const ModuleKind& kind, const QString& file);

// One module of the process: loaded on the first `get()` from the first candidate that exists
// beside the running program (or from the file it was given), after which the object, or the
// failure, is answered again. Any thread, once the application object exists.
class ProgramModule {
 public:
  explicit ProgramModule(ModuleKind kind, QString file = {}) : kind_(kind), file_(std::move(file)) {}
  ProgramModule(const ProgramModule&) = delete;
  ProgramModule& operator=(const ProgramModule&) = delete;

  [[nodiscard]] const ModuleKind& kind() const { return kind_; }
  [[nodiscard]] std::expected<void*, QString> get();
  // Loads from `absolutePath` from now on (empty: the candidates again), forgetting what was loaded.
  void useFile(const QString& absolutePath);
  // Answers `object` from now on (null: load again on the next `get()`).
  void use(void* object);

 private:
  const ModuleKind kind_;
  std::mutex mutex_;
  QString file_;
  bool tried_ = false;
  void* object_ = nullptr;
  QString failure_;
};

}  // namespace velmorant::modules
