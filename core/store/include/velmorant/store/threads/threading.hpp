// Local threading: how a new message finds its thread, how stored messages are re-threaded when
// missing facts arrive, and the keys and container operations both are built from.
//
// Thread identity is the store's own; providers only give hints. The evidence is weighed in a
// fixed order: the provider's thread id on accounts whose provider owns threading, then the
// Message-ID graph, then the subject within a 30-day window (for messages without references),
// then the provider's conversation hint, and only then a new thread.
//
// Every operation that touches the store runs on the writer connection inside the caller's
// transaction and never refreshes thread aggregates: callers refresh the threads these report
// (aggregate::refresh_thread), except threads emptied by a merge during an insert, which are
// refreshed (and so deleted) at once.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/sync/applied_flags.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The window within which a message joins a thread by subject alone (30 days).
inline constexpr std::int64_t kSubjectWindowMs = 2592000000;

namespace threading {

struct SubjectKey {
  std::string key;      // may be empty
  bool prefix = false;  // a reply or forward prefix was removed

  friend bool operator==(const SubjectKey&, const SubjectKey&) = default;
};

// The folded, lower-cased subject without leading "[tag]"s and reply or forward prefixes
// ("Re:", "Fwd:", "AW:", "رد:", with counters such as "Re[2]:"), white space collapsed.
[[nodiscard]] SubjectKey subject_key(std::string_view subject);

// The stored form of a Message-ID: trimmed, stripped of leading "<" and trailing ">", trimmed
// again, case kept; nothing when empty.
[[nodiscard]] std::optional<std::string> normalize_message_id(std::string_view text);

// Moves every message of `merged` into `survivor`; the survivor keeps the later of the two
// threads' seen marks. The emptied thread stays until it is refreshed.
[[nodiscard]] Status carry_seen_mark(db::Connection& conn, std::int64_t survivor, std::int64_t merged);

// The newest thread of the account with this subject key whose last message lies within the
// subject window of `date`, on either side.
[[nodiscard]] Result<std::optional<std::int64_t>> thread_by_subject(db::Connection& conn, std::int64_t account_id,
                                                                    std::string_view key, std::int64_t date);

// The lowest id of the account's threads with this provider hint.
[[nodiscard]] Result<std::optional<std::int64_t>> thread_by_provider_hint(db::Connection& conn,
                                                                          std::int64_t account_id,
                                                                          std::string_view hint);

// Success when `multi` is set or `count` is 1; otherwise InvalidArgument.
[[nodiscard]] Status check_exclusive_containers(bool multi, std::size_t count);

struct Inserted {
  std::int64_t message_id = 0;
  AppliedFlags flags;

  friend bool operator==(const Inserted&, const Inserted&) = default;
};

// Inserts and threads one message the store has not seen (callers check find_by_remote_id
// first): its containers, thread, row, references, labels, sender contact, search text and, when
// the record carries them, its headers. Adds the message's thread to `touched`; the caller
// refreshes it.
[[nodiscard]] Result<Inserted> insert_message(WriteTx& tx, std::int64_t account_id, bool multi, ThreadHint hint,
                                              const RemoteMessage& message, std::set<std::int64_t>& touched);

// Remembers the highest message id the job handed out, so that no later job hands it out again
// (run by WriteTx::finish).
[[nodiscard]] Status remember_message_ids(WriteTx& tx);

// Stores a provider thread id for a stored message of a `reliable` account and moves the
// message into the thread that id belongs to. Gives [old thread] when it stayed, else
// [new thread, old thread].
[[nodiscard]] Result<std::vector<std::int64_t>> set_provider_thread_id(db::Connection& conn,
                                                                       std::int64_t account_id,
                                                                       std::int64_t message_id,
                                                                       std::string_view provider_thread_id);

// Links a stored message to the threads of the messages it refers to (`references`: normalised
// Message-IDs), merging them into the smallest unless the provider owns threading. Gives the
// affected threads in ascending order, the message's former thread always among them.
[[nodiscard]] Result<std::vector<std::int64_t>> merge_by_references(db::Connection& conn, std::int64_t account_id,
                                                                    ThreadHint hint, std::int64_t message_id,
                                                                    const std::set<std::string>& references);

}  // namespace threading

namespace containers {

// The account's container ids for the provider's ids, creating an unnamed placeholder for an id
// the store does not know yet.
[[nodiscard]] Result<std::set<std::int64_t>> find_or_create(WriteTx& tx, std::int64_t account_id,
                                                            const std::vector<std::string>& remote_ids);

// Makes the message's container rows exactly `container_ids`.
[[nodiscard]] Status set_message_containers(WriteTx& tx, std::int64_t message_id,
                                            const std::set<std::int64_t>& container_ids);

}  // namespace containers

namespace accounts {
// True when the account's membership is "multi"; NotFound for a missing account.
[[nodiscard]] Result<bool> membership(db::Connection& conn, std::int64_t account_id);
}  // namespace accounts

namespace messages {
// The message of the account with this remote id, or nothing.
[[nodiscard]] Result<std::optional<std::int64_t>> find_by_remote_id(db::Connection& conn, std::int64_t account_id,
                                                                    std::string_view remote_id);
// The same lookup; a missing row is a store error.
[[nodiscard]] Result<std::int64_t> id_by_remote_id(db::Connection& conn, std::int64_t account_id,
                                                   std::string_view remote_id);
}  // namespace messages

}  // namespace velmorant
