// Generated mail for the search benchmarks: a 30,000-word vocabulary (syllables, Arabic for every
// fourth rank) drawn with a Zipf law into subjects and bodies, 2,000 contacts, one thread per
// message; ids run against dates as in a synced mailbox (the recent window stored first, then the
// history newest first).
#pragma once

#include <cstdint>
#include <string>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::bench_support {

// The time the generated mail is dated back from.
inline constexpr std::int64_t kSearchNow = 1'718'452'800'000;
inline constexpr std::int64_t kVocabulary = 30'000;

// Word `r` of the vocabulary (rank 1 the most frequent).
[[nodiscard]] std::string vocabulary_word(std::int64_t r);

// Replaces the store's mail with `messages` generated messages of account 1 in its Inbox
// (container 1).
[[nodiscard]] Status fill_search_store(WriteTx& tx, std::int64_t messages);
// The contacts the generated mail has.
inline constexpr int kSearchContacts = 2'000;
// Adds contacts of account 1 after those of the generated mail, made the same way (a name of two
// vocabulary words, an address of one and the contact's number), up to `contacts` in all: an
// address book much larger than the mail's senders, as after a directory's or a phone's import.
[[nodiscard]] Status add_search_contacts(WriteTx& tx, int contacts);

}  // namespace velmorant::bench_support
