/*
 * Explains a thread's triage by picking the message that decides it and loading that message's
 * stored row, both on one connection. A thread without such a message, or a message without a row,
 * gives an empty optional rather than an error.
 */
#include "velmorant/store/triage/triage_why.hpp"

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/triage/triage_rows.hpp"

namespace velmorant {

namespace queries {

Result<std::optional<DecidingTriage>> triage_why(db::Connection& conn, std::int64_t thread_id) {
  auto message = threads::triage_message(conn, thread_id);
  if (!message) return std::unexpected(message.error());
  if (!*message) return std::optional<DecidingTriage>{};
  auto row = triage::load_triage(conn, **message);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<DecidingTriage>{};
  // Must come before the return, which moves the row and its label away.
  const Triage split = aggregate::split_from_label((*row)->label);
  return std::optional<DecidingTriage>(DecidingTriage{**message, std::move(**row), split});
}

}  // namespace queries

namespace read {

Result<std::optional<DecidingTriage>> triage_why(ReaderPool& pool, std::int64_t thread_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::triage_why(conn, thread_id); });
}

}  // namespace read
}  // namespace velmorant
