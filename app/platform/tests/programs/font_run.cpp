// Measures a first text the way the window's first widget does, with the font configuration read
// ahead on its thread ("ahead") or not ("none"), and prints what Qt found, one "name=value" a line.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <optional>

#include "velmorant/platform/font_configuration_load.hpp"

int main(int argc, char** argv) {
  const bool ahead = argc > 1 && std::strcmp(argv[1], "ahead") == 0;
  std::optional<velmorant::platform::FontConfigurationLoad> load;
  if (ahead) {
    load.emplace();
    load->wait();
  }
  QGuiApplication app(argc, argv);
  const QFont font = QGuiApplication::font();
  const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Inbox \u2014 12:45 Re: Quarterly"));
  const QString family = QFontInfo(font).family();
  const QByteArray families = QFontDatabase::families().join(QLatin1Char(';')).toUtf8();
  std::printf("read_ahead_current=%d\nfamily=%s\nwidth=%d\nfamilies=%s\n", load && load->isCurrent() ? 1 : 0,
              family.toUtf8().constData(), width, families.constData());
  return 0;
}
