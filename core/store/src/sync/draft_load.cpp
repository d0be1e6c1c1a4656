#include "velmorant/store/sync/draft_load.hpp"

#include <algorithm>

#include "velmorant/store/foundation/read_rows.hpp"

namespace velmorant {

namespace {

constexpr std::string_view kDraftColumns =
    "d.id, d.account_id, d.message_id, m.thread_id, d.kind, d.source_message_id, d.to_json, d.cc_json, d.bcc_json, "
    "d.subject, d.doc_json, d.include_quote, d.include_signature, d.state, d.rev, d.synced_rev, m.remote_id, "
    "d.last_error, d.provider_draft_id, d.signature_json, d.dropped_json";

const std::string& draft_sql() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::string& kSql = *new std::string(std::string("SELECT ") + std::string(kDraftColumns) +
                                                    " FROM draft d JOIN message m ON m.id = d.message_id WHERE d.id = ?1");
  return kSql;
}

constexpr std::string_view kOwnFiles =
    "SELECT id, sha256, filename, mime, size, state FROM draft_attachment WHERE draft_id = ?1 ORDER BY id";
constexpr std::string_view kSourceUnlisted = "SELECT has_attachments AND body_state < ?2 FROM message WHERE id = ?1";
constexpr std::string_view kSourceFiles =
    "SELECT id, coalesce(remote_id, ''), coalesce(filename, ''), coalesce(size, 0) FROM attachment\n"
    " WHERE message_id = ?1 AND coalesce(is_inline, 0) = 0 ORDER BY id";
constexpr std::int64_t kBodyComplete = 2;

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

Result<DraftAttachment> own_file_from_sql(const db::Statement& s) {
  VL_TRY(id, s.get_int64(0));
  VL_TRY(sha, s.get_text(1));
  VL_TRY(name, s.get_text(2));
  VL_TRY(mime, s.get_opt_text(3));
  VL_TRY(size, s.get_int64(4));
  VL_TRY(state, s.get_text(5));
  return DraftAttachment{*id, std::move(*sha), std::move(*name), std::move(*mime), non_negative(*size),
                         std::move(*state)};
}

Result<CarriedAttachment> carried_from_sql(const db::Statement& s) {
  VL_TRY(id, s.get_int64(0));
  VL_TRY(remote, s.get_text(1));
  VL_TRY(name, s.get_text(2));
  VL_TRY(size, s.get_int64(3));
  return CarriedAttachment{*id, std::move(*remote), std::move(*name), non_negative(*size)};
}

}  // namespace

namespace drafts {

ComposeKind kind_from_name(std::string_view name) {
  if (name == "reply") return ComposeKind::Reply;
  if (name == "reply_all") return ComposeKind::ReplyAll;
  if (name == "forward") return ComposeKind::Forward;
  return ComposeKind::New;
}

std::string_view kind_name(ComposeKind kind) {
  switch (kind) {
    case ComposeKind::Reply: return "reply";
    case ComposeKind::ReplyAll: return "reply_all";
    case ComposeKind::Forward: return "forward";
    case ComposeKind::New: break;
  }
  return "new";
}

Result<DraftRecord> load_draft(db::Connection& conn, std::int64_t draft_id) {
  DraftRecord d;
  std::string to_json, cc_json, bcc_json, doc_json, dropped_json;
  std::optional<std::string> signature_json;
  {
    auto st = conn.prepare(draft_sql());
    if (!st) return std::unexpected(st.error());
    st->bind(1, draft_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    const db::Statement& s = *st;
    VL_TRY(id, s.get_int64(0));
    VL_TRY(account, s.get_int64(1));
    VL_TRY(message, s.get_int64(2));
    VL_TRY(thread, s.get_int64(3));
    VL_TRY(kind, s.get_text(4));
    VL_TRY(source, s.get_opt_int64(5));
    VL_TRY(to, s.get_text(6));
    VL_TRY(cc, s.get_text(7));
    VL_TRY(bcc, s.get_text(8));
    VL_TRY(subject, s.get_text(9));
    VL_TRY(doc, s.get_text(10));
    VL_TRY(quote, s.get_bool(11));
    VL_TRY(signature_on, s.get_bool(12));
    VL_TRY(state, s.get_text(13));
    VL_TRY(rev, s.get_int64(14));
    VL_TRY(synced, s.get_int64(15));
    VL_TRY(remote, s.get_text(16));
    VL_TRY(error, s.get_opt_text(17));
    VL_TRY(provider_draft, s.get_opt_text(18));
    VL_TRY(signature, s.get_opt_text(19));
    VL_TRY(dropped, s.get_text(20));
    d.id = *id;
    d.account_id = *account;
    d.message_id = *message;
    d.thread_id = *thread;
    d.kind = kind_from_name(*kind);
    d.source_message_id = *source;
    to_json = std::move(*to);
    cc_json = std::move(*cc);
    bcc_json = std::move(*bcc);
    d.subject = std::move(*subject);
    doc_json = std::move(*doc);
    d.include_quote = *quote;
    d.include_signature = *signature_on;
    d.state = state_from_name(*state);
    d.rev = *rev;
    d.synced_rev = *synced;
    d.remote_id = std::move(*remote);
    d.last_error = std::move(*error);
    d.provider_draft_id = std::move(*provider_draft);
    signature_json = std::move(*signature);
    dropped_json = std::move(*dropped);
  }
  // The JSON columns are read after the statement has been given back to the cache.
  VL_TRY(dropped, json::parse_original_files(dropped_json));
  d.dropped = std::move(*dropped);
  VL_TRY(to, json::parse_addresses(to_json));
  d.to = std::move(*to);
  VL_TRY(cc, json::parse_addresses(cc_json));
  d.cc = std::move(*cc);
  VL_TRY(bcc, json::parse_addresses(bcc_json));
  d.bcc = std::move(*bcc);
  VL_TRY(doc, json::parse_compose_doc(doc_json));
  d.doc = std::move(*doc);
  if (signature_json) {
    VL_TRY(signature, json::parse_compose_doc(*signature_json));
    d.signature = std::move(*signature);
  }
  {
    auto st = conn.prepare(kOwnFiles);
    if (!st) return std::unexpected(st.error());
    st->bind(1, draft_id);
    VL_TRY(files, db::collect(*st, own_file_from_sql));
    d.attachments = std::move(*files);
  }
  if (d.kind == ComposeKind::Forward && d.source_message_id) {
    {
      auto st = conn.prepare_uncached(kSourceUnlisted);
      if (!st) return std::unexpected(st.error());
      st->bind_all(*d.source_message_id, kBodyComplete);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        VL_TRY(unlisted, st->get_bool(0));
        d.carried_unlisted = *unlisted;
      }
    }
    auto st = conn.prepare(kSourceFiles);
    if (!st) return std::unexpected(st.error());
    st->bind(1, *d.source_message_id);
    VL_TRY(files, db::collect(*st, carried_from_sql));
    std::erase_if(*files, [&](const CarriedAttachment& f) {
      return std::any_of(d.dropped.begin(), d.dropped.end(),
                         [&](const OriginalFile& o) { return o.source_id == f.remote_id; });
    });
    d.carried = std::move(*files);
  }
  return d;
}

}  // namespace drafts

namespace read {
Result<DraftRecord> load_draft(ReaderPool& pool, std::int64_t draft_id) {
  return with_reader(pool, [&](db::Connection& conn) { return drafts::load_draft(conn, draft_id); });
}
}  // namespace read

#undef VL_TRY

}  // namespace velmorant
