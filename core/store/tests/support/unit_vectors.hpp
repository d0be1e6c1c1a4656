// Synthetic 768-value embeddings for the search-by-meaning tests: a unit vector drawn from a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::mail_testing {

inline std::vector<float> unit_vector(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d;
  std::vector<float> v(768);
  double norm = 0;
  for (float& x : v) {
    x = d(rng);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// Fills an empty store with one account and `messages` threads of one message each (id i, thread
// i, dated i).
inline Status fill_messages(WriteTx& tx, int messages) {
  return tx.conn.exec(
      "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'a@x', 'multi', '{}');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(messages) +
      ") INSERT INTO thread(id, account_id, last_msg_at) SELECT i, 1, i FROM n;"
      "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
      "is_draft, body_state) SELECT id, 1, id, 'r' || id, id, 's', 'x', 0, 0, 0, 0 FROM thread");
}

// fill_messages, and the vector unit_vector(i) for message i under a test model of 768 values,
// whose id goes to `model`.
inline Status fill_with_vectors(WriteTx& tx, int messages, std::int64_t& model) {
  if (auto ok = fill_messages(tx, messages); !ok) return ok;
  auto m = embeddings::register_model(tx, "test", "1", "cpu", 768);
  if (!m) return std::unexpected(m.error());
  model = *m;
  for (int i = 1; i <= messages; ++i) {
    if (auto ok = embeddings::store_vector(tx, i, model, unit_vector(static_cast<std::uint32_t>(i))); !ok) return ok;
  }
  return Status{};
}

}  // namespace velmorant::mail_testing
