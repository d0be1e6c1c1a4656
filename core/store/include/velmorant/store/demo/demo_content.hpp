// The content of the demo mailbox and of synthetic thread lists: the HTML, preview and files of a
// demo message, and the made-up rows of a list that is generated from a seed instead of read
// from the store. Pure functions: nothing here touches the store or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/reads/list_pages.hpp"
#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant::demo {

// The domain of the demo account, its colleagues and the filler messages' ids.
inline constexpr std::string_view kDomain = "studio.example";
// The newsletter's own domain; the cover's content id and the banner image live there.
inline constexpr std::string_view kNewsletterDomain = "localfirst.example";
inline constexpr std::string_view kCoverContentId = "cover@localfirst.example";
inline constexpr std::string_view kCoverRemoteId = "demo-cover";
inline constexpr std::string_view kBannerUrl = "https://images.localfirst.example/issue-112.png";
// A newsletter body starts with these bytes.
inline constexpr std::string_view kNewsletterMark = "Issue 112";

// A synthetic list: every row is computed from the seed and its position.
struct SyntheticSource {
  std::uint64_t seed = 0;
  std::uint32_t total = 0;

  friend bool operator==(const SyntheticSource&, const SyntheticSource&) = default;
};

// The row at `position` (0 is the newest). The same source and position always give the same row.
[[nodiscard]] ThreadRow synthetic_row(SyntheticSource source, std::uint32_t position);

// A demo message's HTML and the files it shows inline.
struct BodyHtml {
  std::string html;
  std::vector<RemoteAttachment> inline_files;

  friend bool operator==(const BodyHtml&, const BodyHtml&) = default;
};

// The text in `<div style="white-space: pre-wrap">`, with `"`, `&`, `'`, `<` and `>` as entities.
[[nodiscard]] std::string text_to_html(std::string_view text);

// The HTML of a demo message's text. The newsletter (a text beginning with "Issue 112") is
// preceded by its inline cover and a remote banner, and brings the cover as its one inline file.
[[nodiscard]] BodyHtml body_html(std::string_view text);

// The words of `text` (split at Unicode white space) joined by single spaces, cut to its first
// 160 characters.
[[nodiscard]] std::string snippet(std::string_view text);

// The regular files of a demo message: none unless `has_attachments` and its key (the provider
// thread id) is "demo-retainer" (three) or "demo-budget" (one), compared byte for byte.
[[nodiscard]] std::vector<RemoteAttachment> attachments_for(std::optional<std::string_view> key,
                                                            bool has_attachments);
[[nodiscard]] std::vector<RemoteAttachment> attachments_for(const RemoteMessage& message);

// The error of a seeded summary the summary filters refuse.
[[nodiscard]] CoreError summary_filtered_error();

}  // namespace velmorant::demo
