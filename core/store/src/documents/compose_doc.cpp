#include "velmorant/store/documents/compose_doc.hpp"

#include <array>

#include "documents/doc_values.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::json {
namespace {

using docs::put;
using docs::read_list;

constexpr std::array<std::string_view, 3> kFonts{"sans", "serif", "mono"};
constexpr std::array<std::string_view, 3> kSizes{"small", "large", "heading"};
constexpr std::array<std::string_view, 6> kColors{"red", "orange", "green", "teal", "blue", "purple"};
constexpr std::array<std::string_view, 2> kDirs{"ltr", "rtl"};
constexpr std::array<std::string_view, 4> kKinds{"paragraph", "bullet", "number", "quote"};
constexpr std::array<std::string_view, 2> kBlocks{"text", "table"};

constexpr std::array<std::string_view, 1> kDocFields{"blocks"};
constexpr std::array<std::string_view, 3> kTextBlockFields{"kind", "dir", "spans"};
constexpr std::array<std::string_view, 8> kRunFields{"text", "bold", "italic", "underline", "link", "font", "size", "color"};
constexpr std::array<std::string_view, 3> kTableFields{"dir", "header_rows", "rows"};
constexpr std::array<std::string_view, 1> kRowFields{"cells"};
constexpr std::array<std::string_view, 3> kCellFields{"blocks", "col_span", "row_span"};
constexpr std::array<std::string_view, 1> kLevelFields{"level"};

// ---- writing ----

void write_text_block_members(std::string& out, const TextBlock& b) {
  out += "\"kind\":{\"kind\":";
  append_string(out, kKinds[static_cast<std::size_t>(b.kind.tag)]);
  if (b.kind.tag == BlockKind::Tag::bullet || b.kind.tag == BlockKind::Tag::number) {
    out += ",\"level\":";
    append_uint(out, b.kind.level);
  }
  out += '}';
  if (b.dir) {
    out += ",\"dir\":";
    append_string(out, kDirs[static_cast<std::size_t>(*b.dir)]);
  }
  out += ",\"spans\":[";
  bool first = true;
  for (const TextRun& r : b.spans) {
    if (!first) out += ',';
    first = false;
    out += "{\"text\":";
    append_string(out, r.text);
    if (r.bold) out += ",\"bold\":true";
    if (r.italic) out += ",\"italic\":true";
    if (r.underline) out += ",\"underline\":true";
    if (r.link) {
      out += ",\"link\":";
      append_string(out, *r.link);
    }
    if (r.font) {
      out += ",\"font\":";
      append_string(out, kFonts[static_cast<std::size_t>(*r.font)]);
    }
    if (r.size) {
      out += ",\"size\":";
      append_string(out, kSizes[static_cast<std::size_t>(*r.size)]);
    }
    if (r.color) {
      out += ",\"color\":";
      append_string(out, kColors[static_cast<std::size_t>(*r.color)]);
    }
    out += '}';
  }
  out += ']';
}

void write_table(std::string& out, const TableBlock& t) {
  out += "{\"block\":\"table\",";
  if (t.dir) {
    out += "\"dir\":";
    append_string(out, kDirs[static_cast<std::size_t>(*t.dir)]);
    out += ',';
  }
  out += "\"header_rows\":";
  append_uint(out, t.header_rows);
  out += ",\"rows\":[";
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    if (r) out += ',';
    out += "{\"cells\":[";
    for (std::size_t c = 0; c < t.rows[r].cells.size(); ++c) {
      const TableCell& cell = t.rows[r].cells[c];
      if (c) out += ',';
      out += "{\"blocks\":[";
      for (std::size_t b = 0; b < cell.blocks.size(); ++b) {
        if (b) out += ',';
        out += '{';
        write_text_block_members(out, cell.blocks[b]);
        out += '}';
      }
      out += ']';
      if (cell.col_span != 1) {
        out += ",\"col_span\":";
        append_uint(out, cell.col_span);
      }
      if (cell.row_span != 1) {
        out += ",\"row_span\":";
        append_uint(out, cell.row_span);
      }
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
}

// ---- reading ----

// The fields of a tagged object are reported where the object ends.
Decoder fields_of(const Decoder& d, const Value& v) { return v.kind == Kind::Object ? d.pinned(v.end) : d; }
std::size_t first_field(const Value& v) { return v.kind == Kind::Array ? 1 : 0; }

// A style name as a string, or as a one-member object whose value is null or {}.
template <class E>
JsonResult<std::optional<E>> read_style(const Decoder& d, const Value& v, std::span<const std::string_view> names) {
  if (v.is_null()) return std::optional<E>{};
  const std::string* name = nullptr;
  const Value* at = &v;
  if (v.kind == Kind::String) {
    name = &v.string;
  } else if (v.kind == Kind::Object) {
    if (v.members.size() != 1) return std::unexpected(d.fail(v, "invalid value: map, expected map with a single key"));
    const Value& inner = v.members[0].value;
    if (!inner.is_null() && !(inner.kind == Kind::Object && inner.members.empty())) {
      return std::unexpected(d.invalid_type(inner, "unit"));
    }
    name = &v.members[0].key;
  } else {
    return std::unexpected(d.invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return std::optional<E>(static_cast<E>(i));
  }
  return std::unexpected(d.unknown_variant(*at, *name, names));
}

JsonResult<BlockKind> read_kind(const Decoder& d, const Value& v) {
  auto tag = read_tag(d, v, "kind", "BlockKind", kKinds);
  if (!tag) return std::unexpected(tag.error());
  BlockKind kind{static_cast<BlockKind::Tag>(*tag), 0};
  if (kind.tag == BlockKind::Tag::paragraph || kind.tag == BlockKind::Tag::quote) return kind;
  const Decoder f = fields_of(d, v);
  const RecordShape shape{kind.tag == BlockKind::Tag::bullet ? "struct variant BlockKind::Bullet"
                                                               : "struct variant BlockKind::Number",
                          kLevelFields, 0, false, "kind"};
  auto r = read_record(f, v, shape, [&](std::size_t, const Value& x) { return put(f.u8(x), kind.level); }, first_field(v));
  if (!r) return std::unexpected(r.error());
  return kind;
}

JsonResult<TextRun> read_run(const Decoder& d, const Value& v) {
  TextRun run;
  auto r = read_record(d, v, {"struct TextRun", kRunFields, 0b11111110}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.string(x), run.text);
      case 1: return put(d.boolean(x), run.bold);
      case 2: return put(d.boolean(x), run.italic);
      case 3: return put(d.boolean(x), run.underline);
      case 4: return put(d.opt_string(x), run.link);
      case 5: return put(read_style<FontChoice>(d, x, kFonts), run.font);
      case 6: return put(read_style<SizeStep>(d, x, kSizes), run.size);
      default: return put(read_style<TextColor>(d, x, kColors), run.color);
    }
  });
  if (!r) return std::unexpected(r.error());
  return run;
}

