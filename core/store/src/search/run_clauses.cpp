// A search's filters compiled into SQL conditions over `message m`, and its free text into FTS5
// match terms. Values are appended as parameters; only fixed pieces of SQL and file extensions
// from the built-in table are written into the text.
#include <algorithm>
#include <cmath>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/search/parse.hpp"
#include "search/run_internal.hpp"
#include "velmorant/store/search/terms.hpp"

namespace velmorant::search::run {
namespace {

using parse::ContactRow;

constexpr std::string_view kSenderClause =
    "{plus}m.id IN (SELECT message_id FROM message_participant\n"
    "                          WHERE role = 0 AND contact_id IN (SELECT value FROM json_each({p})))";
// The same test per message, for searches whose matches lead and a sender who wrote much of the
// store (more than kListedBesideText messages): a seek of each message's participants, where the
// list above would be built anew by every statement (each batch of the newest matches is one),
// reading every message the sender wrote. For a sender of a few thousand the list is cheaper than
// a seek per match (both measured in docs/performance-history.md, "Senders and date ranges alone
// (28 December 2026)"). The cut to the newest matches reads such a sender beside the matches
// instead (run_queries.cpp); this clause serves the statements that read them without the held
// dates, and the filters' statement where other filters are left.
constexpr std::string_view kSenderOfMessage =
    "EXISTS (SELECT 1 FROM message_participant mp\n"
    "                         WHERE mp.message_id = m.id AND mp.role = 0\n"
    "                           AND mp.contact_id IN (SELECT value FROM json_each({p})))";
// The highest message id (how large the store is, read from the end of the table's tree).
constexpr std::string_view kHighestId = "SELECT coalesce(max(id), 0) FROM message";
// The senders' messages, up to `?2` (how many there are, as far as that).
constexpr std::string_view kSenderMessages =
    "SELECT message_id FROM message_participant\n"
    "  WHERE role = 0 AND contact_id IN (SELECT value FROM json_each(?1)) LIMIT ?2";
constexpr std::string_view kRecipientClause =
    "(m.id IN (SELECT message_id FROM message_participant\n"
    "                       WHERE role IN (1, 2, 3) AND contact_id IN (SELECT value FROM json_each({p}))){extra})";
constexpr std::string_view kRecipientExtra =
    " OR (m.body_state < 2\n"
    "                      AND m.id IN (SELECT rowid FROM message_fts WHERE message_fts MATCH {q}))";
// Drafts are left out of a search that is not of Drafts; a message on its way out (held for undo,
// or waiting for the provider) is a draft until the provider took it, but it is in Sent already,
// and it is found like the sent mail beside it. Only a draft's folders are read.
constexpr std::string_view kDraftExclusion =
    "(m.is_draft = 0 OR EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                                              WHERE mc.message_id = m.id AND k.role = 'sent'))";
constexpr std::string_view kTrashJunkExclusion =
    "NOT EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                             WHERE mc.message_id = m.id AND k.role IN ('trash', 'junk'))";
// Folder and label filters are tested per message (a point read of its folders or labels): as
// `m.id IN (...)` every query would first list every message of the folder, which for the Inbox
// of a large mailbox costs more than the rest of a search, or a server's hits, together.
constexpr std::string_view kRoleClause =
    "EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                             WHERE mc.message_id = m.id AND k.role = {p})";
constexpr std::string_view kNamedClause =
    "(EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                              WHERE mc.message_id = m.id AND k.name = {p} COLLATE NOCASE)\n"
    "                      OR EXISTS (SELECT 1 FROM message_label ml JOIN label l ON l.id = ml.label_id\n"
    "                                 WHERE ml.message_id = m.id AND l.name = {p} COLLATE NOCASE\n"
    "                                   AND l.pending IS NOT 'delete'))";
constexpr std::string_view kAttachmentClause =
    "EXISTS (SELECT 1 FROM attachment a WHERE a.message_id = m.id\n"
    "                         AND coalesce(a.is_inline, 0) = 0 AND ({alternatives}))";
// A typed address: the addresses that the trigram index gives for a looser pattern
// (containing_pattern: every one the escaped pattern matches, maybe more), then the pattern; the
// account unindexed (`+account_id`), so that the plan is led by those and not by the account's;
// the patterns not parameters alone, so that binding them does not prepare the statement again
// (as people_lookup.cpp says).
constexpr std::string_view kAddressSql =
    "SELECT id, name, email FROM contact\n"
    "                 WHERE id IN (SELECT rowid FROM contact_address_fts WHERE email LIKE (?5 || ''))\n"
    "                   AND +account_id = ?4 AND lower(email) LIKE (?1 || '') ESCAPE '\\'\n"
    "                 ORDER BY lower(email) = ?2 DESC, sent_score DESC, coalesce(score, 0) DESC, id\n"
    "                 LIMIT ?3";

// With text to match, a sender of up to this many messages is listed (the cut to the newest tests
// a match against the list in memory); one of more, whose list would cost more to read than the
// few matches of a rare word, is read beside the matches instead (frequent_senders), for up to
// kReadBesideAtMost contacts. Either way the first rows tell it, and no sender is read further.
constexpr std::int64_t kListedBesideText = 2000;
constexpr std::size_t kReadBesideAtMost = 8;

// The senders' messages, up to `limit` of them, in the order the index gives them.
Result<std::vector<std::int64_t>> sender_messages(db::Connection& conn, const std::vector<std::int64_t>& senders,
                                                  std::int64_t limit) {
  auto st = conn.prepare(kSenderMessages);
  if (!st) return std::unexpected(st.error());
  st->bind(1, json::ids_to_json(senders)).bind(2, limit);
  std::vector<std::int64_t> ids;
  for (;;) {
    auto next = st->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    ids.push_back(st->int64(0));
  }
  return ids;
}

// Whether the senders wrote so much of the store that the newest of their messages are found
// sooner by walking all mail newest first than by reading each of theirs and sorting them. A walk
// reads about 400 / share messages for the newest 400, the lookups one per message of theirs:
// equal where they wrote 20 times the square root of the store's messages (6,300 of 100k, 20,000
// of 1M). With `+m.id` their clause no longer leads the plan, and the date index's order does.
// With `messages`, the senders' messages are put there (sorted) when there are no more than that
// size (nor than 2,000 in a smaller store): read once, up to one more than that size, which is
// also how many a frequent sender's reading counts (a count first would read a sender of a few
// thousand twice).
Result<bool> writes_much(db::Connection& conn, const std::vector<std::int64_t>& senders,
                         std::optional<std::vector<std::int64_t>>* messages = nullptr) {
  auto highest = conn.prepare(kHighestId);
  if (!highest) return std::unexpected(highest.error());
  auto row = highest->step();
  if (!row) return std::unexpected(row.error());
  const double stored = *row ? static_cast<double>(highest->int64(0)) : 0.0;
  const auto threshold = static_cast<std::int64_t>(20.0 * std::sqrt(stored));
  if (threshold < 2000 && messages == nullptr) return false;
  const std::int64_t cap = std::max<std::int64_t>(threshold, 2000);
  auto read = sender_messages(conn, senders, cap + 1);
  if (!read) return std::unexpected(read.error());
  std::vector<std::int64_t>& ids = *read;
  const auto n = static_cast<std::int64_t>(ids.size());
  if (messages != nullptr && n <= cap) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    *messages = std::move(ids);
  }
  return threshold >= 2000 && n > threshold;
}

// Whether the word or phrase `t` gives the full-text index a term to match (one letter is matched
// in the sender and subject columns instead, and an exclusion only takes matches away).
bool is_match_term(const SearchTerm& t) {
  if (t.kind == SearchTerm::Kind::Exclude) return false;
  if (t.kind == SearchTerm::Kind::Word && parse::code_point_count(t.text) == 1) return false;
  return parse::fts_term(t).has_value();
}

// Whether the search has text to match: then its matches lead every statement it runs, and the
// filters' own plan (where a frequent sender is walked by date) never comes into it.
bool matches_text(const SearchQuery& query) {
  const auto subject_term = [](const SearchTerm& t) {
    return t.kind != SearchTerm::Kind::Exclude && parse::fts_term(t).has_value();
  };
  return std::any_of(query.words.begin(), query.words.end(), is_match_term) ||
         std::any_of(query.subject.begin(), query.subject.end(), subject_term);
}

// `walk_frequent`: whether a sender who wrote much of the store is walked by date (writes_much),
// which only a search without text to match can use; with text to match, such a sender is tested
// per message (kSenderOfMessage).
Status add_person(db::Connection& conn, std::int64_t account, const std::string& text, PeopleField field,
                  bool walk_frequent, SearchClauses& out, std::vector<PeopleNote>& people) {
  auto rows = resolve_person(conn, account, text);
  if (!rows) return std::unexpected(rows.error());
  const parse::PeopleMatch match = parse::summarise_people(*rows, std::nullopt);
  parse::record_people_note(people, text, field, match);
  out.has_filters = true;
  const bool sender = field == PeopleField::from;
  if (!match.ids.empty()) {
    const std::string p = out.push(json::ids_to_json(match.ids));
    if (sender) {
      // With text to match: listed when few (kListedBesideText), else read beside the matches,
      // and tested per message by the statements that read the matches without the held dates.
      if (!walk_frequent && match.ids.size() <= kReadBesideAtMost) {
        auto messages = sender_messages(conn, match.ids, kListedBesideText + 1);
        if (!messages) return std::unexpected(messages.error());
        if (static_cast<std::int64_t>(messages->size()) <= kListedBesideText) {
          std::sort(messages->begin(), messages->end());
          messages->erase(std::unique(messages->begin(), messages->end()), messages->end());
          out.sender_messages.push_back(std::move(*messages));
          out.clauses.push_back(fill(kSenderClause, {{"p", p}, {"plus", ""}}));
        } else {
          out.frequent_senders.push_back(match.ids);
          out.clauses.push_back(fill(kSenderOfMessage, {{"p", p}}));
        }
        return {};
      }
      // Counted only up to the size that makes a difference: a few hundred rows for most senders.
      // Those rows are the sender's messages, which the cut to the newest matches then keeps
      // alone, and of which a search without text takes the newest by their held dates.
      std::optional<std::vector<std::int64_t>> messages;
      auto many = writes_much(conn, match.ids, &messages);
      if (!many) return std::unexpected(many.error());
      if (messages) out.sender_messages.push_back(std::move(*messages));
      out.clauses.push_back(walk_frequent || !*many ? fill(kSenderClause, {{"p", p}, {"plus", *many ? "+" : ""}})
                                                    : fill(kSenderOfMessage, {{"p", p}}));
      return {};
    }
    std::string extra;
    const std::vector<std::string> words = parse::word_runs(parse::trim_white_space(text));
    if (!words.empty()) {
      std::string joined;
      for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
      const std::string q = out.push("{to_} : " + parse::fts_string(joined) + "*");
      extra = fill(kRecipientExtra, {{"q", q}});
    }
    out.clauses.push_back(fill(kRecipientClause, {{"p", p}, {"extra", extra}}));
    return {};
  }
  const std::vector<std::string> terms = parse::column_prefix_terms(sender ? "from_" : "to_", text);
  if (terms.empty()) {
    out.clauses.emplace_back("0");
    return {};
  }
  std::string joined;
  for (const std::string& t : terms) joined += (joined.empty() ? "" : " AND ") + t;
  const std::string p = out.push(joined);
  out.clauses.push_back("m.id IN (SELECT rowid FROM message_fts WHERE message_fts MATCH " + p + ")");
  return {};
}

}  // namespace

