#include "support/search_stores.hpp"

#include <cmath>
#include <set>

#include "support/cached_store.hpp"
#include "support/search_mail.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/search/run.hpp"

namespace velmorant::bench_support {

std::map<std::int64_t, std::shared_ptr<Store>>& open_search_stores() {
  static std::map<std::int64_t, std::shared_ptr<Store>> stores;
  return stores;
}

std::filesystem::path search_store_dir(std::int64_t messages) {
  return cache_root() / ("search-" + std::to_string(messages));
}

Store& search_store(std::int64_t messages) {
  auto& stores = open_search_stores();
  if (auto found = stores.find(messages); found != stores.end()) return *found->second;
  auto s = open_or_abort(search_store_dir(messages), [] { return kSearchNow; });
  fill_once(*s, "SELECT count(*) FROM message_text", static_cast<std::uint64_t>(messages),
            [&](WriteTx& tx) { return fill_search_store(tx, messages); });
  return *stores.emplace(messages, std::move(s)).first->second;
}

Store& search_store(std::int64_t messages, int contacts) {
  if (contacts <= kSearchContacts) return search_store(messages);
  static std::map<std::pair<std::int64_t, int>, std::shared_ptr<Store>> stores;
  const std::pair key{messages, contacts};
  if (auto found = stores.find(key); found != stores.end()) return *found->second;
  const auto dir = cache_root() / ("search-" + std::to_string(messages) + "-contacts-" + std::to_string(contacts));
  if (!std::filesystem::exists(dir)) {
    (void)search_store(messages);
    open_search_stores().erase(messages);  // closed, so that its files can be copied
    const auto copying = dir.string() + ".copying";
    std::filesystem::remove_all(copying);
    std::filesystem::copy(search_store_dir(messages), copying, std::filesystem::copy_options::recursive);
    std::filesystem::rename(copying, dir);
  }
  auto s = open_or_abort(dir, [] { return kSearchNow; });
  fill_once(*s, "SELECT count(*) FROM contact", static_cast<std::uint64_t>(contacts),
            [&](WriteTx& tx) { return add_search_contacts(tx, contacts); });
  return *stores.emplace(key, std::move(s)).first->second;
}

namespace {

// The fraction of messages holding each of the first ranks' words (prefix match, as searched).
double share_of(Store& s, std::int64_t messages, const std::string& word) {
  auto n = read::query_count(*s.readers, "SELECT count(*) FROM message_fts WHERE message_fts MATCH ?1",
                             "\"" + word + "\"*");
  return n ? static_cast<double>(*n) / static_cast<double>(messages) : 0;
}

}  // namespace

std::vector<std::string> queries_of(Store& s, std::int64_t messages, int kind) {
  std::vector<std::string> out;
  if (kind == 3) return {"ka", "ro", "mi", "ba", "li", "pa", "fe", "zo"};
  // A sender alone, by address (search_mail.hpp's contacts).
  if (kind == 6) {
    for (std::int64_t c : {1, 17, 250, 333, 777, 1024, 1500, 1999})
      out.push_back("from:\"" + vocabulary_word(c * 7 + 3) + std::to_string(c) + "@example.com\"");
    return out;
  }
  // A date range alone: a week, a month and a quarter, near the newest mail and deep in the history.
  if (kind == 7)
    return {"after:2024/06/08 before:2024/06/15", "after:2024/05/01 before:2024/06/01",
            "after:2024/01/01 before:2024/04/01", "after:2023/10/01 before:2023/10/08",
            "after:2023/03/01 before:2023/04/01", "after:2022/11/01 before:2023/02/01",
            "after:2021/06/01 before:2021/07/01", "after:2019/01/01 before:2019/02/01"};
  // Senders and date ranges with a folder, the unread mark or each other.
  if (kind == 8)
    return {"from:\"" + vocabulary_word(17 * 7 + 3) + "17@example.com\" in:inbox",
            "from:\"" + vocabulary_word(777 * 7 + 3) + "777@example.com\" is:unread",
            "from:\"" + vocabulary_word(1500 * 7 + 3) + "1500@example.com\" after:2023/01/01",
            "after:2024/05/01 before:2024/06/01 is:unread", "after:2023/03/01 before:2023/04/01 in:inbox",
            "in:inbox is:unread", "is:unread after:2019/01/01 before:2019/02/01",
            "has:attachment after:2024/01/01"};
  std::vector<std::string> pool;
  for (std::int64_t r = 1; r < kVocabulary && pool.size() < (kind == 5 ? 16u : 8u); r += (r < 50 ? 1 : r / 7)) {
    const std::string w = vocabulary_word(r);
    const bool arabic = r % 4 == 0;
    if ((kind == 4) != arabic) continue;
    const double share = share_of(s, messages, w);
    const bool fits = kind == 1 ? (share > 0.02 && share <= 0.10)
                      : kind == 2 ? share > 0.10
                                  : (share > 0.0005 && share <= 0.02);
    if (fits) pool.push_back(w);
  }
  if (kind == 5) {
    for (std::size_t i = 0; i + 1 < pool.size(); i += 2) out.push_back(pool[i] + " " + pool[i + 1]);
    return out;
  }
  return pool;
}

std::vector<float> random_unit(std::mt19937_64& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(search::run::kVectorDims);
  double norm = 0;
  for (float& x : v) {
    x = d(rng);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

Store& vector_store(std::int64_t messages) {
  Store& s = search_store(messages);
  static std::set<std::int64_t> filled;
  if (filled.contains(messages)) return s;
  fill_once(s, "SELECT count(*) FROM message_vec", static_cast<std::uint64_t>(messages), [&](WriteTx& tx) -> Status {
    if (auto st = tx.conn.exec("DELETE FROM message_vec; DELETE FROM embedding_model;"
                               "INSERT INTO embedding_model(id, name, version, runtime, dims, quant, active) "
                               "VALUES (1, 'bench', '1', 'none', 768, 'int8', 1)");
        !st)
      return st;
    std::mt19937_64 rng(7);
    for (std::int64_t id = 1; id <= messages; ++id) {
      const auto q = embeddings::quantize(random_unit(rng), 400.0F);
      auto st = tx.conn.prepare(
          "INSERT INTO message_vec(rowid, model_id, embedding, coarse) VALUES (?1, 1, vec_int8(?2), vec_bit(?3))");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind_blob(2, q.int8.data(), q.int8.size()).bind_blob(3, q.bits.data(), q.bits.size());
      if (auto r = st->run(); !r) return r;
    }
    return Status{};
  });
  filled.insert(messages);
  return s;
}

}  // namespace velmorant::bench_support
