// Reads about people: recipient suggestions from the contact index, the row collectors of the
// people and meaning searches, the trusted image senders and the swipe setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/swipes.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant {

struct ContactMatchRow {
  std::optional<std::string> name;
  std::string email;
  bool from_directory = false;
  friend bool operator==(const ContactMatchRow&, const ContactMatchRow&) = default;
};

struct PersonRow {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const PersonRow&, const PersonRow&) = default;
};

struct VectorHitRow {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  double distance = 0;
  friend bool operator==(const VectorHitRow&, const VectorHitRow&) = default;
};

// What deciding on one message's remote images needs.
struct RemoteImagesFacts {
  std::string images;  // the account's stored word
  bool in_junk = false;
  bool sender_trusted = false;
  friend bool operator==(const RemoteImagesFacts&, const RemoteImagesFacts&) = default;
};

enum class ImageDecision : std::uint8_t { Show, Ask, Never };

namespace contacts {
// The full-text expression for typed text: each white-space-separated word quoted (inner quotes
// doubled) and made a prefix, joined by spaces; empty for blank text.
[[nodiscard]] std::string prefix_match_expression(std::string_view typed);
}  // namespace contacts

namespace read {
[[nodiscard]] Result<PersonRow> person_row_from_sql(const db::Statement& st);
[[nodiscard]] Result<VectorHitRow> vector_hit_from_sql(const db::Statement& st);
}  // namespace read

namespace db {
// Steps a running people statement (id, name, email) to the end.
[[nodiscard]] Result<std::vector<PersonRow>> collect_contact_rows(Statement& st);
// Steps a running vector statement (message id, thread id, distance) to the end.
[[nodiscard]] Result<std::vector<VectorHitRow>> collect_vector_hits(Statement& st);
}  // namespace db

namespace queries {
// The account's contacts matching `match` (a full-text expression), leaving out `excluded`
// (compared without case) and every account's own address; people written to first, no-reply
// addresses last. At most `limit` rows.
[[nodiscard]] Result<std::vector<ContactMatchRow>> contact_suggestions(db::Connection& conn,
                                                                       const std::vector<std::string>& excluded,
                                                                       std::string_view match, std::int64_t limit,
                                                                       std::int64_t account_id);
// contact_suggestions when fewer than `at_most` contacts, of every account, match; nothing
// otherwise (ranking them all would cost more than reading contacts in ranking order).
[[nodiscard]] Result<std::optional<std::vector<ContactMatchRow>>> few_contact_suggestions(
    db::Connection& conn, const std::vector<std::string>& excluded, std::string_view match, std::int64_t limit,
    std::int64_t account_id, std::int64_t at_most);
// How many contacts, of every account, match `match` (a full-text expression), counted up to
// `at_most`.
[[nodiscard]] Result<std::int64_t> contact_match_count(db::Connection& conn, std::string_view match,
                                                       std::int64_t at_most);
// The same suggestions for typed text, read from the account's contacts in ranking order and
// tested one by one until `limit` match; nothing when that is not the faster way (a word without
// a token, or few contacts matching among the first ones read), and contact_suggestions answers.
[[nodiscard]] Result<std::optional<std::vector<ContactMatchRow>>> ranked_contact_matches(
    db::Connection& conn, std::int64_t account_id, std::string_view typed, const std::vector<std::string>& excluded,
    std::int64_t limit);
// The account's trusted image senders, alphabetical without case.
[[nodiscard]] Result<std::vector<std::string>> image_sender_rows(db::Connection& conn, std::int64_t account_id);
// Nothing when there is no such message.
[[nodiscard]] Result<std::optional<RemoteImagesFacts>> remote_images_facts(db::Connection& conn,
                                                                          std::int64_t message_id);
// The stored swipes with unavailable actions replaced; the defaults when absent or unreadable.
[[nodiscard]] Result<Swipes> swipes_setting(db::Connection& conn, const SwipeAvailability& availability);
}  // namespace queries

namespace read {
// Suggestions for typed text; blank text runs no query.
[[nodiscard]] Result<std::vector<ContactMatchRow>> contact_autocomplete(ReaderPool& pool, std::int64_t account_id,
                                                                        std::string_view typed,
                                                                        const std::vector<std::string>& excluded,
                                                                        std::int64_t limit);
[[nodiscard]] Result<std::vector<std::string>> image_senders(ReaderPool& pool, std::int64_t account_id);
// Never in Junk; shown for a trusted sender or an account set to "always"; else ask. NotFound
// without the message.
[[nodiscard]] Result<ImageDecision> remote_images_policy(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] ImageDecision image_decision(const RemoteImagesFacts& facts);
}  // namespace read

}  // namespace velmorant
