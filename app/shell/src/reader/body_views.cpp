#include "velmorant/shell/reader/body_views.hpp"

#include <QGuiApplication>
#include <QScreen>

#include "main_thread.hpp"
#include "velmorant/platform/web_engine_sandbox.hpp"
#include "velmorant/render/mail_engine.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {

double bodyTextScale() {
  // The page's base size is 14 CSS pixels; the interface's text is its point size at the screen's
  // logical resolution.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
  return Theme::pointSize(Theme::textSize()) * dpi / 72.0 / kBodyBasePixels;
}

bool bodiesDark() { return Theme::isDark(Theme::appearance()); }

std::expected<std::unique_ptr<render::MailViewPool>, QString> makeBodyPool(std::size_t count) {
  requireMainThread("makeBodyPool");
  // Without the rules no mail is shown: a page must never reach the network.
  auto rules = render::CompiledContentRules::compile();
  if (!rules) return std::unexpected(QStringLiteral("The mail content rules did not compile (%1).").arg(rules.error().description));
  // Before the engine's start, which reads it: as root the sandbox is off, or the engine ends the
  // program at the first page.
  platform::prepareEngineSandbox();
  auto engine = render::mailEngine();
  if (!engine) return std::unexpected(engine.error());
  render::MailBodyLayout layout;
  layout.textScale = [] { return bodyTextScale(); };
  layout.scaling = render::MailBodyLayout::Scaling::pageZoom;
  // The reader's body is as tall as its page while its view stays a window of two screens, so the
  // bound is only the widgets' own (16,777,215): the end of a body past 100,000 pixels (a 1 MB
  // newsletter) was out of reach below a body cut there.
  layout.maxContentHeight = 8000000;
  layout.darkScheme = [] { return bodiesDark(); };
  // The reader's column and the composer's panel, where the bodies and quoted originals show.
  layout.backdrop = [] { return Theme::surfaceList().resolve(); };
  auto pool = (*engine)->makeBodyPool(std::move(*rules), count, std::move(layout));
  if (!pool) return std::unexpected(QStringLiteral("The mail viewer could not make its views."));
  return pool;
}

}  // namespace velmorant::shell::reader
