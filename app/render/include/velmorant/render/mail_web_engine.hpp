// The mail engine of the web code itself, for programs that link it (the module's entry answers
// the same engine; tests hand it to `useMailEngine`).
#pragma once

#include "velmorant/render/mail_engine.hpp"

namespace velmorant::render {

[[nodiscard]] MailEngine& webMailEngine();

// Readies the web engine in a process whose application object already exists: the shared
// OpenGL context its pages draw through (made at start-up when the engine is linked into the
// program) and the mail schemes. Called before the first profile; later calls do nothing.
void prepareWebEngine();

}  // namespace velmorant::render
