// A launch of the program while another runs, as far as the single-instance hand-over goes:
// owning the name it says "first" and ends with 3; finding it taken it hands its arguments over
// and ends with the hand-over's status.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>

#include <cstdio>

#include "velmorant/shell/session/single_instance.hpp"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList uris = app.arguments().mid(1);
  const auto bus = QDBusConnection::sessionBus();
  velmorant::shell::SingleInstance instance(bus, {});
  switch (instance.claim()) {
    case velmorant::shell::SingleInstance::Claim::owned:
      std::puts("first");
      return 3;
    case velmorant::shell::SingleInstance::Claim::noBus:
      std::puts("no session bus");
      return 4;
    case velmorant::shell::SingleInstance::Claim::taken:
      break;
  }
  return velmorant::shell::handOverLaunch(bus, uris);
}
