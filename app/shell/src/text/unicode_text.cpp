#include "text/unicode_text.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include "velmorant/text/ascii.hpp"

namespace velmorant::shell::text {

bool isAlphanumeric(char32_t scalar) {
  if (scalar < 0x80) {
    return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') || (scalar >= '0' && scalar <= '9');
  }
  return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

char32_t firstScalar(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const auto lead = static_cast<unsigned char>(utf8[0]);
  if (lead < 0x80) return lead;
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || static_cast<int>(utf8.size()) < length) return 0xFFFD;
  char32_t scalar = lead & (0x7F >> (length + 1));
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return scalar;
}

bool isOneCharacter(std::string_view utf8) {
  if (utf8.empty()) return false;
  if (utf8.size() == 1) return static_cast<unsigned char>(utf8[0]) < 0x80;
  return characterBounds(utf8).size() == 2;
}

std::string lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(utf8);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower().toStdString();
}

std::string upper(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUpper().toStdString();
}

std::vector<std::size_t> characterBounds(std::string_view utf8) {
  std::vector<std::size_t> bounds;
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Every ASCII character is a cluster of its own, except CR LF.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      if (i > 0 && utf8[i] == '\n' && utf8[i - 1] == '\r') continue;
      bounds.push_back(i);
    }
    bounds.push_back(utf8.size());
    return bounds;
  }
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // Map UTF-16 positions back to UTF-8 offsets as the clusters are walked.
  std::size_t byte = 0;
  qsizetype unit = 0;
  bounds.push_back(0);
  for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
    while (unit < next) {
      const char32_t scalar = text.at(unit).isHighSurrogate() && unit + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text.at(unit), text.at(unit + 1))
                                  : text.at(unit).unicode();
      unit += scalar > 0xFFFF ? 2 : 1;
      byte += scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
    }
    bounds.push_back(std::min(byte, utf8.size()));
  }
  if (bounds.back() != utf8.size()) bounds.push_back(utf8.size());
  return bounds;
}

}  // namespace velmorant::shell::text
