/*
 * Stores what is needed to undo a correction as JSON text and reads it back: per message the
 * triage and correction rows, then memory entries and stat deltas. Writing and reading mirror each
 * other, with one writer and one reader for each nested record, and the field tables tie member
 * names to the switch cases that fill them. Rows that may be absent are written as null and read
 * as empty optionals. Readers pass the first error up, so a caller gets a complete value or an
 * error. A group of tokens is kept separately as a plain array of strings.
 */
#include "velmorant/store/documents/local_undo.hpp"

#include <array>
#include <cmath>

#include "documents/doc_values.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::undo {
namespace {

using json::Decoder;
using json::JsonResult;
using json::Value;
using json::Visit;
using docs::put;
using docs::read_list;

// A required floating-point member: a value that is not finite would be written as null, which
// the reader refuses, so it is written as 0.
void append_required_float(std::string& out, double v) { json::append_float(out, std::isfinite(v) ? v : 0.0); }

// The member appears in the output either way, and an absent value stays distinct from an empty
// string, which is written as a pair of quotes.
void append_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::append_string(out, *s);
  } else {
    out += "null";
  }
}

// The names here must match kTriageFields, since the reader looks members up by that table. The
// same holds for the other writers and their tables.
void write_triage(std::string& out, const TriageRow& t) {
  out += "{\"label\":";
  json::append_string(out, t.label);
  out += ",\"confidence\":";
  append_required_float(out, t.confidence);
  out += ",\"source\":";
  json::append_string(out, t.source);
  out += ",\"model_ver\":";
  json::append_string(out, t.model_ver);
  out += ",\"decided_at\":";
  json::append_int(out, t.decided_at);
  out += ",\"reason\":";
  append_opt_string(out, t.reason);
  out += '}';
}

void write_correction(std::string& out, const CorrectionRow& c) {
  out += "{\"label\":";
  json::append_string(out, c.label);
  out += ",\"weight\":";
  append_required_float(out, c.weight);
  out += ",\"at\":";
  json::append_int(out, c.at);
  out += '}';
}

// Account, scope and key are written even when row is absent, so a null row still says which
// memory entry it concerns.
void write_memory(std::string& out, const MemoryRestore& m) {
  out += "{\"account\":";
  json::append_int(out, m.account);
  out += ",\"scope\":";
  json::append_string(out, m.scope);
  out += ",\"key\":";
  json::append_string(out, m.key);
  out += ",\"row\":";
  if (m.row) {
    out += "{\"label\":";
    json::append_string(out, m.row->label);
    out += ",\"count\":";
    json::append_int(out, m.row->count);
    out += ",\"always\":";
    json::append_bool(out, m.row->always);
    out += ",\"updated_at\":";
    json::append_int(out, m.row->updated_at);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
}

// The counts go through the signed writer and are read back with i64, so a negative delta survives
// the round trip.
void write_stat(std::string& out, const StatDelta& s) {
  out += "{\"account\":";
  json::append_int(out, s.account);
  out += ",\"day\":";
  json::append_int(out, s.day);
  out += ",\"lang\":";
  json::append_string(out, s.lang);
  out += ",\"label\":";
  json::append_string(out, s.label);
  out += ",\"routed\":";
  json::append_int(out, s.routed);
  out += ",\"moved\":";
  json::append_int(out, s.moved);
  out += ",\"rescued\":";
  json::append_int(out, s.rescued);
  out += '}';
}

// The position of a name is the index read_record hands to the callback, so the order of each
// table has to match the switch in its reader.
constexpr std::array<std::string_view, 6> kTriageFields{"label", "confidence", "source", "model_ver", "decided_at", "reason"};
constexpr std::array<std::string_view, 3> kCorrectionFields{"label", "weight", "at"};
constexpr std::array<std::string_view, 2> kSplitFields{"triage", "correction"};
constexpr std::array<std::string_view, 4> kMemoryRowFields{"label", "count", "always", "updated_at"};
constexpr std::array<std::string_view, 4> kMemoryFields{"account", "scope", "key", "row"};
constexpr std::array<std::string_view, 7> kStatFields{"account", "day", "lang", "label", "routed", "moved", "rescued"};
constexpr std::array<std::string_view, 3> kInverseFields{"messages", "memory", "stats"};

// A null gives an empty optional inside a successful result, which differs from an error: it
// records that there is no triage row.
JsonResult<std::optional<TriageRow>> read_triage(const Decoder& d, const Value& v) {
  if (v.is_null()) return std::optional<TriageRow>{};
  TriageRow t;
  // Bit i of the mask stands for field i: 0b100000 is bit 5, reason, the one field here that is
  // read as an optional.
  auto r = json::read_record(d, v, {"struct TriageRow", kTriageFields, 0b100000}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.string(x), t.label);
      case 1: return put(d.f64(x), t.confidence);
      case 2: return put(d.string(x), t.source);
      case 3: return put(d.string(x), t.model_ver);
      case 4: return put(d.i64(x), t.decided_at);
      default: return put(d.opt_string(x), t.reason);
    }
  });
  if (!r) return std::unexpected(r.error());
  return std::optional<TriageRow>(std::move(t));
}

