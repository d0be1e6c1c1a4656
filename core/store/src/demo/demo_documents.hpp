// The files the demo mailbox's threads carry beside the redlines and the cover: small documents
// made here, in the formats their names give (a one-page PDF, a workbook of one sheet, a calendar
// file), so that
// each opens in the preview or the desktop's program as a real one would. Private to the demo seed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::demo {

// A one-page A4 PDF 1.4 with a cross-reference table: `title` in bold, then `lines` (ASCII; an
// empty one is a gap).
[[nodiscard]] std::string pdf_page(std::string_view title, const std::vector<std::string_view>& lines);

// An Office Open XML workbook (a zip of stored entries) of one sheet named `sheet`: `rows` of
// cells, a cell that is a decimal number stored as a number, every other as text; `right_to_left`
// shows the sheet from the right.
[[nodiscard]] std::string workbook(std::string_view sheet, const std::vector<std::vector<std::string_view>>& rows,
                                   bool right_to_left);

// The bytes of the demo attachment with this provider id (the redlines included); empty for any
// other id. Made once.
[[nodiscard]] std::span<const std::uint8_t> demo_file(std::string_view remote_id);

}  // namespace velmorant::demo
