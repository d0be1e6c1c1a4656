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

// The text scale of bodies: the current text size in points over 13, read at each call.
[[nodiscard]] double bodyTextScale();

// The shared pool of body views with `count` views up front, the text scale read at each render,
// page zoom and heights up to 100000. It loads the mail engine the first time; the error says why
// bodies cannot be shown (the engine's module missing or broken, the content rules invalid).
[[nodiscard]] std::expected<std::unique_ptr<render::MailViewPool>, QString> makeBodyPool(std::size_t count);

}  // namespace velmorant::shell::reader
