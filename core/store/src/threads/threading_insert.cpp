// The insert of a new message: its containers, its thread (joining, merging or creating one), its
// rows, and what it set, for the outbox's overlay.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/content/stored_headers.hpp"
#include "threads/thread_rows.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::threading {
namespace {

constexpr std::string_view kThreadOfProviderThread =
    "SELECT thread_id FROM message WHERE account_id = ?1 AND provider_thread_id = ?2 LIMIT 1";
// Only a thread without a hint is written: rewriting the row with the hint it has would still
// rewrite its index entry, a random page of the index in every job that adds to an old thread.
constexpr std::string_view kTakeHint = "UPDATE thread SET provider_hint = ?2 WHERE id = ?1 AND provider_hint IS NULL";
// Message ids are never handed out twice, so that rows which outlive a deleted message (training
// labels, undo documents, queued changes) can never name a later one. The highest id ever given
// is kept in SQLite's own sequence table under the table's name.
constexpr std::string_view kNextMessageId =
    "SELECT max(coalesce((SELECT max(id) FROM message), 0),\n"
    "           coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'message'), 0),\n"
    "           coalesce((SELECT max(message_id) FROM training_label), 0)) + 1";
constexpr std::string_view kRaiseSequence = "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'message'";
constexpr std::string_view kStartSequence = "INSERT INTO sqlite_sequence(name, seq) VALUES ('message', ?1)";
constexpr std::string_view kInsertMessage =
    "INSERT INTO message(id, account_id, thread_id, remote_id, rfc_message_id, in_reply_to, references_, date,\n"
    "                    sender, subject, snippet, is_read, flag_state, is_draft, has_attachments, body_state,\n"
    "                    focused, provider_thread_id, from_contact_id)\n"
    "VALUES (?18, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?19)";
// The same with the facts of fetched headers.
constexpr std::string_view kInsertMessageWithHeaders =
    "INSERT INTO message(id, account_id, thread_id, remote_id, rfc_message_id, in_reply_to, references_, date,\n"
    "                    sender, subject, snippet, is_read, flag_state, is_draft, has_attachments, body_state,\n"
    "                    focused, provider_thread_id, from_contact_id, headers_state, bulk_header, auto_submitted,\n"
    "                    list_id, has_invite)\n"
    "VALUES (?18, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?19, 2, ?20, ?21, ?22,\n"
    "        ?23)";
constexpr std::string_view kInsertRef =
    "INSERT OR IGNORE INTO message_ref(account_id, ref_id, message_id) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertRefs =
    "INSERT OR IGNORE INTO message_ref(account_id, ref_id, message_id) SELECT ?1, value, ?3 FROM json_each(?2)";
constexpr std::string_view kAddContainer = "INSERT INTO message_container(message_id, container_id) VALUES (?1, ?2)";
constexpr std::string_view kAddLabel = "INSERT OR IGNORE INTO message_label(message_id, label_id) VALUES (?1, ?2)";
constexpr std::string_view kThreadOfMessage = "SELECT thread_id FROM message WHERE id = ?1";

// Text from outside is made well-formed so that every later checked read of it succeeds.
using mail_text::well_formed;

// The next message id of the job: read once, then counted on.
Result<std::int64_t> take_message_id(WriteTx& tx) {
  if (!tx.next_message_id) {
    auto id = tx.conn.query_int64(kNextMessageId);
    if (!id) return std::unexpected(id.error());
    tx.next_message_id = id->value_or(1);
  }
  const std::int64_t id = (*tx.next_message_id)++;
  tx.highest_message_id = std::max(tx.highest_message_id, id);
  return id;
}

}  // namespace

Status remember_message_ids(WriteTx& tx) {
  if (tx.highest_message_id == 0) return {};
  if (auto ran = tx.conn.execute(kRaiseSequence, tx.highest_message_id); !ran) return ran;
  if (tx.conn.changes() == 0) {
    if (auto ran = tx.conn.execute(kStartSequence, tx.highest_message_id); !ran) return ran;
  }
  tx.highest_message_id = 0;
  return {};
}

