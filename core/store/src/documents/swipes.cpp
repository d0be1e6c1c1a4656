/*
 * Keeps the actions bound to four swipe positions as a JSON document in the setting table, and
 * adapts them to what is currently available. Loading runs from the database row through the
 * parser to a step that swaps unavailable actions for defaults, so a missing or unreadable
 * document still yields a usable set. Saving writes the document as given; testing a choice
 * beforehand is a separate call. Positions are handled by index, in the order of the field table.
 */
#include "velmorant/store/documents/swipes.hpp"

#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant {
namespace {

// Both name tables follow the order of SwipeAction: kNames is the stored form and kTitles is used
// in messages.
constexpr std::array<std::string_view, 6> kNames{"read_unread", "archive", "snooze", "trash", "flag", "move"};
constexpr std::array<std::string_view, 6> kTitles{"ReadUnread", "Archive", "Snooze", "Trash", "Flag", "Move"};
constexpr std::array<std::string_view, 4> kFields{"leading_short", "leading_long", "trailing_short", "trailing_long"};

// Maps a position in kFields to the member of that name. Callers pass 0 to 3, and the pointer is
// good only as long as s lives.
SwipeAction* slot(Swipes& s, std::size_t i) {
  switch (i) {
    case 0: return &s.leading_short;
    case 1: return &s.leading_long;
    case 2: return &s.trailing_short;
    default: return &s.trailing_long;
  }
}

}  // namespace

Swipes Swipes::defaults(const SwipeAvailability& availability) {
  Swipes s;
  // The other three members keep what a new Swipes holds. Flag is the fallback and is not itself
  // checked for availability.
  s.trailing_short = availability(SwipeAction::Snooze) ? SwipeAction::Snooze : SwipeAction::Flag;
  return s;
}

namespace swipes {

std::string_view action_name(SwipeAction action) { return kNames[static_cast<std::size_t>(action)]; }
std::string_view action_title(SwipeAction action) { return kTitles[static_cast<std::size_t>(action)]; }

void write_action(std::string& out, std::string_view member, SwipeAction action) {
  // The comma depends on the last character written, so the first member after the opening brace
  // gets none and callers need not track it.
  if (!out.empty() && out.back() != '{') out += ',';
  json::append_string(out, member);
  out += ':';
  json::append_string(out, action_name(action));
}

std::string write_swipes(const Swipes& s) {
  std::string out = "{";
  write_action(out, kFields[0], s.leading_short);
  write_action(out, kFields[1], s.leading_long);
  write_action(out, kFields[2], s.trailing_short);
  write_action(out, kFields[3], s.trailing_long);
  out += '}';
  return out;
}

json::JsonResult<Swipes> parse_swipes(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  json::Decoder d(*doc);
  Swipes s;
  auto r = json::read_record(d, doc->root(), {"struct Swipes", kFields}, [&](std::size_t i, const json::Value& v) -> json::Visit {
    // An unknown action name fails the whole document, not just its slot.
    auto a = d.unit_variant(v, "SwipeAction", kNames);
    if (!a) return std::unexpected(a.error());
    *slot(s, i) = static_cast<SwipeAction>(*a);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

// Checks the slots in the order of kFields and returns the first unavailable action, so
// check_settable names one even if several are unavailable.
std::optional<SwipeAction> first_unavailable(const Swipes& s, const SwipeAvailability& availability) {
  for (SwipeAction a : {s.leading_short, s.leading_long, s.trailing_short, s.trailing_long}) {
    if (!availability(a)) return a;
  }
  return std::nullopt;
}

Status check_settable(const Swipes& swipes, const SwipeAvailability& availability) {
  if (auto a = first_unavailable(swipes, availability)) {
    return std::unexpected(
        CoreError::invalid_argument("a swipe can't be set to " + std::string(action_title(*a)) + " yet"));
  }
  return {};
}

Swipes replace_unavailable(const Swipes& s, const SwipeAvailability& availability) {
  const Swipes defaults = Swipes::defaults(availability);
  Swipes out = s;
  // slot takes a non-const Swipes, so it needs this copy of the const defaults.
  Swipes fallback = defaults;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Each slot is judged alone: an unavailable leading_long takes the default for leading_long,
    // while available choices stay as they were.
    if (!availability(*slot(out, i))) *slot(out, i) = *slot(fallback, i);
  }
  return out;
}

// Has no error result: absent text and text that does not parse both give the defaults.
Swipes read_swipes(std::optional<std::string_view> stored, const SwipeAvailability& availability) {
  if (!stored) return Swipes::defaults(availability);
  auto s = parse_swipes(*stored);
  if (!s) return Swipes::defaults(availability);
  return replace_unavailable(*s, availability);
}

Result<Swipes> load_swipes(db::Connection& conn, const SwipeAvailability& availability) {
  constexpr std::string_view kSql = "SELECT value FROM setting WHERE key = 'swipes'";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row and a null value both mean nothing is stored. Only failures to prepare or step the
  // statement reach the caller as errors.
  if (!*row || st->is_null(0)) return Swipes::defaults(availability);
  // Whatever the row holds is read as text; a value that is not the document gives the defaults.
  return read_swipes(st->text(0), availability);
}

Status save_swipes(db::Connection& conn, const Swipes& swipes) {
  constexpr std::string_view kSql =
      "INSERT INTO setting(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
  // The upsert keeps one row for this key and needs a unique constraint on setting.key.
  // Availability is not checked here, so a caller that wants to refuse a choice calls
  // check_settable first.
  return conn.execute(kSql, "swipes", write_swipes(swipes));
}

}  // namespace swipes
}  // namespace velmorant
