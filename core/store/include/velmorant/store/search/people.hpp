// Which contacts of an account a typed name or address means: found through the contacts'
// full-text index, the spelling-insensitive name keys and, from three characters, a substring of
// the address; automatic senders last, then the people written to most, then the people heard
// from most.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/reads/people_reads.hpp"
#include "velmorant/store/search/query.hpp"

namespace velmorant::search::parse {

using ContactRow = PersonRow;

// A contact list as search and the people notes need it.
struct PeopleMatch {
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;         // the trimmed name, else the address
  std::vector<std::string> alternatives;  // lower-cased words the typed word's prefix misses; at most 16
  friend bool operator==(const PeopleMatch&, const PeopleMatch&) = default;
};

// At most 50 contacts of the account for `typed`.
[[nodiscard]] Result<std::vector<ContactRow>> lookup_people(db::Connection& conn, std::int64_t account,
                                                            std::string_view typed, bool allow_contains);
// Every contact id of the account for `typed` (the address substring always allowed).
[[nodiscard]] Result<std::set<std::int64_t>> people_ids(db::Connection& conn, std::int64_t account,
                                                        std::string_view typed);
// At most 50 contacts of the account that every one of `words` finds, as people_ids finds each
// (the contacts in each word's set), in lookup_people's order.
[[nodiscard]] Result<std::vector<ContactRow>> lookup_name(db::Connection& conn, std::int64_t account,
                                                          const std::vector<std::string>& words);
[[nodiscard]] PeopleMatch summarise_people(const std::vector<ContactRow>& rows,
                                           std::optional<std::string_view> typed_word);
void record_people_note(std::vector<PeopleNote>& people, std::string_view typed, PeopleField field,
                        const PeopleMatch& match);

}  // namespace velmorant::search::parse
