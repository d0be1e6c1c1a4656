/*
 * Settles a message's split from what is already known, and spreads a user's correction to related
 * threads. decision_facts tries the user's earlier label on the thread, then the rules, then the
 * memory, and writes no row when none of them answers. learn_correction writes corrected labels
 * into the memory, gathers the contacts and domains whose keys became decisive, and re-decides
 * their inbox threads. Both work inside the caller's write transaction. The counter, memory and
 * split changes made while learning are kept in a CorrectionInverse, so the whole correction can
 * be undone.
 */
#include "velmorant/store/triage/triage_decision.hpp"

#include <string_view>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/triage/triage_rows.hpp"
#include "velmorant/store/triage/triage_stats.hpp"

namespace velmorant::triage {

namespace {

constexpr std::string_view kUser = "user";
constexpr std::string_view kPin = "pin";
constexpr std::string_view kRule = "rule";
constexpr std::string_view kMemory = "memory";
constexpr std::string_view kModel = "model";
// This cap applies before the inbox test: the highest 5000 message ids of the contacts are taken
// first, so an inbox message older than those is not found. The cap on threads applies last, to
// the sorted result.
constexpr std::int64_t kRelatedMessages = 5000;
constexpr std::int64_t kRelatedThreads = 200;

// Adds one counter change for the message (its account and script class, the job's day) and
// keeps it in the undo record.
Status count_change(WriteTx& tx, CorrectionInverse& inverse, std::int64_t message_id, Triage label,
                    std::int64_t routed, std::int64_t moved, std::int64_t rescued) {
  auto facts = triage_stats::message_account_and_lang(tx.conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  StatDelta delta{facts->first,   triage_stats::day_of(tx.now), std::move(facts->second), std::string(triage_name(label)),
                  routed,         moved,                        rescued};
  if (auto added = triage_stats::add_delta(tx.conn, delta); !added) return added;
  // Recorded only after the add succeeded, so the undo record never lists a counter change that
  // was not made.
  inverse.stats.push_back(std::move(delta));
  return {};
}

// SenderOnly leaves the list and domain keys untouched; None skips the thread before a counter or
// key changes.
enum class Learning : std::uint8_t { None, SenderOnly, Full };

// How much a correction teaches and whether it counts a moved decision, by the prior row.
Learning learning_for(const std::optional<TriageRow>& prior, Triage label, bool always, bool& counts_moved) {
  counts_moved = false;
  // With no earlier decision there is nothing to have moved, so the correction teaches in full but
  // counts no move.
  if (!prior) return Learning::Full;
  const std::string_view name = triage_name(label);
  const bool same = prior->label == name;
  // An automatic decision counts as moved only when the label differs. A model row labelled "read"
  // that the user sets to "discard" counts one move; setting it to "read" again confirms it, which
  // still teaches in full.
  if (prior->source == kMemory || prior->source == kModel || prior->source == kRule) {
    counts_moved = !same;
    return Learning::Full;
  }
  // Repeating one's own label must not raise the memory counts, or two identical clicks on one
  // thread would make a key decisive. With `always` set, the sender key alone is taught so that it
  // can take the flag.
  if (prior->source == kUser && same) return always ? Learning::SenderOnly : Learning::None;
  return Learning::Full;
}

// Teaches one key; a key that becomes decisive goes into `related` through `on_decisive`.
template <class OnDecisive>
Status teach(WriteTx& tx, CorrectionInverse& inverse, std::int64_t account, std::string_view scope,
             std::string_view key, Triage label, bool always, OnDecisive on_decisive) {
  auto decisive = triage_memory::upsert(tx, inverse.memory, account, scope, key, label, always);
  if (!decisive) return std::unexpected(decisive.error());
  // upsert answers true only when the key starts to decide, or decides for another label, so a key
  // that already held this label triggers no new search.
  if (*decisive) on_decisive();
  return {};
}

// Re-decides one related thread by the memory; true when its split changed.
Result<bool> redecide(WriteTx& tx, std::int64_t thread_id, CorrectionInverse& inverse) {
  // The checks below run from thread to message to sender, and each one that fails leaves the
  // thread as it was. Nothing is written before the undo entry exists.
  auto message = threads::triage_message(tx.conn, thread_id);
  if (!message) return std::unexpected(message.error());
  if (!*message) return false;
  const std::int64_t id = **message;
  auto inbox = in_inbox(tx.conn, id);
  if (!inbox) return std::unexpected(inbox.error());
  if (!*inbox) return false;
  auto user = last_user_label(tx.conn, thread_id);
  if (!user) return std::unexpected(user.error());
  // A label the user gave to any message of the thread outranks the memory.
  if (*user) return false;
  auto current = load_triage(tx.conn, id);
  if (!current) return std::unexpected(current.error());
  // Pins, user labels and rule decisions stand. What the memory may replace is a missing row, one
  // from the model, or an older one of its own.
  if (*current && ((*current)->source == kPin || (*current)->source == kUser || (*current)->source == kRule))
    return false;
  auto facts = sender_facts(tx.conn, id);
  if (!facts) return std::unexpected(facts.error());
  auto verdict = triage_memory::verdict(tx.conn, *facts);
  if (!verdict) return std::unexpected(verdict.error());
  if (!*verdict) return false;
  const MemoryVerdict& v = **verdict;
  // Rewriting the same memory label would only cause a needless refresh. A model row with the same
  // label does go on, because its source then changes to the memory.
  if (*current && (*current)->source == kMemory && (*current)->label == triage_name(v.label)) return false;

  // The row must be read into the undo record before save_decision replaces it. An entry that is
  // already there is older and is kept, so undo returns to the state before the first change.
  if (!inverse.messages.contains(id)) {
    auto correction = correction_label(tx.conn, id);
    if (!correction) return std::unexpected(correction.error());
    inverse.messages.emplace(id, SplitInverse{*current, std::move(*correction)});
  }
  if (auto saved = save_decision(tx, id, certain_row(tx.now, v.label, kMemory, memory_reason(v))); !saved)
    return std::unexpected(saved.error());
  // Only a message without a row is newly routed; replacing a decision adds nothing to the routed
  // count here.
  if (!*current) {
    if (auto counted = count_change(tx, inverse, id, v.label, 1, 0, 0); !counted)
      return std::unexpected(counted.error());
  }
  return true;
}

}  // namespace

// The parts are joined by "|": a sender key with the flag gives "memory|sender|always", a domain
// key learned by repetition gives "memory|domain|learned".
std::string memory_reason(const MemoryVerdict& verdict) {
  std::string out = "memory|";
  out += verdict.scope;
  out += verdict.always ? "|always" : "|learned";
  return out;
}

TriageRow certain_row(std::int64_t now, Triage label, std::string_view source, std::string_view reason) {
  return TriageRow{std::string(triage_name(label)), 1.0, std::string(source), std::string(source), now,
                   std::string(reason)};
}

// The latest decision by the user wins, and equal times fall to the higher message id, so the
// answer is stable. An empty optional means the user never labelled a message of this thread.
Result<std::optional<Triage>> last_user_label(db::Connection& conn, std::int64_t thread_id) {
  constexpr std::string_view kSql =
      "SELECT t.label FROM triage t JOIN message m ON m.id = t.message_id\n"
      " WHERE m.thread_id = ?1 AND t.source = ?2\n"
      " ORDER BY t.decided_at DESC, t.message_id DESC LIMIT 1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id).bind(2, kUser);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Triage>{};
  auto label = st->get_text(0);
  if (!label) return std::unexpected(label.error());
  return std::optional<Triage>(aggregate::split_from_label(*label));
}

Result<bool> in_inbox(db::Connection& conn, std::int64_t message_id) {
  return containers::message_in_role(conn, message_id, "inbox");
}

Result<std::vector<std::int64_t>> related_inbox_threads(db::Connection& conn, const RelatedSenders& related) {
  constexpr std::string_view kDomainContacts =
      "SELECT id FROM contact\n"
      " WHERE account_id = ?1 AND substr(email, instr(email, '@') + 1) = ?2 COLLATE NOCASE ORDER BY id";
  constexpr std::string_view kThreads =
      "SELECT r.thread_id FROM (\n"
      "    SELECT DISTINCT p.message_id AS id FROM message_participant p\n"
      "     WHERE p.role = 0 AND p.contact_id IN (SELECT value FROM json_each(?1))\n"
      "     ORDER BY p.message_id DESC LIMIT ?2) s\n"
      "  JOIN message r ON r.id = s.id\n"
      " WHERE EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "               WHERE mc.message_id = r.id AND k.role = 'inbox')\n"
      " GROUP BY r.thread_id ORDER BY max(r.date) DESC, r.thread_id DESC LIMIT ?3";
  // Domains are turned into contact ids and merged into the same set, so a contact reached both
  // directly and through its domain is looked up once.
  std::set<std::int64_t> contacts = related.contacts;
  for (const auto& [account, domain] : related.domains) {
    auto st = conn.prepare(kDomainContacts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account).bind(2, domain);
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    contacts.insert(ids->begin(), ids->end());
  }
  if (contacts.empty()) return std::vector<std::int64_t>{};
  // The ids travel as one JSON array in a single parameter, so the SQL text stays the same however
  // many contacts there are.
  const std::string ids = json::ids_to_json(std::vector<std::int64_t>(contacts.begin(), contacts.end()));
  auto st = conn.prepare(kThreads);
  if (!st) return std::unexpected(st.error());
  st->bind(1, std::string_view(ids)).bind(2, kRelatedMessages).bind(3, kRelatedThreads);
  return db::collect_ids(*st);
}

// Does nothing for a message that already has a row, has no thread, or is not the one its thread
// is triaged on. Calling it again after a decision is therefore harmless.
Status decision_facts(WriteTx& tx, std::int64_t message_id) {
  auto existing = load_triage(tx.conn, message_id);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return {};
  auto thread = messages::thread_of(tx.conn, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return {};
  const std::int64_t thread_id = **thread;
  auto deciding = threads::triage_message(tx.conn, thread_id);
  if (!deciding) return std::unexpected(deciding.error());
  // An empty `deciding` never equals an id, so a thread without a deciding message also stops
  // here.
  if (*deciding != message_id) return {};

  // The split the user gave the thread holds for its new mail; the model may still move it.
  auto pinned = last_user_label(tx.conn, thread_id);
  if (!pinned) return std::unexpected(pinned.error());
  if (*pinned) {
    // This branch returns before record_routed, so a split carried over from the user is not
    // counted as routed.
    if (auto saved = save_triage(tx.conn, message_id, certain_row(tx.now, **pinned, kPin, kPin)); !saved)
      return saved;
    return aggregate::refresh_later(tx, thread_id);
  }

  Triage decided = Triage::unsure;
  auto rule = match_rules(tx, message_id, thread_id);
  if (!rule) return std::unexpected(rule.error());
  // A matching rule ends the search; the memory is not consulted, even if it holds another label.
  if (*rule) {
    decided = (*rule)->route;
    if (auto saved = save_decision(tx, message_id, certain_row(tx.now, (*rule)->route, kRule, (*rule)->reason));
        !saved)
      return saved;
  } else {
    auto facts = sender_facts(tx.conn, message_id);
    if (!facts) return std::unexpected(facts.error());
    auto verdict = triage_memory::verdict(tx.conn, *facts);
    if (!verdict) return std::unexpected(verdict.error());
    // Without a decisive key the message keeps no row, which leaves it open for
    // queries::triage_input_rows.
    if (!*verdict) return {};
    const MemoryVerdict& v = **verdict;
    decided = v.label;
    if (auto saved = save_decision(tx, message_id, certain_row(tx.now, v.label, kMemory, memory_reason(v))); !saved)
      return saved;
  }
  // Rule and memory decisions meet here. The check for an existing row at the top keeps a message
  // from being counted twice.
  if (auto counted = triage_stats::record_routed(tx.conn, tx.now, message_id, decided); !counted)
    return counted;
  return aggregate::refresh_later(tx, thread_id);
}

// The caller must already have put the rows from before the correction into `inverse.messages`. A
// thread without an entry there is treated as having had no decision. Threads whose split changes
// through the memory are added to `refresh` for the caller to handle.
Status learn_correction(WriteTx& tx, const std::set<std::int64_t>& corrected, Triage label, bool always,
                        CorrectionInverse& inverse, std::set<std::int64_t>& refresh) {
  RelatedSenders related;
  for (const std::int64_t thread_id : corrected) {
    auto message = threads::triage_message(tx.conn, thread_id);
    if (!message) return std::unexpected(message.error());
    if (!*message) continue;
    const std::int64_t id = **message;

    std::optional<TriageRow> prior;
    if (auto entry = inverse.messages.find(id); entry != inverse.messages.end()) prior = entry->second.triage;
    bool counts_moved = false;
    const Learning learning = learning_for(prior, label, always, counts_moved);
    if (learning == Learning::None) continue;
    if (counts_moved) {
      // The move is booked under the old label, the one that proved wrong. Leaving "discard" for
      // "read" adds moved 1 and rescued 1 to "discard"; leaving "read" for "discard" adds only
      // moved 1 to "read".
      const Triage was = aggregate::split_from_label(prior->label);
      if (auto counted = count_change(tx, inverse, id, was, 0, 1, was == Triage::discard ? 1 : 0); !counted)
        return counted;
    }

    auto facts = sender_facts(tx.conn, id);
    if (!facts) return std::unexpected(facts.error());
    const auto add_contact = [&] {
      if (facts->contact) related.contacts.insert(*facts->contact);
    };
    const bool full = learning == Learning::Full;
    // The list is taught without the flag even when the user asked for `always`, which is applied
    // to the sender alone.
    if (full && facts->list) {
      if (auto taught = teach(tx, inverse, facts->account, "list", *facts->list, label, false, add_contact); !taught)
        return taught;
    }
    bool sender_held = false;
    if (facts->sender) {
      // Must be read before teach, which overwrites the row and would make the sender look as if
      // it had held the label all along.
      auto before = triage_memory::read_entry(tx.conn, facts->account, "sender", *facts->sender);
      if (!before) return std::unexpected(before.error());
      sender_held = *before && (*before)->label == triage_name(label);
      if (auto taught = teach(tx, inverse, facts->account, "sender", *facts->sender, label, always, add_contact);
          !taught)
        return taught;
    }
    // Each sender speaks once for its domain per label it holds. Two "read" corrections for one
    // address bring the sender to 2 but the domain only to 1; a second address at that domain
    // brings it to 2, and it becomes decisive.
    if (full && facts->sender && facts->domain && !sender_held) {
      const auto add_domain = [&] { related.domains.emplace(facts->account, *facts->domain); };
      if (auto taught = teach(tx, inverse, facts->account, "domain", *facts->domain, label, false, add_domain);
          !taught)
        return taught;
    }
  }

  if (related.contacts.empty() && related.domains.empty()) return {};
  auto others = related_inbox_threads(tx.conn, related);
  if (!others) return std::unexpected(others.error());
  // Runs after all corrected threads have been taught, so each related thread is judged by the
  // finished memory and not by a half-updated one.
  for (const std::int64_t thread_id : *others) {
    auto changed = redecide(tx, thread_id, inverse);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) refresh.insert(thread_id);
  }
  return {};
}

}  // namespace velmorant::triage
