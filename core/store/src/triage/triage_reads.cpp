/*
 * Reads triage data for display and for deciding: label totals over a span of days, the remembered
 * keys of an account, and the content of a message still open to a decision. The functions in
 * `read` take a reader connection from the store and pass it to those in `queries`, which hold the
 * SQL and turn rows into typed values. Nothing is written. A failed step or column read ends the
 * query with its error, so no partial result is returned.
 */
#include "velmorant/store/triage/triage_reads.hpp"

#include <algorithm>
#include <limits>

#include "velmorant/sanitize/direction.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

constexpr std::string_view kStatSums =
    "SELECT label, sum(routed), sum(moved), sum(rescued) FROM triage_stat"
    " WHERE account_id = ?3 AND day BETWEEN ?1 AND ?2 GROUP BY label ORDER BY label";

// `rule` repeats the test for a decisive row. Senders are listed after a single correction, lists
// and domains only once they decide. Sorting by `rule` first means the row limit cuts off
// undecided senders before it cuts a key that decides.
constexpr std::string_view kMemoryRows =
    "SELECT m.scope, m.key, m.label, m.count, (m.always OR m.count >= ?1) AS rule,"
    " CASE WHEN m.scope = ?2 THEN nullif(trim(c.name), '') END"
    " FROM triage_memory m"
    " LEFT JOIN contact c ON m.scope = ?2 AND c.account_id = m.account_id AND c.email = m.key COLLATE NOCASE"
    " WHERE m.account_id = ?4 AND (m.always OR m.count >= ?1 OR m.scope = ?2)"
    " ORDER BY rule DESC, m.updated_at DESC, m.scope, m.key LIMIT ?3";

// A message qualifies with a complete body, a place in the inbox and no decision yet. A pin does
// not block it, because a split carried over from the thread may still be moved.
constexpr std::string_view kTriageInput =
    "SELECT m.thread_id, m.sender, m.subject, s.email, coalesce(t.body, '')"
    " FROM message m"
    " JOIN message_text t ON t.id = m.id"
    " LEFT JOIN contact s ON s.id = m.from_contact_id"
    " WHERE m.id = ?1 AND m.body_state = ?2"
    " AND NOT EXISTS (SELECT 1 FROM triage x WHERE x.message_id = m.id AND x.source <> ?4)"
    " AND EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id"
    " WHERE mc.message_id = m.id AND k.role = ?3)";
constexpr std::int64_t kBodyComplete = 2;

// A plain cast would turn -1 into 18446744073709551615 and swamp the totals.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::optional<MemoryScope> scope_from_name(std::string_view name) {
  if (name == "sender") return MemoryScope::sender;
  if (name == "domain") return MemoryScope::domain;
  if (name == "list") return MemoryScope::list;
  return std::nullopt;
}

// Day number of a Unix ms time, rounded towards negative infinity.
std::int64_t day_of(std::int64_t ms) { return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs); }

}  // namespace

namespace queries {

// Both days are included in the range. An account without rows gets the default TriageStats, with
// no percentages worked out.
Result<TriageStats> triage_stat_sums(db::Connection& conn, std::int64_t first_day, std::int64_t last_day,
                                     std::int64_t account_id) {
  auto st = conn.prepare(kStatSums);
  if (!st) return std::unexpected(st.error());
  st->bind(1, first_day).bind(2, last_day).bind(3, account_id);
  TriageStats out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto label = st->get_text(0);
    if (!label) return std::unexpected(label.error());
    std::int64_t sums[3];
    for (int i = 0; i < 3; ++i) {
      auto v = st->get_int64(i + 1);
      if (!v) return std::unexpected(v.error());
      sums[i] = *v;
    }
    // The counts never go below zero when they are written; a damaged row is read as zero.
    if (*label == "act" || *label == "decide" || *label == "read" || *label == "discard") {
      // Moves are added only for the four sorted labels, so that `moved` can be set against
      // `sorted`. Any other label counts as unsure.
      out.sorted += non_negative(sums[0]);
      out.moved += non_negative(sums[1]);
    } else {
      out.unsure += non_negative(sums[0]);
    }
    out.rescued += non_negative(sums[2]);
  }
  // With 30 sorted, 10 unsure and 6 moved, the shares are 75, 25 and 20 percent; the last is taken
  // of the sorted mail, not of the total.
  const double total = static_cast<double>(out.sorted) + static_cast<double>(out.unsure);
  if (total > 0) {
    out.sorted_percent = std::min(static_cast<double>(out.sorted) * 100.0 / total, 100.0);
    out.unsure_percent = std::min(static_cast<double>(out.unsure) * 100.0 / total, 100.0);
  }
  if (out.sorted > 0) {
    // The cap matters here: a move is booked on the day of the correction, so the range can hold
    // moves of mail sorted before it. Three moves against two sorted would give 150 percent.
    out.moved_percent = std::min(static_cast<double>(out.moved) * 100.0 / static_cast<double>(out.sorted), 100.0);
  }
  return out;
}

