// A thread's memo of recent results of a pure function of one text. Mail written from templates
// repeats the same text (a style attribute on element after element, the same style sheet in
// every newsletter of a sender), so a result is often asked for again. Bounded in bytes: the memo
// is dropped whole when the next entry would pass the bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmorant::html::detail {

template <typename Result>
class TextMemo {
 public:
  explicit TextMemo(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The result kept for exactly this text, or nullptr.
  [[nodiscard]] const Result* find(std::string_view text) const {
    const auto it = kept_.find(text);
    return it == kept_.end() ? nullptr : &it->second;
  }

  // Keeps `result` for `text`; `result_bytes` is what the result holds besides itself. An entry
  // larger than the whole bound is not kept.
  void keep(std::string_view text, Result result, std::size_t result_bytes) {
    const std::size_t bytes = text.size() + result_bytes + kEntryBytes;
    if (bytes > max_bytes_) return;
    if (bytes_ + bytes > max_bytes_) {
      kept_.clear();
      bytes_ = 0;
    }
    kept_.emplace(std::string(text), std::move(result));
    bytes_ += bytes;
  }

 private:
  // What an entry costs besides its texts (node, hash slot, the strings' own objects).
  static constexpr std::size_t kEntryBytes = 64;
  // Texts run to hundreds of bytes: hashed a word at a time, not byte by byte.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::unordered_map<std::string, Result, Hash, std::equal_to<>> kept_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

}  // namespace velmorant::html::detail
