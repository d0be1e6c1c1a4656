#include "velmorant/shell/readme_link.hpp"

#include <QCoreApplication>
#include <QRegularExpression>

namespace velmorant::shell {

std::optional<std::filesystem::path> installedReadme() {
  const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
  const auto readme = bin.parent_path() / "share" / "doc" / "velmorant" / "README.md";
  std::error_code error;
  if (bin.empty() || !std::filesystem::is_regular_file(readme, error)) return std::nullopt;
  return readme;
}

QUrl readmeAddress(const std::filesystem::path& readme, const QString& section) {
  // The anchor a Markdown viewer gives the heading: lower case, spaces as dashes, no punctuation.
  QString anchor = section.toLower();
  anchor.remove(QRegularExpression(QStringLiteral("[^\\w\\- ]"), QRegularExpression::UseUnicodePropertiesOption));
  anchor.replace(QLatin1Char(' '), QLatin1Char('-'));
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(readme.string()));
  url.setFragment(anchor);
  return url;
}

QString withReadmeLinks(const QString& text, const std::optional<std::filesystem::path>& readme) {
  static const QRegularExpression named(QStringLiteral("\u201c([^\u201d<>]+)\u201d( in Velmorant's README)"));
  QString out;
  qsizetype at = 0;
  for (auto it = named.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    out += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
    const QString section = match.captured(1);
    const QString quoted = QStringLiteral("\u201c") + section.toHtmlEscaped() + QStringLiteral("\u201d");
    if (readme) {
      out += QStringLiteral("<a href=\"") + readmeAddress(*readme, section).toString(QUrl::FullyEncoded).toHtmlEscaped() +
             QStringLiteral("\">") + quoted + QStringLiteral("</a>");
    } else {
      out += quoted;
    }
    out += match.captured(2).toHtmlEscaped();
    at = match.capturedEnd();
  }
  out += text.mid(at).toHtmlEscaped();
  return out;
}

}  // namespace velmorant::shell
