/*
 * Turns a label operation into a JSON object tagged by its op member, and back. The position of a
 * name in the tables, the index of the variant and the cases of the reader's switch are one
 * numbering, so they have to change together. Parsing reads the tag first, picks the fields that
 * tag needs, then builds the matching alternative. A failure comes back as a store error carrying
 * the reader's text. A small helper writes the folder arguments for the outbox.
 */
#include "velmorant/store/documents/label_op.hpp"

#include <array>

#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant {
namespace {

// Indexed by op.index() when writing and by the tag when reading, so a reorder must be matched in
// the variant.
constexpr std::array<std::string_view, 4> kOps{"create", "rename", "recolour", "delete"};
constexpr std::array<std::string_view, 1> kLabelOnly{"label"};
constexpr std::array<std::string_view, 2> kLabelBefore{"label", "before"};
constexpr std::array<std::string_view, 4> kVariantNames{
    "struct variant LabelOp::Create", "struct variant LabelOp::Rename", "struct variant LabelOp::Recolour",
    "struct variant LabelOp::Delete"};

json::JsonResult<LabelOp> read_label_op(const json::Document& doc) {
  json::Decoder d(doc);
  const json::Value& v = doc.root();
  auto tag = json::read_tag(d, v, "op", "LabelOp", kOps);
  if (!tag) return std::unexpected(tag.error());
  const json::Decoder fields = v.kind == json::Kind::Object ? d.pinned(v.end) : d;
  // Rename and recolour carry a before string; create and delete carry the label alone.
  const bool with_before = *tag == 1 || *tag == 2;
  const json::RecordShape shape{kVariantNames[*tag],
                                with_before ? std::span<const std::string_view>(kLabelBefore)
                                            : std::span<const std::string_view>(kLabelOnly),
                                0, false, "op"};
  std::int64_t label = 0;
  std::string before;
  // Here i is a position in the chosen name list: 0 is label, and 1 comes up only with
  // kLabelBefore. In the array form the tag takes element 0, so the last argument starts the
  // fields at element 1.
  auto r = json::read_record(fields, v, shape, [&](std::size_t i, const json::Value& x) -> json::Visit {
    if (i == 0) {
      auto id = fields.i64(x);
      if (!id) return std::unexpected(id.error());
      label = *id;
    } else {
      auto s = fields.string(x);
      if (!s) return std::unexpected(s.error());
      before = std::move(*s);
    }
    return {};
  }, v.kind == json::Kind::Array ? 1 : 0);
  if (!r) return std::unexpected(r.error());
  switch (*tag) {
    case 0: return LabelOp{LabelOp::Create{label}};
    case 1: return LabelOp{LabelOp::Rename{label, std::move(before)}};
    case 2: return LabelOp{LabelOp::Recolour{label, std::move(before)}};
    default: return LabelOp{LabelOp::Delete{label}};
  }
}

}  // namespace

// The lambda is instantiated for each alternative, so a new one without a label member would not
// compile.
std::int64_t LabelOp::label() const {
  return std::visit([](const auto& o) { return o.label; }, op);
}

std::string_view LabelOp::row_kind() const {
  constexpr std::array<std::string_view, 4> kKinds{"label_create", "label_rename", "label_recolour", "label_delete"};
  return kKinds[op.index()];
}

namespace labels {

// A rename of label 7 with before set to Work gives {"op":"rename","label":7,"before":"Work"}.
std::string label_op_to_json(const LabelOp& op) {
  std::string out = "{\"op\":";
  json::append_string(out, kOps[op.op.index()]);
  out += ",\"label\":";
  json::append_int(out, op.label());
  if (const auto* r = std::get_if<LabelOp::Rename>(&op.op)) {
    out += ",\"before\":";
    json::append_string(out, r->before);
  } else if (const auto* c = std::get_if<LabelOp::Recolour>(&op.op)) {
    out += ",\"before\":";
    json::append_string(out, c->before);
  }
  out += '}';
  return out;
}

Result<LabelOp> parse_label_op(std::string_view text) {
  auto doc = json::Document::parse(text);
  // A parse failure is folded into the same result type, so both kinds of failure meet in the one
  // check below.
  json::JsonResult<LabelOp> op = doc ? read_label_op(*doc) : json::JsonResult<LabelOp>(std::unexpected(doc.error()));
  if (!op) return std::unexpected(CoreError::store("bad label operation: " + op.error().text()));
  return std::move(*op);
}

}  // namespace labels

namespace outbox {

std::string folder_args_to_json(std::int64_t container_id) {
  std::string out = "{\"folder\":";
  json::append_int(out, container_id);
  out += '}';
  return out;
}

}  // namespace outbox
}  // namespace velmorant
