// The mail engine module's one entry point (see velmorant/render/mail_engine.hpp).
#include "velmorant/render/mail_web_engine.hpp"

extern "C" __attribute__((visibility("default"))) void* velmorant_mail_engine(int interfaceVersion) {
  if (interfaceVersion != velmorant::render::kMailEngineInterfaceVersion) return nullptr;
  return static_cast<velmorant::render::MailEngine*>(&velmorant::render::webMailEngine());
}
