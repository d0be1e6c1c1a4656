// What the composer takes from pasted rich text: paragraphs of runs with their bold, italic and
// underline and the traits the core snaps to the composer's own fonts, sizes and colours. Lists,
// quotes, links, tables, alignment, pictures and foreign fonts stay behind.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/compose_markup.hpp>

namespace velmorant::shell {

struct PastedPiece {
  QString text;
  models::InlineStyle style;  // bold, italic and underline only
  bindings::PastedRun run;
};

using PastedParagraph = std::vector<PastedPiece>;

// HTML read without loading anything it refers to (no files, no network); object characters
// (pictures) are dropped, every paragraph (list items and table cells too) is one paragraph.
std::vector<PastedParagraph> readPastedHtml(const QString& html);

// The plain text of an RTF document (Qt reads no RTF styles): groups that are not text (font and
// colour tables, pictures, ignorable destinations) skipped, \par and \line as line breaks, \tab,
// \'hh (Windows-1252) and \uN characters.
QString plainTextOfRtf(const QByteArray& rtf);

}  // namespace velmorant::shell