// Null means no correction row, as in read_triage; an object has to supply a label, a weight and a
// time that decode to their types.
JsonResult<std::optional<CorrectionRow>> read_correction(const Decoder& d, const Value& v) {
  if (v.is_null()) return std::optional<CorrectionRow>{};
  CorrectionRow c;
  auto r = json::read_record(d, v, {"struct CorrectionRow", kCorrectionFields}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.string(x), c.label);
      case 1: return put(d.f64(x), c.weight);
      default: return put(d.i64(x), c.at);
    }
  });
  if (!r) return std::unexpected(r.error());
  return std::optional<CorrectionRow>(std::move(c));
}

JsonResult<SplitInverse> read_split(const Decoder& d, const Value& v) {
  SplitInverse s;
  // Both bits are set because triage and correction can each be null, so a split with neither row
  // is valid.
  auto r = json::read_record(d, v, {"struct SplitInverse", kSplitFields, 0b11}, [&](std::size_t i, const Value& x) -> Visit {
    if (i == 0) return put(read_triage(d, x), s.triage);
    return put(read_correction(d, x), s.correction);
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

// A null row is a valid value here and leaves MemoryRestore::row empty.
JsonResult<std::optional<MemoryRow>> read_memory_row(const Decoder& d, const Value& v) {
  if (v.is_null()) return std::optional<MemoryRow>{};
  MemoryRow m;
  auto r = json::read_record(d, v, {"struct MemoryRow", kMemoryRowFields}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.string(x), m.label);
      case 1: return put(d.i64(x), m.count);
      case 2: return put(d.boolean(x), m.always);
      default: return put(d.i64(x), m.updated_at);
    }
  });
  if (!r) return std::unexpected(r.error());
  return std::optional<MemoryRow>(std::move(m));
}

JsonResult<MemoryRestore> read_memory(const Decoder& d, const Value& v) {
  MemoryRestore m;
  // 0b1000 is bit 3, row, whose reader turns null into an empty optional.
  auto r = json::read_record(d, v, {"struct MemoryRestore", kMemoryFields, 0b1000}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.i64(x), m.account);
      case 1: return put(d.string(x), m.scope);
      case 2: return put(d.string(x), m.key);
      default: return put(read_memory_row(d, x), m.row);
    }
  });
  if (!r) return std::unexpected(r.error());
  return m;
}

JsonResult<StatDelta> read_stat(const Decoder& d, const Value& v) {
  StatDelta s;
  // The default case takes index 6, the last name in kStatFields. A name added to the table needs
  // its own case, or its value would end up in rescued.
  auto r = json::read_record(d, v, {"struct StatDelta", kStatFields}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(d.i64(x), s.account);
      case 1: return put(d.i64(x), s.day);
      case 2: return put(d.string(x), s.lang);
      case 3: return put(d.string(x), s.label);
      case 4: return put(d.i64(x), s.routed);
      case 5: return put(d.i64(x), s.moved);
      default: return put(d.i64(x), s.rescued);
    }
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

}  // namespace

// An empty inverse gives {"messages":{},"memory":[],"stats":[]}, so the three members are present
// even with nothing to undo.
std::string correction_inverse_to_json(const CorrectionInverse& inverse) {
  std::string out = "{\"messages\":{";
  // The messages are walked without an index, so a flag decides where commas go; the two lists
  // below test the index instead.
  bool first = true;
  for (const auto& [id, split] : inverse.messages) {
    if (!first) out += ',';
    first = false;
    // JSON object keys are strings, so the id goes in quotes. Message 42 with neither row becomes
    // "42":{"triage":null,"correction":null}.
    out += '"';
    json::append_int(out, id);
    out += "\":{\"triage\":";
    if (split.triage) {
      write_triage(out, *split.triage);
    } else {
      out += "null";
    }
    out += ",\"correction\":";
    if (split.correction) {
      write_correction(out, *split.correction);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "},\"memory\":[";
  for (std::size_t i = 0; i < inverse.memory.size(); ++i) {
    if (i) out += ',';
    write_memory(out, inverse.memory[i]);
  }
  out += "],\"stats\":[";
  for (std::size_t i = 0; i < inverse.stats.size(); ++i) {
    if (i) out += ',';
    write_stat(out, inverse.stats[i]);
  }
  out += "]}";
  return out;
}

// If the parse or a nested reader fails, the partly filled inv is dropped and the error is
// returned, so a caller does not see half an inverse.
json::JsonResult<CorrectionInverse> parse_correction_inverse(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Decoder d(*doc);
  CorrectionInverse inv;
  // The indices follow kInverseFields. Each case hands its own record reader to a shared helper:
  // messages is an object keyed by id, while memory and stats are lists.
  auto r = json::read_record(d, doc->root(), {"struct CorrectionInverse", kInverseFields}, [&](std::size_t i, const Value& x) -> Visit {
    switch (i) {
      case 0: return put(docs::read_id_map<SplitInverse>(d, x, read_split), inv.messages);
      case 1: return put(read_list<MemoryRestore>(d, x, read_memory), inv.memory);
      default: return put(read_list<StatDelta>(d, x, read_stat), inv.stats);
    }
  });
  if (!r) return std::unexpected(r.error());
  return inv;
}

std::string group_to_json(const std::vector<std::string>& tokens) { return json::strings_to_json(tokens); }

// The root is the list itself, with no object around it, so no field table is involved. The
// returned strings own their text and stay valid after doc is destroyed at the end of the
// function.
json::JsonResult<std::vector<std::string>> parse_group(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Decoder d(*doc);
  return read_list<std::string>(d, doc->root(), [](const Decoder& dd, const Value& x) { return dd.string(x); });
}

}  // namespace velmorant::undo
