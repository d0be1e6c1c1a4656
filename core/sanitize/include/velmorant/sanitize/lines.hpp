// The line iterator shared by the text preparation code.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant {

// Next line of `text` starting at byte `pos`, or nothing at the end. Lines split at each line
// feed; one carriage return directly before the line feed is dropped; a final line feed starts
// no empty last line. `pos` moves past the line and its line feed.
std::optional<std::string_view> lines_next(std::string_view text, std::size_t& pos);

// Every line of `text`, as `lines_next` gives them (slices of `text`).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace velmorant
