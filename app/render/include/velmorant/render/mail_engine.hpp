// The mail engine: the web engine and the mail views built on it, kept in a module of their own
// ("velmorant-mail-web.so") that the program loads when the first body is shown, so that the
// launch neither maps nor starts the web engine. The module is looked for only by absolute path:
// beside the program, then in the install's library folder (<prefix>/<libdir>/velmorant/).
// Main thread only.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include <QString>
#include <QStringList>

#include "velmorant/render/content_rules.hpp"
#include "velmorant/render/mail_view.hpp"

namespace velmorant::render {

inline constexpr char kMailEngineModule[] = "velmorant-mail-web.so";
// The module's one exported function: `void* velmorant_mail_engine(int interfaceVersion)`, the
// process's `MailEngine`, or null when the module was built for another version of this interface
// (velmorant/modules/program_module.hpp opens it).
inline constexpr char kMailEngineEntry[] = "velmorant_mail_engine";
inline constexpr int kMailEngineInterfaceVersion = 1;

class MailEngine {
 public:
  virtual ~MailEngine() = default;
  // A pool of `count` reader body views (transparent, with the reader's own context menu, wheel
  // routing and refused permission requests), scaled and bounded by `layout`.
  [[nodiscard]] virtual std::unique_ptr<MailViewPool> makeBodyPool(CompiledContentRules rules, std::size_t count,
                                                                   MailBodyLayout layout) = 0;
};

// Where the module is looked for: beside the program (`programFolder`), then in the install's
// library folder relative to it. Absolute paths only.
[[nodiscard]] QStringList mailEngineCandidates(const QString& programFolder);

// Loads the module at `file` (an absolute path) and answers its engine; a clear error when the
// file is missing, is not a module of this program or was built for another interface.
[[nodiscard]] std::expected<MailEngine*, QString> loadMailEngineFrom(const QString& file);

// The process's engine, loaded once on first call from the first candidate that exists (or from
// the file given to `useMailEngineFile`); a failure is answered again on later calls.
[[nodiscard]] std::expected<MailEngine*, QString> mailEngine();

// Programs that keep the module elsewhere (benchmarks) name it before the first `mailEngine()`;
// programs that link the web code name their engine directly (tests).
void useMailEngineFile(const QString& absolutePath);
void useMailEngine(MailEngine* engine);

}  // namespace velmorant::render
