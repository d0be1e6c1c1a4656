// What every store connection gets once it is open: the connection pragmas, the vl_norm
// tokenizer and the vl_name_keys SQL function.
#include "velmorant/store/foundation/connection_setup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/names.hpp"
#include "velmorant/store/content/text_index.hpp"

namespace velmorant::db {
namespace {

std::optional<std::string_view> optional_text(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// vl_name_keys(name, email): a JSON array of the name's keys followed by the address's keys
// that the name did not give.
void name_keys_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
  try {
    std::vector<std::string> keys;
    if (const auto name = optional_text(argv[0])) keys = names::text_name_keys(*name);
    if (argc > 1) {
      if (const auto email = optional_text(argv[1])) {
        for (std::string& key : names::text_name_keys(*email)) {
          if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
        }
      }
    }
    // Keys hold only ASCII letters and a middle dot, so they need no escaping.
    std::string json = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) json += ',';
      json += '"';
      json += keys[i];
      json += '"';
    }
    json += ']';
    sqlite3_result_text64(context, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

// vl_index_later(): 1 while the store writes a text row whose indexing waits for the end of the job.
void index_later_function(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, text_index::index_later() ? 1 : 0);
}

}  // namespace

Status register_name_keys(Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.handle(), "vl_name_keys", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            name_keys_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return {};
}

Status register_index_later(Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.handle(), "vl_index_later", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                            nullptr, index_later_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return {};
}

Status configure_connection(Connection& conn) {
  if (auto st = conn.exec(kConnectionBatch); !st) return st;
  if (auto st = fts::register_norm_tokenizer(conn); !st) return st;
  if (auto st = register_index_later(conn); !st) return st;
  return register_name_keys(conn);
}

}  // namespace velmorant::db
