/*
 * Opens a draft for a new message, a reply or a forward and returns its id. For replies and
 * forwards an unfinished draft is looked for first and handed back as it is; otherwise subject,
 * references and recipients are derived from the source message. The new draft is inserted as a
 * local message in the Drafts folder, put in the source's thread, and given its draft row, after
 * which the touched threads are refreshed. The last part wraps draft queries for callers that hold
 * a reader pool instead of a connection.
 */
#include "velmorant/store/drafts/draft_open.hpp"

#include <fmt/format.h>

#include <set>

#include "velmorant/store/content/mail_text.hpp"
#include "draft_rows.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/drafts/compose_rules.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/sync/sync_reads.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {

namespace containers {
// If several folders of the account have the role, the one with the lowest id is taken, so the
// choice stays the same between calls. Having none is reported as a configuration error naming the
// role, not as a missing row.
Result<RoleFolder> by_role(db::Connection& conn, std::int64_t account_id, std::string_view role) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id FROM container WHERE account_id = ?1 AND role = ?2 ORDER BY id LIMIT 1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, role);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::not_configured(fmt::format("{} folder", role)));
  auto id = st->get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto remote = st->get_text(1);
  if (!remote) return std::unexpected(remote.error());
  return RoleFolder{*id, std::move(*remote)};
}
}  // namespace containers