Result<std::vector<TriageMemoryEntry>> triage_memory_rows(db::Connection& conn, std::int64_t account_id) {
  auto st = conn.prepare(kMemoryRows);
  if (!st) return std::unexpected(st.error());
  // The first value is the count that makes a row decisive, the third the largest number of rows
  // returned.
  st->bind(1, std::int64_t{2}).bind(2, "sender").bind(3, std::int64_t{500}).bind(4, account_id);
  std::vector<TriageMemoryEntry> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto scope_text = st->get_text(0);
    if (!scope_text) return std::unexpected(scope_text.error());
    auto key = st->get_text(1);
    if (!key) return std::unexpected(key.error());
    auto label = st->get_text(2);
    if (!label) return std::unexpected(label.error());
    auto count = st->get_int64(3);
    if (!count) return std::unexpected(count.error());
    auto rule = st->get_bool(4);
    if (!rule) return std::unexpected(rule.error());
    auto name = st->get_opt_text(5);
    if (!name) return std::unexpected(name.error());
    const auto scope = scope_from_name(*scope_text);
    // A row with an unknown scope is left out, and the rest of the list is still returned.
    if (!scope) continue;
    TriageMemoryEntry e;
    e.scope = *scope;
    // The key must be copied here before the next line moves it away. `subject` is the text to
    // show: the contact's name if there is one, otherwise the key itself.
    e.subject = *name ? std::move(**name) : *key;
    e.key = std::move(*key);
    e.rtl = compose::first_letter_is_rtl(e.subject);
    e.label = aggregate::split_from_label(*label);
    // Limits the 64-bit count to the range of the 32-bit field, so a negative value becomes 0 and
    // a huge one the maximum instead of wrapping.
    e.corrections = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(*count, 0, std::numeric_limits<std::uint32_t>::max()));
    e.is_rule = *rule;
    out.push_back(std::move(e));
  }
}

Result<std::optional<TriageInput>> triage_input_rows(db::Connection& conn, std::int64_t message_id) {
  TriageInput input;
  std::int64_t thread_id = 0;
  {
    // The inner block ends the statement before the next queries use the same connection; the
    // values needed later are moved out first.
    auto st = conn.prepare(kTriageInput);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id).bind(2, kBodyComplete).bind(3, std::string_view("inbox")).bind(4, std::string_view("pin"));
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TriageInput>{};
    auto thread = st->get_int64(0);
    if (!thread) return std::unexpected(thread.error());
    auto sender = st->get_opt_text(1);
    if (!sender) return std::unexpected(sender.error());
    auto subject = st->get_opt_text(2);
    if (!subject) return std::unexpected(subject.error());
    auto address = st->get_opt_text(3);
    if (!address) return std::unexpected(address.error());
    auto body = st->get_text(4);
    if (!body) return std::unexpected(body.error());
    thread_id = *thread;
    input.sender = std::move(*sender);
    input.subject = std::move(*subject);
    input.sender_address = std::move(*address);
    input.body = std::move(*body);
  }
  // A thread is triaged on one message only.
  auto deciding = threads::triage_message(conn, thread_id);
  if (!deciding) return std::unexpected(deciding.error());
  // Another message, or none, decides for this thread, so the answer is the same as for a message
  // that does not qualify.
  if (*deciding != message_id) return std::optional<TriageInput>{};
  auto facts = triage::message_facts(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<TriageInput>{};
  input.facts = **facts;
  // A sender name that merely repeats the address tells nothing new, so only the address is kept.
  if (input.sender && input.sender_address && *input.sender == *input.sender_address) input.sender.reset();
  return std::optional<TriageInput>(std::move(input));
}

}  // namespace queries

namespace read {

Result<TriageStats> triage_stats(Store& store, std::int64_t account_id) {
  // day_of rounds down on both sides of zero: 86,399,999 ms is day 0 and -1 ms is day -1.
  const std::int64_t today = day_of(store::now(store));
  return with_reader(*store.readers, [&](db::Connection& conn) {
    // Today and the 13 days before it make a window of 14 days.
    return queries::triage_stat_sums(conn, today - 13, today, account_id);
  });
}

Result<std::vector<TriageMemoryEntry>> triage_memory_entries(Store& store, std::int64_t account_id) {
  return with_reader(*store.readers,
                     [&](db::Connection& conn) { return queries::triage_memory_rows(conn, account_id); });
}

Result<std::optional<TriageInput>> triage_input(Store& store, std::int64_t message_id) {
  return with_reader(*store.readers, [&](db::Connection& conn) { return queries::triage_input_rows(conn, message_id); });
}

}  // namespace read
}  // namespace velmorant
