#include "velmorant/render/mail_schemes.hpp"

#include <mutex>

#include <QWebEngineUrlScheme>

namespace velmorant::render {

void registerMailSchemes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {kMailScheme, kCidScheme}) {
      QWebEngineUrlScheme scheme(name);
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
      scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
      QWebEngineUrlScheme::registerScheme(scheme);
    }
  });
}

}  // namespace velmorant::render