std::string SearchClauses::push(SqlValue value) {
  params.push_back(std::move(value));
  return "?" + std::to_string(params.size());
}

Result<std::vector<ContactRow>> resolve_person(db::Connection& conn, std::int64_t account, std::string_view text) {
  const std::string trimmed = parse::trim_white_space(text);
  if (trimmed.find('@') != std::string::npos) {
    const std::string low = parse::lower(trimmed);
    auto st = conn.prepare(kAddressSql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, "%" + parse::escape_like(low) + "%").bind(2, low).bind(3, std::int64_t{50}).bind(4, account)
        .bind(5, parse::containing_pattern(low));
    return db::collect_contact_rows(*st);
  }
  const std::vector<std::string> words = parse::word_runs(trimmed);
  if (words.empty()) return std::vector<ContactRow>{};
  if (words.size() == 1) return parse::lookup_people(conn, account, words[0], true);
  return parse::lookup_name(conn, account, words);
}

Result<SearchClauses> build_clauses(db::Connection& conn, std::int64_t account, const SearchQuery& query,
                                    std::vector<PeopleNote>& people) {
  SearchClauses out;
  out.account_param = out.push(account);
  out.account = account;
  // Written `+m.account_id`, so that no index serves it: the store keeps no statistics, and without
  // them SQLite takes an account's index as the narrowest way in and reads every message of the
  // account (nearly the whole store) to sort them by date. Without it the plan is led by what does
  // narrow: a sender's or recipient's messages by id, the date index over a date range, or the date
  // index's order read until the newest matches pass. The text and server searches read `message`
  // by id, where it makes no difference.
  out.clauses.push_back("+m.account_id = " + out.account_param);
  ++out.held_clauses;
  // A clause that the held facts answer: the bits `set` of them set and `clear` clear.
  const auto held_fact = [&out](std::string clause, std::uint8_t set, std::uint8_t clear = 0) {
    out.clauses.push_back(std::move(clause));
    out.facts_set |= set;
    out.facts_clear |= clear;
    ++out.held_clauses;
  };

  const bool walk_frequent = !matches_text(query);
  for (const std::string& text : query.from)
    if (auto st = add_person(conn, account, text, PeopleField::from, walk_frequent, out, people); !st)
      return std::unexpected(st.error());
  for (const std::string& text : query.to)
    if (auto st = add_person(conn, account, text, PeopleField::to, walk_frequent, out, people); !st)
      return std::unexpected(st.error());

  if (!query.folder) {
    held_fact(std::string(kDraftExclusion), fact::kNotDraft);
    held_fact(std::string(kTrashJunkExclusion), 0, fact::kTrashOrJunk);
  } else if (const auto* role = std::get_if<ContainerRole>(&*query.folder)) {
    out.has_filters = true;
    if (*role != ContainerRole::drafts) held_fact(std::string(kDraftExclusion), fact::kNotDraft);
    const std::string p = out.push(std::string(role_name(*role)));
    out.clauses.push_back(fill(kRoleClause, {{"p", p}}));
    if (*role == ContainerRole::inbox || *role == ContainerRole::sent) {
      out.facts_set |= *role == ContainerRole::inbox ? fact::kInbox : fact::kSent;
      ++out.held_clauses;
    }
  } else {
    held_fact(std::string(kDraftExclusion), fact::kNotDraft);
    out.has_filters = true;
    const std::string p = out.push(std::get<std::string>(*query.folder));
    out.clauses.push_back(fill(kNamedClause, {{"p", p}}));
  }

  if (query.has_attachment || query.file_kind) {
    out.has_filters = true;
    held_fact("m.has_attachments = 1", fact::kAttachments);
    if (query.file_kind) {
      std::string alternatives;
      for (std::string_view e : parse::extensions_of(*query.file_kind)) {
        if (!alternatives.empty()) alternatives += " OR ";
        alternatives += "lower(a.filename) LIKE '%.";
        alternatives += e;
        alternatives += "'";
      }
      out.clauses.push_back(fill(kAttachmentClause, {{"alternatives", alternatives}}));
    }
  }

  if (query.dates) {
    if (query.dates->start) {
      out.has_filters = true;
      held_fact("m.date >= " + out.push(*query.dates->start), 0);
      out.date_start = *query.dates->start;
    }
    if (query.dates->end) {
      out.has_filters = true;
      held_fact("m.date < " + out.push(*query.dates->end), 0);
      out.date_end = *query.dates->end;
    }
  }
  if (query.unread) {
    out.has_filters = true;
    held_fact(*query.unread ? "m.is_read = 0" : "m.is_read = 1", *query.unread ? fact::kUnread : fact::kRead);
  }
  if (query.flagged) {
    out.has_filters = true;
    held_fact("m.flag_state = 1", fact::kFlagged);
  }
  out.excluded = parse::exclusion_terms(query.words, query.subject);
  return out;
}

