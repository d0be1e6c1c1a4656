#include "velmorant/graph/kept_state.hpp"

#include "velmorant/text/json_escape.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::graph {

std::string write_kept_state(const KeptState& state) {
  std::string out = "{";
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    json::write_escaped_str(name, out);
    out += ':';
  };
  if (state.tail) {
    key("tail");
    json::write_escaped_str(*state.tail, out);
  }
  if (!state.files.empty()) {
    key("files");
    out += '[';
    for (std::size_t i = 0; i < state.files.size(); ++i) {
      const KnownFile& f = state.files[i];
      if (i > 0) out += ',';
      out += "{\"name\":";
      json::write_escaped_str(f.name, out);
      out += ",\"size\":";
      json::append_uint(out, f.size);
      out += ",\"sha256\":";
      json::write_escaped_str(f.sha256, out);
      if (f.id) {
        out += ",\"id\":";
        json::write_escaped_str(*f.id, out);
      }
      out += '}';
    }
    out += ']';
  }
  if (!state.dropped.empty()) {
    key("dropped");
    json::write_escaped_array(state.dropped, out);
  }
  if (state.mark) {
    key("mark");
    json::write_escaped_str(*state.mark, out);
  }
  if (state.message_id) {
    key("message_id");
    json::write_escaped_str(*state.message_id, out);
  }
  out += '}';
  return out;
}

namespace {

bool once(std::uint32_t& seen, std::uint32_t bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

std::optional<KnownFile> read_file(const json::Value& v) {
  if (v.kind != json::Kind::Object) return std::nullopt;
  KnownFile f;
  std::uint32_t seen = 0;
  for (const json::Member& m : v.members) {
    if (m.key == "name") {
      if (!once(seen, 1) || m.value.kind != json::Kind::String) return std::nullopt;
      f.name = m.value.string;
    } else if (m.key == "size") {
      if (!once(seen, 2) || m.value.kind != json::Kind::Unsigned) return std::nullopt;
      f.size = m.value.uint;
    } else if (m.key == "sha256") {
      if (!once(seen, 4) || m.value.kind != json::Kind::String) return std::nullopt;
      f.sha256 = m.value.string;
    } else if (m.key == "id") {
      if (!once(seen, 8)) return std::nullopt;
      if (m.value.kind == json::Kind::String) {
        f.id = m.value.string;
      } else if (m.value.kind != json::Kind::Null) {
        return std::nullopt;
      }
    }
  }
  if ((seen & 7) != 7) return std::nullopt;
  return f;
}

}  // namespace

std::optional<KeptState> read_kept_state(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  const json::Value& root = doc->root();
  if (root.kind != json::Kind::Object) return std::nullopt;
  KeptState state;
  std::uint32_t seen = 0;
  for (const json::Member& m : root.members) {
    if (m.key == "tail") {
      if (!once(seen, 1)) return std::nullopt;
      if (m.value.kind == json::Kind::String) {
        state.tail = m.value.string;
      } else if (m.value.kind != json::Kind::Null) {
        return std::nullopt;
      }
    } else if (m.key == "files") {
      if (!once(seen, 2) || m.value.kind != json::Kind::Array) return std::nullopt;
      for (const json::Value& item : m.value.items) {
        auto f = read_file(item);
        if (!f) return std::nullopt;
        state.files.push_back(std::move(*f));
      }
    } else if (m.key == "dropped") {
      if (!once(seen, 4) || m.value.kind != json::Kind::Array) return std::nullopt;
      for (const json::Value& item : m.value.items) {
        if (item.kind != json::Kind::String) return std::nullopt;
        state.dropped.push_back(item.string);
      }
    } else if (m.key == "mark") {
      if (!once(seen, 8) || m.value.kind != json::Kind::String) return std::nullopt;
      state.mark = m.value.string;
    } else if (m.key == "message_id") {
      if (!once(seen, 16) || m.value.kind != json::Kind::String) return std::nullopt;
      state.message_id = m.value.string;
    }
  }
  return state;
}

}  // namespace velmorant::graph
