// Opening the composer: a draft row and its message, written in one job, or an unfinished reply
// or forward reused. Also the two lookups every draft operation shares (a message's account, an
// account's Drafts or Sent folder) and the pooled reads about drafts and signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What the composer opens: a new message of an account, a reply (to all) or a forward of a
// stored message.
struct ComposeSpec {
  enum class Kind : std::uint8_t { New, Reply, Forward };
  Kind kind = Kind::New;
  std::int64_t id = 0;  // the account of a new message, else the source message
  bool all = false;     // reply to all

  static ComposeSpec new_message(std::int64_t account_id) { return {Kind::New, account_id, false}; }
  static ComposeSpec reply(std::int64_t message_id, bool all) { return {Kind::Reply, message_id, all}; }
  static ComposeSpec forward(std::int64_t message_id) { return {Kind::Forward, message_id, false}; }
};

// A folder found by its role.
struct RoleFolder {
  std::int64_t id = 0;
  std::string remote_id;
  friend bool operator==(const RoleFolder&, const RoleFolder&) = default;
};

namespace containers {
// The account's folder with the stored role `role` ("drafts" or "sent"); NotConfigured
// "{role} folder" when it has none.
[[nodiscard]] Result<RoleFolder> by_role(db::Connection& conn, std::int64_t account_id, std::string_view role);
}  // namespace containers

namespace accounts {
// NotFound for a message that does not exist.
[[nodiscard]] Result<std::int64_t> account_of_message(db::Connection& conn, std::int64_t message_id);
}  // namespace accounts

namespace drafts {
// Opens a draft and gives its id. A reply reuses the newest unfinished reply draft of the
// source's thread that is still in Drafts, a forward the newest unfinished forward of the same
// message; then nothing is written. Nothing is queued for the provider.
[[nodiscard]] Result<std::int64_t> open_draft(WriteTx& tx, const ComposeSpec& spec);
}  // namespace drafts

namespace read {
// Queued or in-flight sends of every account (the quit warning).
[[nodiscard]] Result<std::uint32_t> sends_in_flight(ReaderPool& pool);
[[nodiscard]] Result<bool> draft_echo_check(ReaderPool& pool, std::int64_t account_id, std::string_view remote_id,
                                            std::optional<std::string_view> version);
[[nodiscard]] Result<std::optional<std::int64_t>> draft_id_of_message(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> draft_provider_state(ReaderPool& pool,
                                                                                   std::int64_t draft_id);
[[nodiscard]] Result<bool> signature_not_offered(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<ComposeDoc> account_signature(ReaderPool& pool, std::int64_t account_id);
}  // namespace read

}  // namespace velmorant
