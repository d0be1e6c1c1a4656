#include "velmorant/store/search/run.hpp"
#include "velmorant/store/foundation/read.hpp"

#include <string_view>

#include "velmorant/store/foundation/connection_setup.hpp"

namespace velmorant::read {

Result<std::unique_ptr<db::Connection>> open_reader(const std::string& db_path) {
  constexpr std::string_view kQueryOnly = "PRAGMA query_only = 1;";
  if (auto st = vec::ensure_registered(); !st) return std::unexpected(st.error());
  auto conn = db::Connection::open(db_path, db::OpenMode::ReadOnly);
  if (!conn) return std::unexpected(conn.error());
  if (auto st = (*conn)->exec(db::kConnectionBatch); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(db::kReaderMap); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(kQueryOnly); !st) return std::unexpected(st.error());
  if (auto st = fts::register_norm_tokenizer(**conn); !st) return std::unexpected(st.error());
  if (auto st = db::register_name_keys(**conn); !st) return std::unexpected(st.error());
  if (auto st = search::run::register_newest_cut(**conn); !st) return std::unexpected(st.error());
  return std::move(*conn);
}

}  // namespace velmorant::read
