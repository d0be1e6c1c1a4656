#include "graph_json.hpp"

namespace velmorant::graph::gjson {
namespace {

// The deepest nesting of brackets outside strings, stopping as soon as the cap is passed. Not a
// validator: the parser refuses what is not JSON; this only keeps it from building deep trees.
bool nesting_within_cap(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (in_string) {
      if (c == '\\') {
        if (p < end) ++p;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
  if (!nesting_within_cap(text)) {
    return std::unexpected("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& obj = v.get_ref<const Json::object_t&>();
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

Json* member(Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto& obj = v.get_ref<Json::object_t&>();
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

const std::string* string_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m && m->is_boolean()) return m->get<bool>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> uint_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m ? as_uint(*m) : std::nullopt;
}

}  // namespace velmorant::graph::gjson