Result<std::vector<std::string>> match_terms(db::Connection& conn, std::int64_t account, const SearchQuery& query,
                                             SearchClauses& clauses, std::vector<PeopleNote>& people) {
  std::vector<std::string> required;
  for (const SearchTerm& t : query.words) {
    if (t.kind != SearchTerm::Kind::Word || parse::code_point_count(t.text) != 1) continue;
    std::string letter;
    for (char c : t.text)
      if (c != '%' && c != '_' && c != '\\') letter += c;
    const std::string p = clauses.push(letter + "%");
    clauses.clauses.push_back("(m.sender LIKE " + p + " OR m.subject LIKE " + p + ")");
    clauses.has_filters = true;
  }
  for (const SearchTerm& t : query.words) {
    if (!is_match_term(t)) continue;
    auto term = parse::fts_term(t);
    if (t.kind == SearchTerm::Kind::Phrase) {
      required.push_back(std::move(*term));
      continue;
    }
    auto rows = parse::lookup_people(conn, account, t.text, parse::code_point_count(t.text) >= 4);
    if (!rows) return std::unexpected(rows.error());
    const parse::PeopleMatch match = parse::summarise_people(*rows, t.text);
    if (match.alternatives.empty()) {
      required.push_back(std::move(*term));
      continue;
    }
    parse::record_people_note(people, t.text, PeopleField::word, match);
    std::string alts;
    for (const std::string& a : match.alternatives) alts += (alts.empty() ? "" : " OR ") + parse::fts_string(a);
    required.push_back("(" + *term + " OR {from_ to_} : (" + alts + "))");
  }
  for (const SearchTerm& t : query.subject) {
    if (t.kind == SearchTerm::Kind::Exclude) continue;
    if (auto term = parse::fts_term(t)) required.push_back("{subject} : " + *term);
  }
  return required;
}

std::optional<std::string> match_expression(const MatchTerms& terms, bool relaxed) {
  if (terms.required.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& t : terms.required) joined += (joined.empty() ? "" : (relaxed ? " OR " : " AND ")) + t;
  if (terms.excluded.empty()) return joined;
  std::string excluded;
  for (const std::string& t : terms.excluded) excluded += (excluded.empty() ? "" : " OR ") + t;
  return "(" + joined + ") NOT (" + excluded + ")";
}

}  // namespace velmorant::search::run
