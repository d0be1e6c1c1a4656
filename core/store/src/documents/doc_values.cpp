#include "documents/doc_values.hpp"

namespace velmorant::docs {

json::JsonResult<std::set<std::int64_t>> read_id_set(const json::Decoder& d, const json::Value& v) {
  if (v.kind != json::Kind::Array) return std::unexpected(d.invalid_type(v, "a sequence"));
  std::set<std::int64_t> ids;
  for (const json::Value& item : v.items) {
    auto id = d.i64(item);
    if (!id) return std::unexpected(id.error());
    ids.insert(*id);
  }
  return ids;
}

}  // namespace velmorant::docs
