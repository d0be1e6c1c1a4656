// What a write job sees: the open transaction on the writer connection, its one "now", and the
// summary of what it touched, which the store hands to its listeners after the commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant {

// What a committed write touched.
struct ChangeSummary {
  std::set<std::int64_t> containers;
  std::set<std::int64_t> accounts;
  std::set<std::int64_t> threads;
  std::set<std::int64_t> label_accounts;
  bool outbox = false;
  bool background = false;  // the job ran on the background lane; does not count for empty()
  bool ai_work = false;
  // Messages whose stored vectors were written or deleted, or all of them (a bulk delete); read
  // only by the in-memory vector index, and not counted by empty().
  std::set<std::int64_t> vectors;
  bool all_vectors = false;
  // Messages inserted or deleted or whose date or account changed, or too many to name; read only
  // by the in-memory message dates, and not counted by empty().
  std::set<std::int64_t> messages;
  bool all_messages = false;

  bool touches_vectors() const { return all_vectors || !vectors.empty(); }
  bool touches_messages() const { return all_messages || !messages.empty(); }
  bool empty() const {
    return containers.empty() && accounts.empty() && threads.empty() && label_accounts.empty() && !outbox &&
           !ai_work;
  }
  friend bool operator==(const ChangeSummary&, const ChangeSummary&) = default;
};

// The searchable text of one message (a `message_text` row).
struct MessageTextRow {
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> body;

  friend bool operator==(const MessageTextRow&, const MessageTextRow&) = default;
};

// The context of one write job. Store write operations take it instead of opening
// transactions of their own; it lives only on the writer thread.
struct WriteTx {
  db::Connection& conn;     // inside "BEGIN IMMEDIATE"
  std::int64_t now = 0;     // Unix ms, read once when the transaction began
  ChangeSummary changes{};
  bool outbox_changed = false;
  // A failure of a step that cannot report one itself; the writer fails the job with it instead
  // of committing.
  std::optional<CoreError> failure{};

  // Work the job leaves to its end, done once by `finish` before the commit:
  // threads whose refresh waits (aggregate::refresh_later, inside aggregate::DeferredRefreshes),
  std::set<std::int64_t> stale_threads{};
  int deferring_refreshes = 0;
  // Threads created in this job that no refresh has given list or label rows yet: their first
  // refresh has none to read back (threading::insert_message notes them),
  std::set<std::int64_t> unlisted_threads{};
  // threads a message inserted in this job joined: they hold more than one message, so their
  // refresh goes the full way at once (aggregate.cpp; threading::insert_message notes them),
  std::set<std::int64_t> joined_threads{};
  // senders counted in this job whose contacts' scores are not written yet: per contact, the
  // messages counted and the latest of their dates (contacts::write_sender_counts; a sync's page
  // counts the same few senders many times, and each score written moves the contact's entry in
  // the ranking index),
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> sender_counts{};
  // text rows the full-text index has not taken yet, each with the values the index holds for it
  // (nothing for a row new in this job; text_index.hpp),
  std::map<std::int64_t, std::optional<MessageTextRow>> unindexed_text{};
  // and the message ids handed out: the next one, read once per job, and the highest given, which
  // the store remembers so that no id is handed out twice (threading::insert_message).
  std::optional<std::int64_t> next_message_id{};
  std::int64_t highest_message_id = 0;
  // How long a background job's end may spend merging the full-text index's segments
  // (index_merge.hpp; zero: none), and whether an interactive job waits, which ends the merging.
  // The writer sets both for background jobs.
  std::chrono::nanoseconds index_merge_budget{0};
  std::function<bool()> interactive_waiting{};

  // Records that a container's contents, counts or settings changed (and its account with it).
  // Returns nothing: a container deleted earlier in the job leaves its account out, and a failed
  // account lookup is kept in `failure`, so that no notice ever misses an account that changed.
  void container_changed(std::int64_t container_id);

  // Does the work left to the end of the job: the waiting thread refreshes, the highest message id
  // handed out, the senders' scores, the full-text index, and within its budget the index's
  // merging. The writer runs it before every commit.
  [[nodiscard]] Status finish();
};

}  // namespace velmorant
