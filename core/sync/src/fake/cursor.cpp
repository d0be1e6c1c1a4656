// The demo cursor texts.
#include <charconv>
#include <limits>

#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {
namespace {

// Decimal digits with an optional leading "+" (and "-" when signed), without overflow.
template <class T>
std::optional<T> read_number(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is stripped here; a second one, as in
  // "++5", still fails.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Once the plus is gone, from_chars would take the rest of "+-5" as -5 for a signed type, so a
  // minus after a plus is refused here.
  if (text.front() == '-' && (plus || !std::numeric_limits<T>::is_signed)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12x" parses as 12 but stops at the x. A value too large
  // for T comes back as an error in ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// At most `limit` parts; the last keeps any further ':'.
std::vector<std::string_view> split(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < limit) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned(std::string_view text) { return read_number<std::uint64_t>(text); }

ProviderError bad_cursor_error(std::string_view cursor) {
  return ProviderError::permanent("badCursor", std::string(cursor));
}

ProviderResult<ParsedCursor> parse_cursor(std::string_view cursor) {
  const auto parts = split(cursor, 7);
  const auto bad = [&] { return std::unexpected(bad_cursor_error(cursor)); };
  if (parts.size() < 2 || parts[0] != "fake") return bad();
  const bool fast = parts.size() > 2 && parts[2] == "fast";
  // For "fake:page:fast:7:50:900:a:b" the limit of 7 leaves "a:b" whole as the last part, so a
  // folder id may contain colons. The numbers are snapshot 7, offset 50 and window start 900.
  if (parts.size() == 7 && parts[1] == "page") {
    const auto snapshot = read_number<std::uint64_t>(parts[3]);
    const auto offset = read_number<std::uint64_t>(parts[4]);
    const auto start = read_number<std::int64_t>(parts[5]);
    if (!snapshot || !offset || !start) return bad();
    return PageCursorParts{fast, *snapshot, *offset, *start};
  }
  // A delta cursor has no offset, so the window start is part 4. Text after it, such as the
  // folder, is neither needed nor checked.
  if (parts.size() >= 5 && parts[1] == "delta") {
    const auto sequence = read_number<std::uint64_t>(parts[3]);
    const auto start = read_number<std::int64_t>(parts[4]);
    if (!sequence || !start) return bad();
    return DeltaCursorParts{fast, *sequence, *start};
  }
  return bad();
}

}  // namespace velmorant::fake
