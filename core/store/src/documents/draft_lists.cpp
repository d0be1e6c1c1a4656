#include "velmorant/store/documents/draft_lists.hpp"

#include <array>

#include "documents/doc_values.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::json {
namespace {

using docs::put;

constexpr std::array<std::string_view, 2> kAddressFields{"name", "email"};
constexpr std::array<std::string_view, 3> kFileFields{"source_id", "filename", "size"};

JsonResult<Address> read_address(const Decoder& d, const Value& v) {
  Address a;
  auto r = read_record(d, v, {"struct Address", kAddressFields, 0b01}, [&](std::size_t i, const Value& x) {
    return i == 0 ? put(d.opt_string(x), a.name) : put(d.string(x), a.email);
  });
  if (!r) return std::unexpected(r.error());
  return a;
}

JsonResult<OriginalFile> read_file(const Decoder& d, const Value& v) {
  OriginalFile f;
  auto r = read_record(d, v, {"struct OriginalFile", kFileFields}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.string(x), f.source_id);
      case 1: return put(d.string(x), f.filename);
      default: return put(d.u64(x), f.size);
    }
  });
  if (!r) return std::unexpected(r.error());
  return f;
}

template <class T, class F>
Result<std::vector<T>> read_list(std::string_view text, F&& read) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(CoreError::store("bad draft json: " + doc.error().text()));
  Decoder d(*doc);
  auto list = docs::read_list<T>(d, doc->root(), read);
  if (!list) return std::unexpected(CoreError::store("bad draft json: " + list.error().text()));
  return std::move(*list);
}

}  // namespace

std::string addresses_to_json(const std::vector<Address>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    if (addresses[i].name) {
      append_string(out, *addresses[i].name);
    } else {
      out += "null";
    }
    out += ",\"email\":";
    append_string(out, addresses[i].email);
    out += '}';
  }
  out += ']';
  return out;
}

std::string original_files_to_json(const std::vector<OriginalFile>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    out += "{\"source_id\":";
    append_string(out, files[i].source_id);
    out += ",\"filename\":";
    append_string(out, files[i].filename);
    out += ",\"size\":";
    append_uint(out, files[i].size);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<Address>> parse_addresses(std::string_view text) { return read_list<Address>(text, read_address); }

Result<std::vector<OriginalFile>> parse_original_files(std::string_view text) {
  return read_list<OriginalFile>(text, read_file);
}

}  // namespace velmorant::json
