// Storing a message's fetched headers.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/content/stored_headers.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/content/header_facts.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::messages {
namespace {

using mail_text::well_formed;

}  // namespace

StoredHeaders stored_headers(const MessageHeaders& headers) {
  StoredHeaders out;
  for (const std::string& ref : headers.references) {
    auto id = threading::normalize_message_id(well_formed(ref));
    if (!id) continue;
    if (!out.references_text.empty()) out.references_text += ' ';
    out.references_text += *id;
    out.referenced.insert(std::move(*id));
  }
  if (headers.in_reply_to) out.in_reply_to = threading::normalize_message_id(well_formed(*headers.in_reply_to));
  if (out.in_reply_to) out.referenced.insert(*out.in_reply_to);
  out.to_text = mail_text::address_list_text(headers.cc, mail_text::address_list_text(headers.to));
  out.bulk = headers::bulk_header(headers);
  out.auto_submitted = headers::auto_submitted(headers);
  out.list_id = headers::list_id(headers);
  if (out.list_id) *out.list_id = well_formed(*out.list_id);
  out.has_invite = headers.has_invite;
  return out;
}

Status apply_headers(WriteTx& tx, std::int64_t account_id, std::int64_t message_id, const MessageHeaders& headers) {
  db::Connection& conn = tx.conn;
  const StoredHeaders stored = stored_headers(headers);
  auto to_written = text_index::update_row(tx, message_id, [&](MessageTextRow& row) { row.to = stored.to_text; });
  if (!to_written) return std::unexpected(to_written.error());

  auto date = lookups::message_date(conn, message_id);
  if (!date) return std::unexpected(date.error());
  if (!*date) return store_error("Query returned no rows");
  auto sent = containers::message_in_role(conn, message_id, "sent");
  if (!sent) return std::unexpected(sent.error());
  return apply_stored_headers(tx, account_id, message_id, headers, stored, **date, *sent);
}

Status apply_stored_headers(WriteTx& tx, std::int64_t account_id, std::int64_t message_id,
                            const MessageHeaders& headers, const StoredHeaders& stored, std::int64_t date,
                            bool in_sent) {
  // Guarded like every other provider write: headers fetched again unchanged write nothing.
  constexpr std::string_view kStore =
      "UPDATE message SET in_reply_to = ?2, references_ = ?3, headers_state = 2, bulk_header = ?4,\n"
      "           auto_submitted = ?5, list_id = ?6, has_invite = ?7 WHERE id = ?1\n"
      "   AND (in_reply_to IS NOT ?2 OR references_ IS NOT ?3 OR headers_state IS NOT 2 OR bulk_header IS NOT ?4\n"
      "        OR auto_submitted IS NOT ?5 OR list_id IS NOT ?6 OR has_invite IS NOT ?7)";
  constexpr std::string_view kAddRef =
      "INSERT OR IGNORE INTO message_ref(account_id, ref_id, message_id) VALUES (?1, ?2, ?3)";

  db::Connection& conn = tx.conn;
  if (auto ran = conn.execute(kStore, message_id, stored.in_reply_to, stored.references_text, stored.bulk,
                              stored.auto_submitted, stored.list_id, stored.has_invite);
      !ran) {
    return ran;
  }
  if (auto ok = contacts::record_recipients_in(tx, account_id, message_id, in_sent, headers.to, headers.cc,
                                               headers.reply_to, date);
      !ok) {
    return ok;
  }

  for (const std::string& ref : stored.referenced) {
    if (auto ran = conn.execute(kAddRef, account_id, ref, message_id); !ran) return ran;
  }
  if (stored.referenced.empty()) return {};

  auto hint = accounts::thread_hint(conn, account_id);
  if (!hint) return std::unexpected(hint.error());
  auto threads = threading::merge_by_references(conn, account_id, *hint, message_id, stored.referenced);
  if (!threads) return std::unexpected(threads.error());
  if (threads->size() > 1) {
    for (std::int64_t thread : *threads) {
      if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
    }
  }
  return {};
}

}  // namespace velmorant::messages
