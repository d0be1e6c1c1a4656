// The program: one process per session. A later launch hands its mailto: links to the first one
// and ends; the first builds the window on the event loop's first turn.
#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>
#include <QTimer>

#include <string>
#include <vector>

#include <velmorant/platform/app_identity.hpp>
#include <velmorant/platform/font_configuration_load.hpp>
#include <velmorant/platform/launch_probe.hpp>
#include <velmorant/platform/web_engine_sandbox.hpp>
#include <velmorant/shell/session/dock_badge.hpp>
#include <velmorant/shell/session/mailto.hpp>
#include <velmorant/shell/session/single_instance.hpp>
#include <velmorant/shell/session/termination_signals.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/window/app_delegate.hpp>

int main(int argc, char** argv) {
  using namespace velmorant;
  // The program's name first, as the identity reads them.
  std::vector<std::string> arguments(argv, argv + argc);
  // Run as root, the web engine starts without its sandbox (it refuses to start with it); this
  // changes the environment, so it comes before any thread of the program's own.
  platform::prepareEngineSandbox(arguments);
  auto& probe = platform::LaunchProbe::shared();
  probe.start();
  // Fontconfig's configuration and font caches are read beside the application object's start;
  // the window's first text finds them read instead of reading them on the window's thread.
  platform::FontConfigurationLoad fontConfiguration;

  QStringList links;
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (shell::isMailtoLink(arguments[i])) links << QString::fromStdString(arguments[i]);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmorant"));
  QApplication::setDesktopFileName(QString::fromLatin1(shell::kApplicationId));
  QApplication::setQuitOnLastWindowClosed(false);

  window::AppDelegate::Options options;
  options.identity = platform::AppIdentity::fromArguments(arguments);
  options.environment = platform::processEnvironment();
  options.perfMode = probe.perfMode();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!options.perfMode && bus.isConnected()) options.badgeShow = shell::launcherBadgeShow(bus);

  window::AppDelegate* delegate = nullptr;
  shell::SingleInstance::Handlers handlers;
  handlers.activate = [&delegate](const QString&) {
    if (delegate) delegate->reopen();
  };
  handlers.open = [&delegate](const QStringList& uris, const QString&) {
    if (delegate) delegate->open(uris);
  };
  handlers.activateAction = [&delegate](const QString&, const QVariantList&, const QString&) {
    if (delegate) delegate->reopen();
  };
  shell::SingleInstance instance(bus, handlers, QString::fromStdString(options.identity.applicationId));
  if (instance.claim() == shell::SingleInstance::Claim::taken)
    return shell::handOverLaunch(bus, links, QString::fromStdString(options.identity.applicationId));

  window::AppDelegate appDelegate(options);
  delegate = &appDelegate;
  shell::Theme::install(app, appDelegate.defaults(), bus);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                   [&appDelegate](QSessionManager&) { appDelegate.requestQuit(); });
  // Ended from outside (the session ending, `kill`, Ctrl+C): quit as the Quit command does, so the
  // store is closed and the next launch need not check it.
  shell::TerminationSignals terminationSignals([&appDelegate] { appDelegate.requestQuit(); });
  QTimer::singleShot(0, &app, [&appDelegate, &fontConfiguration, links] {
    fontConfiguration.wait();
    appDelegate.didFinishLaunching();
    if (!links.isEmpty()) appDelegate.open(links);
  });
  const int status = QApplication::exec();
  delegate = nullptr;
  return status;
}
