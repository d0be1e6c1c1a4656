#include "velmorant/shell/compose/paste_reader.hpp"

#include <QFontDatabase>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <array>
#include <cmath>

namespace velmorant::shell {
namespace {

// Reads HTML and nothing else: every image, style sheet or other resource is left unloaded.
class InertDocument final : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

bool isSerif(const QStringList& families) {
  for (const QString& family : families) {
    if (family.trimmed().compare(QLatin1String("serif"), Qt::CaseInsensitive) == 0) return true;
    if (family.contains(QLatin1String("times"), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool isMonospace(const QTextCharFormat& format) {
  if (format.fontFixedPitch()) return true;
  for (const QString& family : format.fontFamilies().toStringList()) {
    const QString name = family.trimmed();
    if (name.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0) return true;
    if (QFontDatabase::isFixedPitch(name)) return true;
  }
  return false;
}

std::optional<float> sizeOf(const QTextCharFormat& format) {
  if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0) {
    return static_cast<float>(format.fontPointSize());
  }
  // A pixel size is read as points: a page's 16px text stays the normal size.
  if (format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) > 0) {
    return static_cast<float>(format.intProperty(QTextFormat::FontPixelSize));
  }
  // Headings and <big>/<small>: steps of 1.2 around the normal 14.
  if (format.hasProperty(QTextFormat::FontSizeAdjustment)) {
    const int step = format.intProperty(QTextFormat::FontSizeAdjustment);
    if (step != 0) return static_cast<float>(14.0 * std::pow(1.2, step));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> colourOf(const QTextCharFormat& format) {
  if (!format.hasProperty(QTextFormat::ForegroundBrush)) return std::nullopt;
  const QBrush brush = format.foreground();
  if (brush.style() == Qt::NoBrush) return std::nullopt;
  const QColor colour = brush.color().toRgb();
  if (!colour.isValid()) return std::nullopt;
  return (static_cast<std::uint32_t>(colour.red()) << 16) | (static_cast<std::uint32_t>(colour.green()) << 8) |
         static_cast<std::uint32_t>(colour.blue());
}

}  // namespace

std::vector<PastedParagraph> readPastedHtml(const QString& html) {
  InertDocument document;
  document.setUndoRedoEnabled(false);
  document.setHtml(html);
  std::vector<PastedParagraph> paragraphs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    PastedParagraph paragraph;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QString text = fragment.text();
      text.remove(QChar::ObjectReplacementCharacter);
      if (text.isEmpty()) continue;
      const QTextCharFormat format = fragment.charFormat();
      PastedPiece piece;
      piece.text = std::move(text);
      piece.style.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
      piece.style.italic = format.fontItalic();
      piece.style.underline = format.underlineStyle() != QTextCharFormat::NoUnderline || format.fontUnderline();
      piece.run.serif = isSerif(format.fontFamilies().toStringList());
      piece.run.monospace = isMonospace(format);
      piece.run.size = sizeOf(format);
      piece.run.rgb = colourOf(format);
      paragraph.push_back(std::move(piece));
    }
    paragraphs.push_back(std::move(paragraph));
  }
  while (!paragraphs.empty() && paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

QString plainTextOfRtf(const QByteArray& rtf) {
  static const std::array<const char*, 18> kSkipped = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr",
      "footerl", "footerr", "object", "themedata", "datastore", "latentstyles", "listtable", "listoverridetable",
      "rsidtbl"};
  QStringDecoder latin(QStringDecoder::Latin1);
  QStringDecoder windows("windows-1252");
  QString out;
  std::vector<bool> skipStack{false};
  int unicodeSkip = 1;  // characters that stand in for each \u
  int pendingSkip = 0;
  const qsizetype n = rtf.size();
  const auto append = [&](const QString& text) {
    if (skipStack.back()) return;
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    out += text;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const char c = rtf[i];
    if (c == '{') {
      skipStack.push_back(skipStack.back());
      continue;
    }
    if (c == '}') {
      if (skipStack.size() > 1) skipStack.pop_back();
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (c != '\\') {
      append(QString(QChar::fromLatin1(c)));
      continue;
    }
    if (++i >= n) break;
    const char d = rtf[i];
    if (d == '\\' || d == '{' || d == '}') {
      append(QString(QChar::fromLatin1(d)));
    } else if (d == '~') {
      append(QString(QChar(0x00A0)));
    } else if (d == '_') {
      append(QStringLiteral("-"));
    } else if (d == '-') {
    } else if (d == '*') {
      skipStack.back() = true;  // an ignorable destination
    } else if (d == '\n' || d == '\r') {
      append(QStringLiteral("\n"));
    } else if (d == '\'') {
      if (i + 2 < n) {
        bool ok = false;
        const int byte = QByteArray(rtf.constData() + i + 1, 2).toInt(&ok, 16);
        i += 2;
        if (ok) {
          const char raw = static_cast<char>(byte);
          QString text = windows.isValid() ? windows.decode(QByteArrayView(&raw, 1)) : latin.decode(QByteArrayView(&raw, 1));
          append(text);
        }
      }
    } else if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
      const qsizetype start = i;
      while (i < n && ((rtf[i] >= 'a' && rtf[i] <= 'z') || (rtf[i] >= 'A' && rtf[i] <= 'Z'))) ++i;
      const QByteArray word = rtf.mid(start, i - start);
      const qsizetype numberStart = i;
      if (i < n && (rtf[i] == '-' || (rtf[i] >= '0' && rtf[i] <= '9'))) ++i;
      while (i < n && rtf[i] >= '0' && rtf[i] <= '9') ++i;
      bool hasNumber = i > numberStart;
      const int number = hasNumber ? rtf.mid(numberStart, i - numberStart).toInt() : 0;
      if (i < n && rtf[i] == ' ') {
        // the delimiter space belongs to the control word
      } else {
        --i;
      }
      if (word == "par" || word == "line" || word == "sect" || word == "page") {
        append(QStringLiteral("\n"));
      } else if (word == "tab") {
        append(QStringLiteral("\t"));
      } else if (word == "uc" && hasNumber) {
        unicodeSkip = std::max(0, number);
      } else if (word == "u" && hasNumber) {
        const char16_t unit = static_cast<char16_t>(number < 0 ? number + 65536 : number);
        if (!skipStack.back()) out += QChar(unit);
        pendingSkip = skipStack.back() ? 0 : unicodeSkip;
      } else {
        for (const char* skipped : kSkipped) {
          if (word == skipped) skipStack.back() = true;
        }
      }
    }
  }
  while (out.endsWith(u'\n')) out.chop(1);
  return out;
}

}  // namespace velmorant::shell
