// The kept state of a Microsoft draft: what a later save needs without reading the draft back
// from the service (the service's quoted tail of a reply or forward, the attachments this program
// put on the draft, and the forwarded source attachments already taken off). A compact JSON text
// the store keeps with the draft and hands back unchanged on the next save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::graph {

struct KnownFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> id;  // the attachment's id on the draft, when known
  friend bool operator==(const KnownFile&, const KnownFile&) = default;
};

struct KeptState {
  std::optional<std::string> tail;
  std::vector<KnownFile> files;
  std::vector<std::string> dropped;
  // The mark this program gave the draft when it created it (an extended property that the sent
  // copy keeps), by which the draft and its copy in Sent Items are found.
  std::optional<std::string> mark;
  // The draft's internetMessageId as the service gave it, without angle brackets: the sent copy
  // keeps it, so a copy the sync has stored is known by it.
  std::optional<std::string> message_id;
  friend bool operator==(const KeptState&, const KeptState&) = default;
};

// {"tail":..,"files":[{"name":..,"size":..,"sha256":..,"id":..}],"dropped":[..],"mark":..,"message_id":..}, each member only
// when it carries something; "{}" when none does.
[[nodiscard]] std::string write_kept_state(const KeptState& state);

// None for a text that is not one such object (a member given twice, a file without its name,
// size or digest, anything after the object); unknown members are passed over.
[[nodiscard]] std::optional<KeptState> read_kept_state(std::string_view text);

}  // namespace velmorant::graph