// A text block's own members; `first` skips the tag of a block given in array form, `skip`
// names the tag member of a block given as an object.
JsonResult<TextBlock> read_text_block_fields(const Decoder& d, const Value& v, std::size_t first, std::string_view skip) {
  TextBlock b;
  const RecordShape shape{"struct TextBlock", kTextBlockFields, 0b010, false, skip};
  auto r = read_record(d, v, shape, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(read_kind(d, x), b.kind);
      case 1: return put(read_style<TextDirection>(d, x, kDirs), b.dir);
      default: return put(read_list<TextRun>(d, x, read_run), b.spans);
    }
  }, first);
  if (!r) return std::unexpected(r.error());
  return b;
}

JsonResult<TextBlock> read_cell_block(const Decoder& d, const Value& v) { return read_text_block_fields(d, v, 0, {}); }

JsonResult<TableCell> read_cell(const Decoder& d, const Value& v) {
  TableCell cell;
  auto r = read_record(d, v, {"struct TableCell", kCellFields, 0b110}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(read_list<TextBlock>(d, x, read_cell_block), cell.blocks);
      case 1: return put(d.u8(x), cell.col_span);
      default: return put(d.u8(x), cell.row_span);
    }
  });
  if (!r) return std::unexpected(r.error());
  return cell;
}

JsonResult<TableRow> read_row(const Decoder& d, const Value& v) {
  TableRow row;
  auto r = read_record(d, v, {"struct TableRow", kRowFields}, [&](std::size_t, const Value& x) {
    return put(read_list<TableCell>(d, x, read_cell), row.cells);
  });
  if (!r) return std::unexpected(r.error());
  return row;
}

JsonResult<TableBlock> read_table_fields(const Decoder& d, const Value& v, std::size_t first) {
  TableBlock t;
  const RecordShape shape{"struct TableBlock", kTableFields, 0b011, false, "block"};
  auto r = read_record(d, v, shape, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(read_style<TextDirection>(d, x, kDirs), t.dir);
      case 1: return put(d.u8(x), t.header_rows);
      default: return put(read_list<TableRow>(d, x, read_row), t.rows);
    }
  }, first);
  if (!r) return std::unexpected(r.error());
  return t;
}

JsonResult<DocBlock> read_block(const Decoder& d, const Value& v) {
  auto tag = read_tag(d, v, "block", "DocBlock", kBlocks);
  if (!tag) return std::unexpected(tag.error());
  const Decoder f = fields_of(d, v);
  if (*tag == 0) {
    auto b = read_text_block_fields(f, v, first_field(v), "block");
    if (!b) return std::unexpected(b.error());
    return DocBlock{std::move(*b)};
  }
  auto t = read_table_fields(f, v, first_field(v));
  if (!t) return std::unexpected(t.error());
  return DocBlock{std::move(*t)};
}

JsonResult<ComposeDoc> read_doc(const Decoder& d, const Value& v) {
  ComposeDoc doc;
  auto r = read_record(d, v, {"struct ComposeDoc", kDocFields}, [&](std::size_t, const Value& x) {
    return put(read_list<DocBlock>(d, x, read_block), doc.blocks);
  });
  if (!r) return std::unexpected(r.error());
  return doc;
}

}  // namespace

std::string compose_doc_to_json(const ComposeDoc& doc) {
  std::string out = "{\"blocks\":[";
  bool first = true;
  for (const DocBlock& block : doc.blocks) {
    if (!first) out += ',';
    first = false;
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      out += "{\"block\":\"text\",";
      write_text_block_members(out, *text);
      out += '}';
    } else {
      write_table(out, std::get<TableBlock>(block));
    }
  }
  out += "]}";
  return out;
}

Result<ComposeDoc> parse_compose_doc(std::string_view text) {
  auto parsed = Document::parse(text);
  if (!parsed) return std::unexpected(CoreError::store("bad draft json: " + parsed.error().text()));
  Decoder d(*parsed);
  auto doc = read_doc(d, parsed->root());
  if (!doc) return std::unexpected(CoreError::store("bad draft json: " + doc.error().text()));
  return std::move(*doc);
}

}  // namespace velmorant::json
