/*
 * Converts a map from message id to message state into a JSON object and back. Each state is an
 * object whose kind member says which variant alternative it holds, followed by the one member
 * that alternative needs. Writing goes through a visitor that continues text the map writer has
 * begun. Reading decodes the kind first and uses its position in the name table to choose the
 * shape to read and the alternative to build.
 */
#include "velmorant/store/documents/message_state.hpp"

#include <array>

#include "documents/doc_values.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::outbox {
namespace {

// The position here is the tag read_state switches on. StateWriter spells the same names out
// itself, so a renamed kind has to change in both places.
constexpr std::array<std::string_view, 5> kKinds{"containers", "read", "flag", "labels", "draft"};
constexpr std::array<std::string_view, 1> kIds{"ids"};
constexpr std::array<std::string_view, 1> kValue{"value"};
constexpr std::array<std::string_view, 1> kRemoteId{"remote_id"};

// A std::set iterates in ascending order and holds no duplicates, so equal sets give the same
// text: 5 and 2 are written as [2,5].
void append_ids(std::string& out, const std::set<std::int64_t>& ids) {
  out += '[';
  bool first = true;
  for (std::int64_t id : ids) {
    if (!first) out += ',';
    first = false;
    json::append_int(out, id);
  }
  out += ']';
}

// Each overload starts right after "kind": with the quoted kind; the caller writes both braces. A
// new alternative needs an overload here, or std::visit would not compile.
struct StateWriter {
  std::string& out;
  void operator()(const MessageState::Containers& s) const {
    out += "\"containers\",\"ids\":";
    append_ids(out, s.ids);
  }
  void operator()(const MessageState::Read& s) const {
    out += "\"read\",\"value\":";
    json::append_bool(out, s.value);
  }
  void operator()(const MessageState::Flag& s) const {
    out += "\"flag\",\"value\":";
    json::append_bool(out, s.value);
  }
  void operator()(const MessageState::Labels& s) const {
    out += "\"labels\",\"ids\":";
    append_ids(out, s.ids);
  }
  void operator()(const MessageState::Draft& s) const {
    out += "\"draft\",\"remote_id\":";
    // An absent remote id is written as null, not left out.
    if (s.remote_id) {
      json::append_string(out, *s.remote_id);
    } else {
      out += "null";
    }
  }
};

json::JsonResult<MessageState> read_state(const json::Decoder& d, const json::Value& v) {
  auto tag = json::read_tag(d, v, "kind", "MessageState", kKinds);
  if (!tag) return std::unexpected(tag.error());
  // The variant's members are read once the whole object has been seen.
  const json::Decoder fields = v.kind == json::Kind::Object ? d.pinned(v.end) : d;
  // In the array form the tag takes element 0, so the fields start at element 1.
  const std::size_t first = v.kind == json::Kind::Array ? 1 : 0;
  switch (*tag) {
    case 0:
    case 3: {
      // Containers and labels share one layout, a single list of ids. The tag picks the name given
      // to the shape and, at the end, the alternative to build.
      const json::RecordShape shape{*tag == 0 ? "struct variant MessageState::Containers"
                                              : "struct variant MessageState::Labels",
                                    kIds, 0, false, "kind"};
      std::set<std::int64_t> ids;
      auto r = json::read_record(fields, v, shape, [&](std::size_t, const json::Value& x) -> json::Visit {
        auto s = docs::read_id_set(fields, x);
        if (!s) return std::unexpected(s.error());
        ids = std::move(*s);
        return {};
      }, first);
      if (!r) return std::unexpected(r.error());
      if (*tag == 0) return MessageState{MessageState::Containers{std::move(ids)}};
      return MessageState{MessageState::Labels{std::move(ids)}};
    }
    case 1:
    case 2: {
      // Read and flag share a layout in the same way, with a single boolean.
      const json::RecordShape shape{*tag == 1 ? "struct variant MessageState::Read"
                                              : "struct variant MessageState::Flag",
                                    kValue, 0, false, "kind"};
      bool value = false;
      auto r = json::read_record(fields, v, shape, [&](std::size_t, const json::Value& x) -> json::Visit {
        auto b = fields.boolean(x);
        if (!b) return std::unexpected(b.error());
        value = *b;
        return {};
      }, first);
      if (!r) return std::unexpected(r.error());
      if (*tag == 1) return MessageState{MessageState::Read{value}};
      return MessageState{MessageState::Flag{value}};
    }
    default: {
      // The mask 0b1 marks field 0, remote_id, which may be null and then leaves the draft without
      // a remote id.
      const json::RecordShape shape{"struct variant MessageState::Draft", kRemoteId, 0b1, false, "kind"};
      MessageState::Draft draft;
      auto r = json::read_record(fields, v, shape, [&](std::size_t, const json::Value& x) -> json::Visit {
        auto s = fields.opt_string(x);
        if (!s) return std::unexpected(s.error());
        draft.remote_id = std::move(*s);
        return {};
      }, first);
      if (!r) return std::unexpected(r.error());
      return MessageState{std::move(draft)};
    }
  }
}

}  // namespace

// A read state for message 7 gives {"7":{"kind":"read","value":true}}, and an empty map gives {}.
std::string inverse_to_json(const MessageStateMap& states) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, state] : states) {
    if (!first) out += ',';
    first = false;
    out += '"';
    json::append_int(out, id);
    out += "\":{\"kind\":";
    std::visit(StateWriter{out}, state.state);
    out += '}';
  }
  out += '}';
  return out;
}

json::JsonResult<MessageStateMap> parse_inverse_json(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  json::Decoder d(*doc);
  // The root is the map itself, and read_state is called back to decode a state.
  return docs::read_id_map<MessageState>(d, doc->root(), read_state);
}

}  // namespace velmorant::outbox
