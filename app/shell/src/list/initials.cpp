#include "velmorant/shell/list/initials.hpp"

#include <QChar>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace velmorant::shell::list {
namespace {

// A user-perceived character counts as a letter or a number by its first code point.
bool isWordCharacter(QStringView grapheme) {
  if (grapheme.isEmpty()) return false;
  char32_t code = grapheme.front().unicode();
  if (grapheme.front().isHighSurrogate() && grapheme.size() > 1 && grapheme[1].isLowSurrogate()) {
    code = QChar::surrogateToUcs4(grapheme[0], grapheme[1]);
  }
  return QChar::isLetterOrNumber(code);
}

}  // namespace

QString initials(const QString& name) {
  QStringList taken;
  bool inWord = false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1 && taken.size() < 2; end = finder.toNextBoundary()) {
    const QStringView grapheme = QStringView(name).mid(start, end - start);
    start = end;
    const bool word = isWordCharacter(grapheme);
    if (word && !inWord) taken.append(grapheme.toString().toUpper());
    inWord = word;
  }
  return taken.join(QChar(0x200C));
}

}  // namespace velmorant::shell::list