namespace accounts {
Result<std::int64_t> account_of_message(db::Connection& conn, std::int64_t message_id) {
  auto account = conn.query_int64("SELECT account_id FROM message WHERE id = ?1", message_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return not_found();
  return **account;
}
}  // namespace accounts

namespace drafts {
namespace {

// A draft still in Drafts and unfinished, of the source's thread (replies) or of the source
// itself (forwards); the newest first.
constexpr std::string_view kReusableReply =
    "SELECT d.id FROM draft d JOIN message m ON m.id = d.message_id\n"
    " WHERE m.thread_id = (SELECT thread_id FROM message WHERE id = ?1)\n"
    "   AND d.kind IN ('reply', 'reply_all') AND d.state IN ('editing', 'failed')\n"
    "   AND EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
    "                WHERE mc.message_id = d.message_id AND c.role = 'drafts')\n"
    " ORDER BY d.id DESC LIMIT 1";
// Tied to the source message itself, unlike the reply query: forwarding another message of the
// same thread starts a draft of its own.
constexpr std::string_view kReusableForward =
    "SELECT d.id FROM draft d\n"
    " WHERE d.source_message_id = ?1 AND d.kind = 'forward' AND d.state IN ('editing', 'failed')\n"
    "   AND EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
    "                WHERE mc.message_id = d.message_id AND c.role = 'drafts')\n"
    " ORDER BY d.id DESC LIMIT 1";
constexpr std::string_view kAccount = "SELECT email, display_name, login_name FROM account WHERE id = ?1";
// A missing subject or reference list reads as empty text, but a missing message id stays NULL,
// because open_draft must tell whether there is one to refer to.
constexpr std::string_view kSource =
    "SELECT coalesce(subject, ''), rfc_message_id, coalesce(references_, ''), thread_id FROM message WHERE id = ?1";
constexpr std::string_view kThreadOf = "SELECT thread_id FROM message WHERE id = ?1";
constexpr std::string_view kMoveToThread = "UPDATE message SET thread_id = ?2 WHERE id = ?1";
// Copies the account's signature into the draft at the moment of opening, so a later change to the
// account doesn't alter it by itself. With no such account the SELECT yields no row and nothing is
// inserted.
constexpr std::string_view kInsertDraft =
    "INSERT INTO draft(client_uuid, account_id, message_id, kind, source_message_id, to_json, cc_json, subject,\n"
    "                  include_quote, signature_json)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, signature_json FROM account WHERE id = ?2";

struct Source {
  std::string subject;
  std::optional<std::string> rfc_message_id;
  std::string references;
  std::int64_t thread_id = 0;
};

Result<Source> read_source(db::Connection& conn, std::int64_t message_id) {
  auto st = conn.prepare(kSource);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  auto subject = st->get_text(0);
  if (!subject) return std::unexpected(subject.error());
  auto rfc = st->get_opt_text(1);
  if (!rfc) return std::unexpected(rfc.error());
  auto refs = st->get_text(2);
  if (!refs) return std::unexpected(refs.error());
  auto thread = st->get_int64(3);
  if (!thread) return std::unexpected(thread.error());
  return Source{std::move(*subject), std::move(*rfc), std::move(*refs), *thread};
}

}  // namespace

// All writes go through the caller's transaction, and the first failing step returns its error at
// once, so the caller must not commit after an error or a message without its draft row could
// remain.
Result<std::int64_t> open_draft(WriteTx& tx, const ComposeSpec& spec) {
  db::Connection& conn = tx.conn;
  // The id in the spec is an account for a new message and a source message for the other kinds;
  // in that case it is replaced below by the source's account.
  std::int64_t account_id = spec.id;
  std::optional<std::int64_t> source_id;
  ComposeKind kind = ComposeKind::New;
  if (spec.kind != ComposeSpec::Kind::New) {
    source_id = spec.id;
    kind = spec.kind == ComposeSpec::Kind::Forward ? ComposeKind::Forward
           : spec.all                              ? ComposeKind::ReplyAll
                                                   : ComposeKind::Reply;
    auto account = accounts::account_of_message(conn, spec.id);
    if (!account) return std::unexpected(account.error());
    account_id = *account;
    // Reply and reply-all share one query, so a reply-all request can return an open plain reply
    // of the thread, with its recipients unchanged.
    auto reused = conn.query_int64(kind == ComposeKind::Forward ? kReusableForward : kReusableReply, spec.id);
    if (!reused) return std::unexpected(reused.error());
    // Returns before anything is written: the draft found keeps its text, its rev and its place in
    // the thread.
    if (*reused) return **reused;
  }

  std::string email;
  std::optional<std::string> display_name;
  // The user's own addresses for the reply rules: the mailbox's, and the name the account signs in
  // with when that is another (mail to a work account's login name reaches the same person).
  std::vector<std::string> own;
  {
    // The inner scope ends the statement before later steps use the connection; the values needed
    // are moved out first.
    auto st = conn.prepare(kAccount);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("query returned no rows");
    auto e = st->get_text(0);
    if (!e) return std::unexpected(e.error());
    auto n = st->get_opt_text(1);
    if (!n) return std::unexpected(n.error());
    auto login = st->get_opt_text(2);
    if (!login) return std::unexpected(login.error());
    email = std::move(*e);
    display_name = std::move(*n);
    own.push_back(email);
    // A login name that is empty or differs from the mailbox address only in letter case adds
    // nothing, so own holds one or two entries.
    if (*login && !(*login)->empty() && !mail_text::iequals_ascii(**login, email)) own.push_back(std::move(**login));
  }
  // Looked up before the first write, so an account without a Drafts folder fails with nothing
  // inserted.
  auto drafts_folder = containers::by_role(conn, account_id, "drafts");
  if (!drafts_folder) return std::unexpected(drafts_folder.error());

  RemoteMessage m;
  std::vector<Address> to, cc;
  std::optional<Source> source;
  if (source_id) {
    auto read = read_source(conn, *source_id);
    if (!read) return std::unexpected(read.error());
    source = std::move(*read);
    m.subject = kind == ComposeKind::Forward ? compose::forward_subject(source->subject)
                                             : compose::reply_subject(source->subject);
    // The new chain is the source's references followed by the source's own id: "<a> <b>" on
    // message <c> gives <a>, <b>, <c>, with <c> as in_reply_to. Mail programs use this to group
    // the conversation.
    for (std::string_view ref : mail_text::split_words(source->references)) m.references.emplace_back(ref);
    if (source->rfc_message_id) {
      m.references.push_back(*source->rfc_message_id);
      m.in_reply_to = source->rfc_message_id;
    }
    // A forward starts with empty To and Cc, as its recipients can't be derived from the source.
    if (kind != ComposeKind::Forward) {
      auto people = contacts::message_participants(conn, *source_id);
      if (!people) return std::unexpected(people.error());
      // A message of ours still waiting to go out (held for undo, or queued) keeps its recipients
      // in its draft until it is sent.
      if (people->to.empty() && people->cc.empty()) {
        // Without this step a follow-up to one's own waiting message would find no one to address,
        // since the reply rules take the recipients of such a message from its To list.
        auto held = queries::draft_id_of_message(conn, *source_id);
        if (!held) return std::unexpected(held.error());
        if (*held) {
          auto record = load_draft(conn, **held);
          if (!record) return std::unexpected(record.error());
          people->to = mail_addresses(record->to);
          people->cc = mail_addresses(record->cc);
        }
      }
      auto recipients = compose::reply_recipients(*people, kind == ComposeKind::ReplyAll, own);
      to = std::move(recipients.to);
      cc = std::move(recipients.cc);
    }
  }

  // One id serves twice: as the draft's client_uuid and, after "local:", as the remote id of a
  // message the provider doesn't know yet.
  auto uuid = outbox::new_client_uuid(conn);
  if (!uuid) return std::unexpected(uuid.error());
  auto caps = accounts::membership_and_capabilities(conn, account_id);
  if (!caps) return std::unexpected(caps.error());

  m.remote_id = "local:" + *uuid;
  m.containers = {drafts_folder->remote_id};
  // The message gets the To list alone; Cc is kept in the draft row written below.
  m.recipients = drafts::mail_addresses(to);
  m.sender = MailAddress{email, display_name};
  m.date = tx.now;
  m.read = true;
  m.draft = true;
  // Gathers the threads to refresh, from the insert and from the move below. They are refreshed at
  // the end, once the draft row exists.
  std::set<std::int64_t> touched;
  auto inserted = threading::insert_message(tx, account_id, caps->membership == Membership::Multi,
                                            caps->thread_hint, m, touched);
  if (!inserted) return std::unexpected(inserted.error());
  const std::int64_t message_id = inserted->message_id;

  if (source) {
    // The insert places the message by its own rules, which needn't lead to the source's thread,
    // so the result is read back.
    auto thread = conn.query_int64(kThreadOf, message_id);
    if (!thread) return std::unexpected(thread.error());
    // An absent thread falls back to the source's and so skips the block, which makes reading the
    // value inside it valid. If the insert chose thread 12 and the source is in 7, the message
    // moves to 7 and both are refreshed.
    if (thread->value_or(source->thread_id) != source->thread_id) {
      if (auto st = conn.execute(kMoveToThread, message_id, source->thread_id); !st) return std::unexpected(st.error());
      touched.insert(**thread);
      touched.insert(source->thread_id);
    }
  }

  // The quote is switched on whenever there is a source, for replies and forwards alike. The
  // remaining columns are left to their defaults.
  if (auto st = conn.execute(kInsertDraft, *uuid, account_id, message_id, kind_name(kind), source_id,
                             json::addresses_to_json(to), json::addresses_to_json(cc), m.subject, source.has_value());
      !st) {
    return std::unexpected(st.error());
  }
  // Read right after the insert, before the refreshes below can insert rows of their own.
  const std::int64_t draft_id = conn.last_insert_rowid();
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return std::unexpected(st.error());
  }
  return draft_id;
}

}  // namespace drafts

