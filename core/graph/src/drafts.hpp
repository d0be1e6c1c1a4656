// The draft documents Graph is sent (private) and the matching of local draft attachments with
// the attachments a draft holds in the mailbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/graph/kept_state.hpp"

namespace velmorant::graph::drafts {

// A file travels inside one JSON request while that whole request (the Base64 text, grown by a
// third, and the JSON around it) stays under Graph's 4 MB request limit; larger ones go through
// an upload session. Files past `kInlineUploadLimit` never fit (their Base64 alone is 4,000,000).
// https://learn.microsoft.com/en-us/graph/outlook-large-attachments (under 3 MB: one POST)
inline constexpr std::uint64_t kInlineRequestLimit = 4'000'000;
inline constexpr std::uint64_t kInlineUploadLimit = 2'999'999;
inline constexpr std::uint64_t kChunkSize = 3'932'160;
// A draft still in Drafts after a send whose answer was lost counts as unsent once it has stayed
// unchanged this long after the send. Graph carries a send out after its 202, with no time given
// (https://learn.microsoft.com/en-us/graph/outlook-things-to-know-about-send-mail), and drafts are
// seen lingering a while before they go; five minutes is far past the seconds a send usually takes.
inline constexpr std::int64_t kLateSendQuietMs = 300'000;
// A listed attachment may be this much larger than the file it was uploaded from.
inline constexpr std::uint64_t kSizeSlack = 4096;

[[nodiscard]] std::string recipients_json(const std::vector<MailAddress>& addresses);
// The user's body wrapped in the compose root, placed after the tail's opening body tag when the
// quote is included.
[[nodiscard]] std::string draft_content(const OutgoingDraft& draft, const std::optional<std::string>& tail);
// With `mark`, the document also gives the message our mark (`kMarkProperty`).
[[nodiscard]] std::string message_json(const OutgoingDraft& draft, const std::optional<std::string>& tail,
                                       const std::optional<std::string>& mark = std::nullopt);
// The body of a createReply, createReplyAll or createForward: the mark, or nothing.
[[nodiscard]] std::string reply_json(const std::optional<std::string>& mark);
// The single-value extended property (a string named in a property set of our own) that marks
// every message this program creates. Graph keeps it on the copy a send puts in Sent Items, and a
// folder's messages can be filtered by it
// (https://learn.microsoft.com/en-us/graph/api/singlevaluelegacyextendedproperty-get).
inline constexpr std::string_view kMarkProperty = "String {6b8e2f14-3c7a-4d95-a1e0-5f2c9d7b4a36} Name VelmorantMark";
// The query that lists the messages carrying `mark`, with their ids and bodies.
[[nodiscard]] std::string marked_query(std::string_view mark);
[[nodiscard]] std::string file_attachment_json(std::string_view name, const std::optional<std::string>& content_type,
                                               std::string_view bytes);
[[nodiscard]] std::string upload_session_json(std::string_view name, const std::optional<std::string>& content_type,
                                              std::uint64_t size);

// Listed attachments whose id is the id of a known file, and the others; both in listing order.
struct Split {
  std::vector<ListedAttachment> matched;
  std::vector<ListedAttachment> unmatched;
};
[[nodiscard]] Split split_known(std::vector<ListedAttachment> listing, const std::vector<KnownFile>& files);
// Positions of the items of that name whose size lies in [size, size + slack], smallest first.
[[nodiscard]] std::vector<std::size_t> candidates(const std::vector<ListedAttachment>& items, std::string_view name,
                                                  std::uint64_t size);
// The attachment a known file stands for, taken out of the list it was in.
[[nodiscard]] std::optional<ListedAttachment> take_matching(Split& lists, const KnownFile& known);

}  // namespace velmorant::graph::drafts