Result<Inserted> insert_message(WriteTx& tx, std::int64_t account_id, bool multi, ThreadHint hint,
                                const RemoteMessage& message, std::set<std::int64_t>& touched) {
  db::Connection& conn = tx.conn;

  // Containers, and the exclusive-folder rule before any thread or message row is written.
  auto containers = containers::find_or_create(tx, account_id, message.containers);
  if (!containers) return std::unexpected(containers.error());
  if (auto ok = check_exclusive_containers(multi, containers->size()); !ok) return std::unexpected(ok.error());

  const std::string subject = well_formed(message.subject);
  const SubjectKey key = subject_key(subject);
  const std::optional<std::string> own_id =
      message.message_id ? normalize_message_id(*message.message_id) : std::nullopt;
  // The Message-IDs whose threads were looked up here; the headers' references among them need
  // no second look.
  std::set<std::string> resolved;
  std::int64_t thread = 0;

  if (hint == ThreadHint::Reliable && message.provider_thread_id) {
    // The provider owns threading: its thread id decides, nothing is merged.
    auto found = conn.query_int64(kThreadOfProviderThread, account_id, *message.provider_thread_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      thread = **found;
      tx.joined_threads.insert(thread);
    } else {
      auto created = create_thread(conn, account_id, message.provider_thread_id, key.key, subject, message.date);
      if (!created) return std::unexpected(created.error());
      thread = *created;
      tx.unlisted_threads.insert(thread);
    }
  } else {
    std::set<std::string> references;
    for (const std::string& ref : message.references) {
      if (auto id = normalize_message_id(ref)) references.insert(std::move(*id));
    }
    if (message.in_reply_to) {
      if (auto id = normalize_message_id(*message.in_reply_to)) references.insert(std::move(*id));
    }
    if (own_id) references.erase(*own_id);

    std::set<std::int64_t> candidates;
    {
      // A child that arrived first refers to this message; a copy may carry the same id.
      std::set<std::string> looked_up = references;
      if (own_id) looked_up.insert(*own_id);
      auto lookup = ThreadsOfMessageId::prepare(conn, account_id);
      if (!lookup) return std::unexpected(lookup.error());
      if (auto ok = lookup->add_all(looked_up, candidates); !ok) return std::unexpected(ok.error());
    }

    if (candidates.empty() && references.empty() && key.prefix && !key.key.empty()) {
      auto by_subject = thread_by_subject(conn, account_id, key.key, message.date);
      if (!by_subject) return std::unexpected(by_subject.error());
      if (*by_subject) candidates.insert(**by_subject);
    }
    if (candidates.empty() && message.provider_thread_id) {
      auto by_hint = thread_by_provider_hint(conn, account_id, *message.provider_thread_id);
      if (!by_hint) return std::unexpected(by_hint.error());
      if (*by_hint) candidates.insert(**by_hint);
    }
    if (hint == ThreadHint::Reliable && candidates.size() > 1) {
      // Threads of a provider that owns threading are never merged through references.
      candidates.erase(std::next(candidates.begin()), candidates.end());
    } else {
      // Every thread these ids lead to is merged into one below, so looking them up again
      // after the insert would find that one thread only.
      resolved = std::move(references);
      if (own_id) resolved.insert(*own_id);
    }

    if (candidates.empty()) {
      auto created = create_thread(conn, account_id, message.provider_thread_id, key.key, subject, message.date);
      if (!created) return std::unexpected(created.error());
      thread = *created;
      tx.unlisted_threads.insert(thread);
    } else {
      thread = *candidates.begin();
      tx.joined_threads.insert(thread);
      for (auto it = std::next(candidates.begin()); it != candidates.end(); ++it) {
        if (auto ok = carry_seen_mark(conn, thread, *it); !ok) return std::unexpected(ok.error());
      }
      if (message.provider_thread_id) {
        if (auto ran = conn.execute(kTakeHint, thread, *message.provider_thread_id); !ran) {
          return std::unexpected(ran.error());
        }
      }
      // The merged-away threads are empty now: their refresh deletes them.
      for (auto it = std::next(candidates.begin()); it != candidates.end(); ++it) {
        if (auto ok = aggregate::refresh_thread(tx, *it); !ok) return std::unexpected(ok.error());
      }
    }
  }

  // The stored reference list keeps the record's order and its repeats; fetched headers replace
  // it and the reply target.
  std::set<std::string> stored_refs;
  std::string references_text;
  for (const std::string& ref : message.references) {
    auto id = normalize_message_id(ref);
    if (!id) continue;
    if (!references_text.empty()) references_text += ' ';
    references_text += *id;
    stored_refs.insert(std::move(*id));
  }
  std::optional<std::string> in_reply_to =
      message.in_reply_to ? normalize_message_id(*message.in_reply_to) : std::nullopt;
  if (in_reply_to) stored_refs.insert(*in_reply_to);
  std::optional<messages::StoredHeaders> headers;
  if (message.headers) {
    headers = messages::stored_headers(*message.headers);
    references_text = headers->references_text;
    in_reply_to = headers->in_reply_to;
    stored_refs.insert(headers->referenced.begin(), headers->referenced.end());
  }

  // The sender's contact first, so that the row names it from the start.
  std::optional<MailAddress> sender_address;
  std::optional<std::int64_t> sender_contact;
  if (message.sender) {
    sender_address = MailAddress{well_formed(message.sender->email), std::nullopt};
    if (message.sender->name) sender_address->name = well_formed(*message.sender->name);
    auto contact = contacts::ensure_contact(conn, account_id, *sender_address);
    if (!contact) return std::unexpected(contact.error());
    sender_contact = *contact;
  }

  auto id = take_message_id(tx);
  if (!id) return std::unexpected(id.error());
  const std::int64_t message_id = *id;
  {
    std::optional<std::string> sender;
    if (message.sender) sender = well_formed(message.sender->shown_name());
    std::optional<std::int64_t> focused;
    if (message.focused) focused = *message.focused ? 1 : 0;
    auto st = conn.prepare(headers ? kInsertMessageWithHeaders : kInsertMessage);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, thread, message.remote_id, own_id, in_reply_to, references_text, message.date, sender,
                 subject, well_formed(message.snippet), message.read, message.flag_state, message.draft,
                 message.has_attachments, std::int64_t{message.text_body ? 1 : 0}, focused,
                 message.provider_thread_id, message_id, sender_contact);
    if (headers) {
      st->bind(20, headers->bulk).bind(21, headers->auto_submitted).bind(22, headers->list_id);
      st->bind(23, headers->has_invite);
    }
    if (auto ran = st->run(); !ran) return std::unexpected(ran.error());
  }

  if (auto refs = stored_refs.size() > 1 ? plain_id_array(stored_refs) : std::nullopt) {
    if (auto ran = conn.execute(kInsertRefs, account_id, *refs, message_id); !ran) return std::unexpected(ran.error());
  } else {
    for (const std::string& ref : stored_refs) {
      if (auto ran = conn.execute(kInsertRef, account_id, ref, message_id); !ran) return std::unexpected(ran.error());
    }
  }

  // A new message has no folder or label rows yet.
  for (std::int64_t container : *containers) {
    if (auto ran = conn.execute(kAddContainer, message_id, container); !ran) return std::unexpected(ran.error());
  }
  auto labels = labels::resolve_remote_labels(tx, account_id, message.labels);
  if (!labels) return std::unexpected(labels.error());
  for (std::int64_t label : *labels) {
    if (auto ran = conn.execute(kAddLabel, message_id, label); !ran) return std::unexpected(ran.error());
  }

  if (sender_contact) {
    if (auto ok = contacts::record_new_sender(tx, message_id, *sender_contact, message.date); !ok) {
      return std::unexpected(ok.error());
    }
  }

  {
    MessageTextRow text;
    text.subject = subject;
    if (message.sender) text.from = mail_text::address_text(*message.sender);
    text.to = headers ? headers->to_text : mail_text::address_list_text(message.recipients);
    text.body = message.text_body ? well_formed(*message.text_body) : well_formed(message.snippet);
    if (auto ok = text_index::insert_row(tx, message_id, text); !ok) return std::unexpected(ok.error());
  }

  if (message.headers) {
    const MessageHeaders& h = *message.headers;
    if (auto ok = contacts::record_recipients_of(tx, account_id, message_id, h.to, h.cc, h.reply_to, message.date,
                                                 true);
        !ok) {
      return std::unexpected(ok.error());
    }
    // The headers' references may join the message to more threads.
    std::set<std::string> unresolved;
    std::set_difference(headers->referenced.begin(), headers->referenced.end(), resolved.begin(), resolved.end(),
                        std::inserter(unresolved, unresolved.end()));
    if (!unresolved.empty()) {
      auto threads = merge_by_references(conn, account_id, hint, message_id, unresolved);
      if (!threads) return std::unexpected(threads.error());
      if (threads->size() > 1) {
        for (std::int64_t t : *threads) {
          if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
        }
        auto now_in = conn.query_int64(kThreadOfMessage, message_id);
        if (!now_in) return std::unexpected(now_in.error());
        if (*now_in) touched.insert(**now_in);
      }
    }
  }

  touched.insert(thread);
  Inserted out;
  out.message_id = message_id;
  out.flags.containers = std::move(*containers);
  out.flags.labels = std::move(*labels);
  out.flags.read = message.read;
  if (message.flag_state == kFlagNone) out.flags.flagged = false;
  if (message.flag_state == kFlagFlagged) out.flags.flagged = true;
  return out;
}

}  // namespace velmorant::threading
