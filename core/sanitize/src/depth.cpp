// Nesting-depth limiting before a parse and depth flattening after it, and the output guard.
#include "velmorant/sanitize/depth.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace velmorant::depth {

// Runs the filter without building output; the text passes only if no start tag or attribute would
// be dropped and no formatting element closed early.
bool within_limits(std::string_view html) {
  NestingFilter count(FilterMode::CountOnly, html.size());
  run_tokenizer(html, count);
  return !count.changed();
}

Limited limit_nesting(std::string_view html) {
  // Text within the limits comes back byte for byte, without being parsed and written out again.
  if (within_limits(html)) return {std::string(html), 0};
  NestingFilter filter(FilterMode::Tree, html.size());
  run_tokenizer(html, filter);
  const std::uint32_t dropped = filter.dropped_total();
  const std::string kept = filter.finish();
  auto root = html::parse_fragment(kept);
  const std::uint32_t flattened = flatten_deep(*root);
  return {html::inner_html(*root), dropped + flattened};
}

// Walks with a stack of its own, not by recursion, so deep trees cannot exhaust the call stack.
// The root has depth 1; in elements just past kTreeDepthLimit, descendant elements are unwrapped
// and the other nodes kept in order: "a<b>c<i>d</i></b>e" becomes "acde", with 2 removed.
std::uint32_t flatten_deep(html::Node& root) {
  std::uint32_t removed = 0;
  std::vector<std::pair<html::Node*, std::size_t>> stack;
  stack.emplace_back(&root, 1);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth <= kTreeDepthLimit) {
      for (const auto& child : node->children()) {
        if (child->is_element()) stack.emplace_back(child.get(), depth + 1);
      }
      continue;
    }
    if (node->child_count() == 0) continue;
    // Document order: the work list is reversed so that its back is the next node.
    std::vector<std::unique_ptr<html::Node>> work = node->take_children();
    std::reverse(work.begin(), work.end());
    while (!work.empty()) {
      std::unique_ptr<html::Node> next = std::move(work.back());
      work.pop_back();
      if (!next->is_element()) {
        node->append_child(std::move(next));
        continue;
      }
      // Emptied first, the dropped element takes none of its content with it when `next` goes out
      // of scope.
      auto grandchildren = next->take_children();
      for (auto it = grandchildren.rbegin(); it != grandchildren.rend(); ++it) {
        work.push_back(std::move(*it));
      }
      ++removed;
    }
  }
  return removed;
}

std::size_t output_limit(std::size_t input_bytes) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Dividing avoids the overflow that multiplying first could cause; a saturated limit is one no
  // output can exceed.
  if (input_bytes > (kMax - kOutputSlack) / kOutputFactor) return kMax;
  return input_bytes * kOutputFactor + kOutputSlack;
}

bool output_overflows(std::size_t input_bytes, std::size_t output_bytes) {
  return output_bytes > output_limit(input_bytes);
}

}  // namespace velmorant::depth
