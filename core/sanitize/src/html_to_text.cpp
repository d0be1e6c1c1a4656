#include <array>
#include <string>
#include <utility>
#include <vector>

#include "text_chars.hpp"
#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/lines.hpp"
#include "velmorant/sanitize/text_convert.hpp"

namespace velmorant::html {
namespace {

constexpr std::array<std::string_view, 24> kBlockElements = {
    "p",  "div", "pre", "table", "tr",     "ul",         "ol",      "li",      "dl",      "dt",    "dd",
    "h1", "h2",  "h3",  "h4",    "h5",     "h6",         "hr",      "center",  "figure",  "figcaption",
    "address", "caption", "blockquote"};

bool is_block(std::string_view name) {
  for (std::string_view b : kBlockElements)
    if (b == name) return true;
  return false;
}

// The text of the tree: text nodes as they are, a line feed for each br and around each block.
std::string flatten(const Node& root) {
  std::string out;
  struct Frame {
    const Node* node;
    std::size_t next_child;
    bool block;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child == top.node->child_count()) {
      if (top.block) out += '\n';
      stack.pop_back();
      continue;
    }
    const Node& child = top.node->child(top.next_child++);
    if (child.is_text()) {
      out += child.data();
      continue;
    }
    if (!child.is_element()) continue;  // comments give nothing
    const std::string& name = child.name();
    if (name == "br") {
      out += '\n';
      continue;
    }
    if (name == "style") continue;
    const bool block = is_block(name);
    if (block) out += '\n';
    stack.push_back({&child, 0, block});
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  const depth::Limited limited = depth::limit_nesting(html);
  const std::unique_ptr<Node> root = parse_fragment(limited.html);
  const std::string flat = flatten(*root);

  std::string out;
  out.reserve(flat.size());
  bool gap = false;
  std::size_t pos = 0;
  while (auto line = lines_next(flat, pos)) {
    const std::string normal = text::collapse_white_space(*line);
    if (normal.empty()) {
      gap = !out.empty();
      continue;
    }
    if (!out.empty()) out += gap ? "\n\n" : "\n";
    gap = false;
    out += normal;
  }
  return out;
}

}  // namespace velmorant::html
