// The search benchmarks' generated stores, kept beside the benchmark program (bench-data/) so only
// the first run pays for them: mail (search_mail.hpp) of 100k or 1M messages, and the same with an
// active model and one random vector per message. Shared by the benchmark programs that search them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velmorant/store/foundation/store.hpp"

namespace velmorant::bench_support {

// The stores opened so far, by number of messages; erasing one closes it.
std::map<std::int64_t, std::shared_ptr<Store>>& open_search_stores();

// The store of `messages` generated messages, opened (and filled on the first run).
Store& search_store(std::int64_t messages);
// The same store with `contacts` contacts instead of the mail's 2,000 (a copy of it, made on the
// first run); the store itself for 2,000 or fewer.
Store& search_store(std::int64_t messages, int contacts);

// The same store with an active model (id 1) and one random unit vector per message (the 1M
// store's vectors take about a gigabyte).
Store& vector_store(std::int64_t messages);

// The directory of the store of `messages` messages.
std::filesystem::path search_store_dir(std::int64_t messages);

// Queries of one kind: 0 words in at most 2% of messages, 1 in 2-10%, 2 over 10%, 3 two-letter
// prefixes, 4 Arabic words (at most 2%), 5 two words each in at most 2%, 6 a sender alone, 7 a date
// range alone, 8 senders and date ranges with a folder, the unread mark or each other.
std::vector<std::string> queries_of(Store& s, std::int64_t messages, int kind);

// 768 values of a unit vector drawn from `rng`.
std::vector<float> random_unit(std::mt19937_64& rng);

}  // namespace velmorant::bench_support
