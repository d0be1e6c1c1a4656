#include "velmorant/store/content/text_index.hpp"

#include <string>
#include <string_view>

namespace velmorant::text_index {
namespace {

constexpr std::string_view kInsert = "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kRead = "SELECT subject, from_, to_, body FROM message_text WHERE id = ?1";
constexpr std::string_view kWrite = "UPDATE message_text SET subject = ?2, from_ = ?3, to_ = ?4, body = ?5 WHERE id = ?1";
// One row each, with the values the index holds: a single-row write opens no statement savepoint,
// and FTS5 writes its pending terms out at every savepoint.
constexpr std::string_view kForget =
    "INSERT INTO message_fts(message_fts, rowid, subject, from_, to_, body) VALUES ('delete', ?1, ?2, ?3, ?4, ?5)";
// Every waiting row in one statement; a row deleted since is simply not found.
constexpr std::string_view kTake =
    "INSERT INTO message_fts(rowid, subject, from_, to_, body)\n"
    "SELECT t.id, t.subject, t.from_, t.to_, t.body FROM json_each(?1) j JOIN message_text t ON t.id = j.value";

// Set while this thread runs one of the writes below: the table's triggers leave the row to flush.
thread_local bool writing_for_later = false;

class LaterWrite {
 public:
  LaterWrite() { writing_for_later = true; }
  ~LaterWrite() { writing_for_later = false; }
  LaterWrite(const LaterWrite&) = delete;
  LaterWrite& operator=(const LaterWrite&) = delete;
};

Status bind_row(db::Statement& st, std::int64_t id, const MessageTextRow& row) {
  st.bind_all(id, row.subject, row.from, row.to, row.body);
  LaterWrite later;
  return st.run();
}

}  // namespace

bool index_later() { return writing_for_later; }

Status insert_row(WriteTx& tx, std::int64_t message_id, const MessageTextRow& row) {
  auto st = tx.conn.prepare(kInsert);
  if (!st) return std::unexpected(st.error());
  if (auto ran = bind_row(*st, message_id, row); !ran) return ran;
  // A new row: the index holds nothing for it yet. (A row waiting already keeps what it holds.)
  tx.unindexed_text.try_emplace(message_id, std::nullopt);
  return {};
}

Result<bool> update_row(WriteTx& tx, std::int64_t message_id, const std::function<void(MessageTextRow&)>& edit) {
  MessageTextRow old;
  {
    auto st = tx.conn.prepare(kRead);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    // The values go back into the index exactly as stored, so they are read unchecked.
    old = MessageTextRow{st->opt_text(0), st->opt_text(1), st->opt_text(2), st->opt_text(3)};
  }
  MessageTextRow fresh = old;
  edit(fresh);
  if (fresh == old) return false;
  {
    auto st = tx.conn.prepare(kWrite);
    if (!st) return std::unexpected(st.error());
    if (auto ran = bind_row(*st, message_id, fresh); !ran) return std::unexpected(ran.error());
  }
  // The first change in this job remembers what the index holds.
  tx.unindexed_text.try_emplace(message_id, std::move(old));
  return true;
}

Status flush(WriteTx& tx) {
  if (tx.unindexed_text.empty()) return {};
  std::string ids = "[";
  for (const auto& [id, held] : tx.unindexed_text) {
    if (held) {
      auto st = tx.conn.prepare(kForget);
      if (!st) return std::unexpected(st.error());
      if (auto ran = bind_row(*st, id, *held); !ran) return ran;
    }
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(id);
  }
  ids += ']';
  if (auto ran = tx.conn.execute(kTake, ids); !ran) return ran;
  tx.unindexed_text.clear();
  return {};
}

}  // namespace velmorant::text_index