namespace read {

// Like the functions after it, borrows a connection from the pool for the length of one query and
// passes the result or error through unchanged.
Result<std::uint32_t> sends_in_flight(ReaderPool& pool) {
  return with_reader(pool, [](db::Connection& conn) { return queries::sends_in_flight(conn); });
}
Result<bool> draft_echo_check(ReaderPool& pool, std::int64_t account_id, std::string_view remote_id,
                              std::optional<std::string_view> version) {
  return with_reader(pool, [&](db::Connection& conn) {
    return queries::draft_echo_check(conn, account_id, remote_id, version);
  });
}
// Two levels of result: the outer one carries a failed read, while an empty optional inside is a
// normal answer, meaning the message has no draft. open_draft asks the same query directly, on its
// write connection.
Result<std::optional<std::int64_t>> draft_id_of_message(ReaderPool& pool, std::int64_t message_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::draft_id_of_message(conn, message_id); });
}
// The state is handed on as raw bytes and isn't interpreted here.
Result<std::optional<std::vector<std::uint8_t>>> draft_provider_state(ReaderPool& pool, std::int64_t draft_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::draft_provider_state(conn, draft_id); });
}
Result<bool> signature_not_offered(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::signature_not_offered(conn, account_id); });
}
Result<ComposeDoc> account_signature(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::account_signature(conn, account_id); });
}

}  // namespace read
}  // namespace velmorant
