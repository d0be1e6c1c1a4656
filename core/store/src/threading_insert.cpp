// The insert of a new message: its containers, its thread (joining, merging or creating one), its
// rows, and what it set, for the outbox's overlay.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "mail_text.hpp"
#include "thread_rows.hpp"
#include "velmorant/store/aggregate.hpp"
#include "velmorant/store/contacts.hpp"
#include "velmorant/store/label_membership.hpp"
#include "velmorant/store/provider_state.hpp"
#include "velmorant/store/threading.hpp"

namespace velmorant::threading {
namespace {

constexpr std::string_view kThreadOfProviderThread =
    "SELECT thread_id FROM message WHERE account_id = ?1 AND provider_thread_id = ?2 LIMIT 1";
constexpr std::string_view kTakeHint = "UPDATE thread SET provider_hint = coalesce(provider_hint, ?2) WHERE id = ?1";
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
    "                    focused, provider_thread_id)\n"
    "VALUES (?18, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";
constexpr std::string_view kInsertRef =
    "INSERT OR IGNORE INTO message_ref(account_id, ref_id, message_id) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertText =
    "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (?1, ?2, ?3, ?4, ?5)";

// Text from outside is made well-formed so that every later checked read of it succeeds.
using mail_text::well_formed;

Result<std::int64_t> next_message_id(db::Connection& conn) {
  auto id = conn.query_int64(kNextMessageId);
  if (!id) return std::unexpected(id.error());
  return id->value_or(1);
}

Status remember_message_id(db::Connection& conn, std::int64_t id) {
  if (auto ran = conn.execute(kRaiseSequence, id); !ran) return ran;
  if (conn.changes() > 0) return {};
  return conn.execute(kStartSequence, id);
}

}  // namespace

Result<Inserted> insert_message(WriteTx& tx, std::int64_t account_id, bool multi, ThreadHint hint,
                                const RemoteMessage& message, std::set<std::int64_t>& touched) {
  db::Connection& conn = tx.conn;

  // Containers, and the exclusive-folder rule before any thread or message row is written.
  auto containers = containers::find_or_create(tx, account_id, message.containers);
  if (!containers) return std::unexpected(containers.error());
  if (auto ok = check_exclusive_containers(multi, containers->size()); !ok) return std::unexpected(ok.error());

  const std::string subject = well_formed(message.subject);
  const SubjectKey key = subject_key(subject);
  std::int64_t thread = 0;

  if (hint == ThreadHint::Reliable && message.provider_thread_id) {
    // The provider owns threading: its thread id decides, nothing is merged.
    auto found = conn.query_int64(kThreadOfProviderThread, account_id, *message.provider_thread_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      thread = **found;
    } else {
      auto created = create_thread(conn, account_id, message.provider_thread_id, key.key, subject, message.date);
      if (!created) return std::unexpected(created.error());
      thread = *created;
    }
  } else {
    const std::optional<std::string> own_id =
        message.message_id ? normalize_message_id(*message.message_id) : std::nullopt;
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
      auto lookup = ThreadsOfMessageId::prepare(conn, account_id);
      if (!lookup) return std::unexpected(lookup.error());
      for (const std::string& ref : references) {
        if (auto ok = lookup->add(ref, candidates); !ok) return std::unexpected(ok.error());
      }
      if (own_id) {
        // A child that arrived first refers to this message; a copy may carry the same id.
        if (auto ok = lookup->add(*own_id, candidates); !ok) return std::unexpected(ok.error());
      }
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
    }

    if (candidates.empty()) {
      auto created = create_thread(conn, account_id, message.provider_thread_id, key.key, subject, message.date);
      if (!created) return std::unexpected(created.error());
      thread = *created;
    } else {
      thread = *candidates.begin();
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

  // The stored reference list keeps the record's order and its repeats.
  std::vector<std::string> stored_refs;
  std::string references_text;
  for (const std::string& ref : message.references) {
    auto id = normalize_message_id(ref);
    if (!id) continue;
    if (!references_text.empty()) references_text += ' ';
    references_text += *id;
    stored_refs.push_back(std::move(*id));
  }
  const std::optional<std::string> own_id =
      message.message_id ? normalize_message_id(*message.message_id) : std::nullopt;
  const std::optional<std::string> in_reply_to =
      message.in_reply_to ? normalize_message_id(*message.in_reply_to) : std::nullopt;

  auto id = next_message_id(conn);
  if (!id) return std::unexpected(id.error());
  const std::int64_t message_id = *id;
  {
    std::optional<std::string> sender;
    if (message.sender) sender = well_formed(message.sender->shown_name());
    std::optional<std::int64_t> focused;
    if (message.focused) focused = *message.focused ? 1 : 0;
    auto st = conn.prepare(kInsertMessage);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, thread, message.remote_id, own_id, in_reply_to, references_text, message.date, sender,
                 subject, well_formed(message.snippet), message.read, message.flag_state, message.draft,
                 message.has_attachments, std::int64_t{message.text_body ? 1 : 0}, focused,
                 message.provider_thread_id, message_id);
    if (auto ran = st->run(); !ran) return std::unexpected(ran.error());
  }
  if (auto ok = remember_message_id(conn, message_id); !ok) return std::unexpected(ok.error());

  for (const std::string& ref : stored_refs) {
    if (auto ran = conn.execute(kInsertRef, account_id, ref, message_id); !ran) return std::unexpected(ran.error());
  }
  if (in_reply_to) {
    if (auto ran = conn.execute(kInsertRef, account_id, *in_reply_to, message_id); !ran) {
      return std::unexpected(ran.error());
    }
  }

  if (auto ok = containers::set_message_containers(tx, message_id, *containers); !ok) {
    return std::unexpected(ok.error());
  }
  auto labels = labels::resolve_remote_labels(tx, account_id, message.labels);
  if (!labels) return std::unexpected(labels.error());
  if (auto changed = labels::set_provider_labels(conn, message_id, *labels); !changed) {
    return std::unexpected(changed.error());
  }

  if (message.sender) {
    MailAddress sender{well_formed(message.sender->email), std::nullopt};
    if (message.sender->name) sender.name = well_formed(*message.sender->name);
    if (auto ok = contacts::record_sender(tx, message_id, sender, message.date); !ok) {
      return std::unexpected(ok.error());
    }
  }

  {
    std::optional<std::string> from;
    if (message.sender) from = mail_text::address_text(*message.sender);
    const std::string to = mail_text::address_list_text(message.recipients);
    std::string body = message.text_body ? well_formed(*message.text_body) : well_formed(message.snippet);
    if (auto ran = conn.execute(kInsertText, message_id, subject, from, to, body); !ran) {
      return std::unexpected(ran.error());
    }
  }

  if (message.headers) {
    if (auto ok = messages::apply_headers(tx, account_id, message_id, *message.headers); !ok) {
      return std::unexpected(ok.error());
    }
    // The headers' references may have moved the message into another thread.
    auto now_in = conn.query_int64("SELECT thread_id FROM message WHERE id = ?1", message_id);
    if (!now_in) return std::unexpected(now_in.error());
    if (*now_in) touched.insert(**now_in);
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
