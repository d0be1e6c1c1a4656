// Fuzz target for the typed-search parser: any bytes, any clock and offset, any switched-off
// starts. The parser must return, its chips must be in text order without overlapping, every
// text it hands back must be well-formed UTF-8, and the match expressions made from its terms
// must quote every term. Built and run by scripts/fuzz_search.sh; not part of the normal build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/terms.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmorant;
  std::int64_t now = 1'718'452'800'000;  // mid-June 2024
  std::int32_t offset = 0;
  std::vector<std::uint32_t> off;
  if (size >= 4) {
    // The first bytes choose the offset and one switched-off start.
    offset = static_cast<std::int32_t>(static_cast<std::int8_t>(data[0])) * 15;
    off.push_back(data[1]);
    now += static_cast<std::int64_t>(data[2]) * 86'400'000 * 7;
    data += 3;
    size -= 3;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = search::parse::parse_query(text, now, offset, off);
  std::uint32_t last_end = 0;
  for (const SearchChip& c : parsed.chips) {
    check(c.start >= last_end && c.end > c.start);
    last_end = c.end;
  }
  for (const auto* list : {&parsed.query.words, &parsed.query.subject})
    for (const SearchTerm& t : *list) {
      check(utf8::valid(t.text));
      if (auto e = search::parse::fts_term(t)) {
        // One quoted string: the only quotes inside are doubled ones.
        std::string_view inner(*e);
        if (inner.back() == '*') inner.remove_suffix(1);
        check(inner.size() >= 2 && inner.front() == '"' && inner.back() == '"');
        inner = inner.substr(1, inner.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i)
          if (inner[i] == '"') check(i + 1 < inner.size() && inner[++i] == '"');
        check(inner.find('\0') == std::string_view::npos);
      }
    }
  for (const auto* list : {&parsed.query.from, &parsed.query.to})
    for (const std::string& s : *list) check(utf8::valid(s));
  (void)search::parse::reads_as_sentence(parsed.query);
  return 0;
}
