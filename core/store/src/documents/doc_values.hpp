// Reading helpers shared by the stored documents: storing a decoded field, lists, id sets and
// maps keyed by ids.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "velmorant/store/documents/json_reader.hpp"

namespace velmorant::docs {

// Assigns a decoded value to `slot`, passing a failure on.
template <class T, class U>
json::Visit put(json::JsonResult<U> r, T& slot) {
  if (!r) return std::unexpected(r.error());
  slot = std::move(*r);
  return {};
}

// A JSON array read item by item with `read(decoder, value)`, in order.
template <class T, class F>
json::JsonResult<std::vector<T>> read_list(const json::Decoder& d, const json::Value& v, F&& read) {
  if (v.kind != json::Kind::Array) return std::unexpected(d.invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    auto x = read(d, item);
    if (!x) return std::unexpected(x.error());
    out.push_back(std::move(*x));
  }
  return out;
}

// A JSON array of integers as a set: repeats collapse, order does not matter.
json::JsonResult<std::set<std::int64_t>> read_id_set(const json::Decoder& d, const json::Value& v);

// An object whose member names are ids; a later member with the same id replaces the earlier.
template <class T, class F>
json::JsonResult<std::map<std::int64_t, T>> read_id_map(const json::Decoder& d, const json::Value& v, F&& read) {
  if (v.kind != json::Kind::Object) return std::unexpected(d.invalid_type(v, "a map"));
  std::map<std::int64_t, T> out;
  for (const json::Member& m : v.members) {
    auto id = json::read_id_key(d, m);
    if (!id) return std::unexpected(id.error());
    auto value = read(d, m.value);
    if (!value) return std::unexpected(value.error());
    out.insert_or_assign(*id, std::move(*value));
  }
  return out;
}

}  // namespace velmorant::docs
