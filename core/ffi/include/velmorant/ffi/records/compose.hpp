// Records of the core object's compose operations, in their fields' order (the order they cross the
// exported interface in).
//
// What the composer opens, holds and gets back: `ComposeSpec`, `ComposeEdit` (its recipients are
// the store's `Address`: optional name, then address), `ComposeKind` and `ComposeState` are the
// store's own; the draft as the composer sees it and the result of a send are defined here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/foundation/stored_names.hpp"
#include "velmorant/store/sync/draft_load.hpp"

namespace velmorant {

// How long a sent message is held before it may go out, so that undo can take it back. The
// countdown the user sees and the wait of the queued send are this one number.
inline constexpr std::int64_t kSendHoldMs = 10000;

// A file the user attached to a draft.
struct ComposeAttachment {
  std::int64_t id = 0;
  std::string filename;
  std::uint64_t size = 0;
  std::string state;  // "pending", "uploading", "done" or "failed"
  friend bool operator==(const ComposeAttachment&, const ComposeAttachment&) = default;
};

// A file of a forwarded message that goes with the forward.
struct CarriedFile {
  std::int64_t id = 0;  // the forwarded message's attachment
  std::string filename;
  std::uint64_t size = 0;
  friend bool operator==(const CarriedFile&, const CarriedFile&) = default;
};

// A draft as the composer receives it.
struct ComposeDetail {
  std::int64_t id = 0;
  std::int64_t account = 0;
  std::int64_t message = 0;
  std::int64_t thread = 0;
  ComposeKind kind = ComposeKind::New;
  std::optional<std::int64_t> source;
  ComposeEdit edit;
  ComposeState state = ComposeState::Editing;
  std::optional<std::string> last_error;
  std::vector<ComposeAttachment> attachments;
  std::vector<CarriedFile> carried;
  bool carried_unlisted = false;
  std::optional<ComposeDoc> signature;
  friend bool operator==(const ComposeDetail&, const ComposeDetail&) = default;
};

// What sending a draft gives: the token that takes the send back and how long it is held.
struct SendOutcome {
  std::string undo_token;
  std::int64_t hold_ms = kSendHoldMs;
  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

}  // namespace velmorant
