#include "support/search_mail.hpp"

#include <algorithm>
#include <random>
#include <vector>

namespace velmorant::bench_support {

std::string vocabulary_word(std::int64_t r) {
  static const char* latin[] = {"ka", "ro", "mi", "ten", "sul", "ba", "vor", "li", "den", "pa", "gru", "fe", "zo", "nar", "qi", "ut"};
  static const char* arabic[] = {"كا", "رو", "مي", "تن", "سل", "با", "ور", "لي", "دن", "فا", "قر", "زو", "نر", "عي", "هت", "شم"};
  const bool ar = r % 4 == 0;
  std::string w;
  std::int64_t x = r;
  do {
    w += ar ? arabic[x % 16] : latin[x % 16];
    x /= 16;
  } while (x > 0);
  return w;
}

Status add_search_contacts(WriteTx& tx, int contacts) {
  auto highest = tx.conn.query_int64("SELECT coalesce(max(id), 0) FROM contact");
  if (!highest) return std::unexpected(highest.error());
  for (std::int64_t c = highest->value_or(0) + 1; c <= contacts; ++c) {
    auto st = tx.conn.prepare("INSERT INTO contact(id, account_id, email, name, sent_score) VALUES (?1, 1, ?2, ?3, ?4)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, c).bind(2, vocabulary_word(c * 7 + 3) + std::to_string(c) + "@example.com")
        .bind(3, vocabulary_word(c * 7 + 3) + " " + vocabulary_word(c * 11 + 5)).bind(4, static_cast<double>(c % 17));
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Status fill_search_store(WriteTx& tx, std::int64_t messages) {
  if (auto st = tx.conn.exec(
          "DELETE FROM message_text; DELETE FROM message_participant; DELETE FROM message_container;"
          " DELETE FROM message; DELETE FROM thread; DELETE FROM contact; DELETE FROM container;"
          " DELETE FROM account;"
          "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@x.org', "
          "'multi', '{}');"
          "INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');");
      !st)
    return st;
  // Zipf over the vocabulary (exponent 1) by inverse transform over the cumulative weights.
  std::vector<double> cumulative(kVocabulary);
  double total = 0;
  for (std::int64_t r = 1; r <= kVocabulary; ++r) cumulative[r - 1] = total += 1.0 / static_cast<double>(r);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, total);
  const auto pick = [&] {
    return std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin() + 1;
  };
  if (auto st = add_search_contacts(tx, kSearchContacts); !st) return st;
  const std::int64_t recent = messages / 10;
  for (std::int64_t id = 1; id <= messages; ++id) {
    // The recent window first, then the history, each newest first: the highest ids are the
    // oldest mail.
    const std::int64_t date =
        id <= recent ? kSearchNow - id * 60'000 : kSearchNow - recent * 60'000 - (id - recent) * 600'000;
    std::string subject, body;
    for (int k = 0; k < 5; ++k) subject += (k ? " " : "") + vocabulary_word(pick());
    for (int k = 0; k < 25; ++k) body += (k ? " " : "") + vocabulary_word(pick());
    const std::int64_t sender = 1 + static_cast<std::int64_t>(id % 2000);
    const std::string from = vocabulary_word(sender * 7 + 3) + " " + vocabulary_word(sender * 11 + 5);
    {
      auto st = tx.conn.prepare("INSERT INTO thread(id, account_id, last_msg_at) VALUES (?1, 1, ?2)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind(2, date);
      if (auto r = st->run(); !r) return r;
    }
    {
      auto st = tx.conn.prepare(
          "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
          "body_state) VALUES (?1, 1, ?1, ?2, ?3, ?4, ?5, ?6, 0, 2)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind(2, "r" + std::to_string(id)).bind(3, date).bind(4, from).bind(5, subject).bind(6, id % 3 != 0);
      if (auto r = st->run(); !r) return r;
    }
    {
      auto st = tx.conn.prepare("INSERT INTO message_text(id, subject, from_, to_, body) VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind(2, subject).bind(3, from).bind(4, "me me@x.org").bind(5, body);
      if (auto r = st->run(); !r) return r;
    }
    {
      auto st = tx.conn.prepare("INSERT INTO message_container(message_id, container_id) VALUES (?1, 1)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id);
      if (auto r = st->run(); !r) return r;
    }
    {
      auto st = tx.conn.prepare("INSERT INTO message_participant(message_id, contact_id, role) VALUES (?1, ?2, 0)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind(2, sender);
      if (auto r = st->run(); !r) return r;
    }
  }
  return tx.conn.exec("INSERT INTO message_fts(message_fts) VALUES ('optimize')");
}

}  // namespace velmorant::bench_support
