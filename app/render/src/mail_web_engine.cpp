#include "velmorant/render/mail_web_engine.hpp"

#include <mutex>

#include <QCoreApplication>
#include <QOpenGLContext>

#include "velmorant/render/mail_body_web_view.hpp"
#include "velmorant/render/mail_schemes.hpp"

// Qt's own setter of the process-wide share context (exported by Qt GUI; the web engine's start-up
// routine calls it when the engine is linked into the program).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace velmorant::render {
namespace {

class WebMailEngine final : public MailEngine {
 public:
  std::unique_ptr<MailViewPool> makeBodyPool(CompiledContentRules rules, std::size_t count,
                                             MailBodyLayout layout) override {
    prepareWebEngine();
    return makeBodyViewPool(std::move(rules), count, std::move(layout));
  }
};

}  // namespace

MailEngine& webMailEngine() {
  static WebMailEngine engine;
  return engine;
}

void prepareWebEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine composites its pages through a context shared with every other one. Made here,
    // when the first page is wanted, rather than by the application object at launch: making it
    // would cost every launch the OpenGL driver's start and memory, and no other view needs it.
    if (QOpenGLContext::globalShareContext() == nullptr) {
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
      auto* context = new QOpenGLContext();  // lives as long as the process, as the engine expects
      if (context->create()) {
        qt_gl_set_global_share_context(context);
      } else {
        delete context;
      }
    }
  });
  registerMailSchemes();
}

}  // namespace velmorant::render
