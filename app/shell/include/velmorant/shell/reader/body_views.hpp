// The reader's body views, seen without the web engine: the scroll decision, the text scale of
// bodies, and the shared pool of body views made through the mail engine (loaded on first use).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include <QString>

#include "velmorant/render/mail_view.hpp"
#include "velmorant/render/wheel_route.hpp"

namespace velmorant::shell::reader {

using render::WheelFacts;
using render::wheelGoesOut;

// The base size of a body's text on its page, in CSS pixels.
inline constexpr double kBodyBasePixels = 14.0;
// The text scale of bodies, read at each call: the interface's text size (in pixels at the
// screen's logical resolution) over the page's base size, so that a body's text is as large as
// the interface's.
[[nodiscard]] double bodyTextScale();
// Whether bodies are shown in the dark scheme: the interface's appearance, read at each call.
[[nodiscard]] bool bodiesDark();

// The shared pool of body views with `count` views up front, the text scale read at each render,
// page zoom, the interface's scheme and heights up to 8,000,000 (a body is as tall as its page). It loads the mail
// engine the first time; the error says why bodies cannot be shown (the engine's module missing or broken, the content rules invalid).
[[nodiscard]] std::expected<std::unique_ptr<render::MailViewPool>, QString> makeBodyPool(std::size_t count);

}  // namespace velmorant::shell::reader
