#include "velmorant/store/search/run.hpp"
#include "velmorant/store/foundation/read.hpp"

#include <string_view>

#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/file_check.hpp"

namespace velmorant::read {

Result<std::unique_ptr<db::Connection>> open_reader(const std::string& db_path) {
  constexpr std::string_view kQueryOnly = "PRAGMA query_only = 1;";
  // The message index's words, which a search reads a long prefix through (prefix_words.cpp): a
  // table of this connection only, made before it stops writing.
  constexpr std::string_view kWords =
      "CREATE VIRTUAL TABLE temp.message_words USING fts5vocab(main, message_fts, row);";
  if (auto st = vec::ensure_registered(); !st) return std::unexpected(st.error());
  auto conn = db::Connection::open(db_path, db::OpenMode::ReadOnly);
  if (!conn) return std::unexpected(conn.error());
  if (auto st = (*conn)->exec(db::kConnectionBatch); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(db::kReaderMap); !st) return std::unexpected(st.error());
  if (auto st = fts::register_norm_tokenizer(**conn); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(kWords); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(kQueryOnly); !st) return std::unexpected(st.error());
  if (auto st = db::register_name_keys(**conn); !st) return std::unexpected(st.error());
  if (auto st = search::run::register_newest_cut(**conn); !st) return std::unexpected(st.error());
  if (auto st = search::run::register_relevance(**conn); !st) return std::unexpected(st.error());
  return std::move(*conn);
}

void share_pool_health(const ReaderPool& pool, db::Connection& conn) {
  if (!pool.slots.empty() && pool.slots.front()->conn)
    file_check::share_health(conn, file_check::health_of(*pool.slots.front()->conn));
}

Result<db::Connection*> slot_connection(ReaderPool& pool, ReaderSlot& slot) {
  if (slot.conn) return slot.conn.get();
  if (pool.db_path.empty()) return std::unexpected(CoreError::store("store is closed"));
  auto opened = open_reader(pool.db_path);
  if (!opened) return std::unexpected(opened.error());
  share_pool_health(pool, **opened);
  slot.conn = std::move(*opened);
  return slot.conn.get();
}

}  // namespace velmorant::read
