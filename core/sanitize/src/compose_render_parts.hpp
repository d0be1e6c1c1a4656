// The steps of compose rendering, for the renderer and its tests.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/compose_doc.hpp"

namespace velmorant::compose {

// Appends text blocks as HTML starting in direction `start`; returns the last block's direction.
TextDirection render_blocks_html(std::string& out, std::span<const TextBlock> blocks, TextDirection start);

// Appends the runs of one block.
void render_runs_html(std::string& out, std::span<const TextRun> runs);

// Closes open lists ("</li></ul>") until `depth` remain.
void close_lists(std::string& out, std::vector<std::string_view>& lists, std::size_t depth);

// The text of one block's runs, with link targets the text does not already show.
std::string runs_plain_text(std::span<const TextRun> runs);

// The allow-list every outgoing HTML body passes.
html::CleanerConfig outgoing_cleaner();

// The outgoing cleaner's attribute filter: the value to keep, or nothing to remove it.
std::optional<std::string> filter_outgoing_attribute(std::string_view element, std::string_view attribute,
                                                     std::string_view value);

// The declarations of a style value that the renderer itself writes; all others go.
std::vector<std::string_view> allowed_declarations(std::string_view style);

}  // namespace velmorant::compose
