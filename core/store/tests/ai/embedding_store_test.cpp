/*
 * Exercises the life of an embedding model and its vectors: registering, storing, replacing and
 * retiring. Registering a model makes it the active one, and vectors are accepted for that model
 * alone. Vectors of an earlier model stay until they are overwritten or dropped in batches, and a
 * drop queues their messages for embedding again. The helpers run each operation in its own
 * transaction, and the tests compare the tables afterwards.
 */
#include "velmorant/store/ai/embedding_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

std::string s(std::int64_t v) { return std::to_string(v); }

class EmbeddingStore : public MailFixture {
 protected:
  std::int64_t msg(const std::string& id) { return insert(message(id, 1'700'000'000'000, "S " + id)).message_id; }
  Result<std::int64_t> register_model(const std::string& name, std::uint32_t dims = 768) {
    return db_.write([&](WriteTx& tx) { return embeddings::register_model(tx, name, "1", "cpu", dims); });
  }
  Status store(std::int64_t message_id, std::int64_t model_id, const std::vector<float>& values) {
    return db_.write([&](WriteTx& tx) { return embeddings::store_vector(tx, message_id, model_id, values); });
  }
  // On failure it returns 999, a count no test expects, so the comparison at the call fails as
  // well as the check here.
  std::uint32_t drop(std::uint32_t limit) {
    auto r = db_.write([&](WriteTx& tx) { return embeddings::drop_inactive_vectors(tx, limit); });
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(999);
  }
  // Includes the active flag and the scale, the two columns that registration must set or leave
  // alone.
  std::vector<std::string> models() {
    return db_.rows_of("SELECT id, name, dims, quant, active, int8_scale FROM embedding_model ORDER BY id");
  }
  std::vector<std::string> vectors() { return db_.rows_of("SELECT rowid, model_id FROM message_vec ORDER BY rowid"); }
};

TEST_F(EmbeddingStore, RegistrationKeepsOneActiveModelAndAKnownModelsScale) {
  auto bad = register_model("small", 512);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), CoreError::invalid_argument("embedding model has 512 dimensions, the store holds 768"));
  // The dimension check comes before any write, so a refused model leaves no row behind.
  EXPECT_TRUE(models().empty());

  const std::int64_t a = register_model("a").value();
  EXPECT_EQ(models(), (std::vector<std::string>{s(a) + "|a|768|int8|1|400.0"}));
  // Moves the scale away from the starting 400, so that a later registration resetting it would be
  // noticed.
  db_.exec("UPDATE embedding_model SET int8_scale = 250 WHERE id = " + s(a));

  const std::int64_t b = register_model("b").value();
  EXPECT_NE(a, b);
  // Exactly one row is active after the switch, and the older row keeps its scale of 250.
  EXPECT_EQ(models(), (std::vector<std::string>{s(a) + "|a|768|int8|0|250.0", s(b) + "|b|768|int8|1|400.0"}));

  // The same model again: its row and scale stay; only the active flags move.
  EXPECT_EQ(register_model("a").value(), a);
  EXPECT_EQ(models(), (std::vector<std::string>{s(a) + "|a|768|int8|1|250.0", s(b) + "|b|768|int8|0|400.0"}));
}

// Each value is multiplied by the scale, rounded and clamped to the int8 range; the coarse form
// keeps one bit for each value, set when it is above zero.
TEST_F(EmbeddingStore, StoresBothQuantisedFormsWithTheModelsScale) {
  const std::int64_t m = msg("m");
  const std::int64_t model = register_model("a").value();
  std::vector<float> v(768, -0.5f);
  // Covers rounding (0.1234 * 400 = 49.36 gives 49), clamping at both ends, and the values around
  // zero, where the sign bit and the rounded number can differ.
  const float values[] = {0.3f, -0.3f, 0.1234f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f};
  std::copy(std::begin(values), std::end(values), v.begin());
  ASSERT_TRUE(store(m, model, v));

  // 120, -120, 49, 127, -128, 0, 0, 0, then -0.5 * 400 clamped to -128.
  std::string int8 = "7888317F80000000";
  for (int i = 8; i < 768; ++i) int8 += "80";
  // Bits of x[0], x[2], x[3] and x[5] (the smallest positive float counts as positive).
  std::string bits = "2D00";
  for (int i = 2; i < 96; ++i) bits += "00";
  EXPECT_EQ(db_.rows_of("SELECT rowid, model_id, hex(embedding), hex(coarse) FROM message_vec"),
            (std::vector<std::string>{s(m) + "|" + s(model) + "|" + int8 + "|" + bits}));

  db_.exec("UPDATE embedding_model SET int8_scale = 100");
  ASSERT_TRUE(store(m, model, std::vector<float>(768, 0.3f)));
  // 0.3 * 100 = 30, or 1E: the scale is read from the model's row at the time of storing, not
  // fixed at registration.
  EXPECT_EQ(db_.text_of("SELECT substr(hex(embedding), 1, 4) FROM message_vec"), "1E1E");
}

TEST_F(EmbeddingStore, RefusesBadVectorsUnknownMessagesAndRetiredModels) {
  const std::int64_t m = msg("m");
  const std::int64_t old_model = register_model("old").value();
  ASSERT_TRUE(store(m, old_model, std::vector<float>(768, 0.1f)));
  // Registering the second model retires the first but leaves its vector in place, which the
  // checks after the refusals depend on.
  const std::int64_t model = register_model("new").value();

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> values;
    std::string message;
  };
  std::vector<float> with_inf(768, 0.1f), with_nan(768, 0.1f);
  // The infinity is in the last position, so a check that stopped early would miss it.
  with_inf[767] = -inf;
  with_nan[3] = nan;
  const Case cases[] = {
      {"short", std::vector<float>(767, 0.1f), "bad embedding of length 767"},
      {"long", std::vector<float>(769, 0.1f), "bad embedding of length 769"},
      {"empty", {}, "bad embedding of length 0"},
      {"infinity", with_inf, "bad embedding of length 768"},
      {"nan", with_nan, "bad embedding of length 768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store(m, model, c.values);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::invalid_argument(c.message));
  }
  auto retired = store(m, old_model, std::vector<float>(768, 0.2f));
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error().message, "the embedding model is no longer active");
  // An id that was never registered gets the same answer as a retired model.
  auto unknown_model = store(m, 999, std::vector<float>(768, 0.2f));
  ASSERT_FALSE(unknown_model);
  EXPECT_EQ(unknown_model.error().message, "the embedding model is no longer active");
  auto unknown = store(4242, model, std::vector<float>(768, 0.2f));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_not_found());
  // Nothing of the refused writes landed: the old vector stands.
  EXPECT_EQ(vectors(), (std::vector<std::string>{s(m) + "|" + s(old_model)}));

  // A vector of the active model replaces the old model's.
  ASSERT_TRUE(store(m, model, std::vector<float>(768, 0.2f)));
  // There is still one row: a message holds one vector at a time, whichever model made it.
  EXPECT_EQ(vectors(), (std::vector<std::string>{s(m) + "|" + s(model)}));
}

TEST_F(EmbeddingStore, SwitchingModelsRetiresOldVectorsBatchByBatch) {
  // With no models and no vectors there is nothing to do, and that is a count of zero.
  EXPECT_EQ(drop(64), 0u);
  const std::int64_t a = msg("a"), b = msg("b"), c = msg("c");
  const std::int64_t old_model = register_model("old").value();
  for (std::int64_t m : {a, b, c}) ASSERT_TRUE(store(m, old_model, std::vector<float>(768, 0.1f)));
  EXPECT_EQ(drop(64), 0u);  // only the active model

  const std::int64_t model = register_model("new").value();
  // Storing under the new model replaces the old vector of c, so a and b are left to be dropped.
  ASSERT_TRUE(store(c, model, std::vector<float>(768, 0.1f)));
  // Unusual values in lane, attempts and times, so that any overwrite of the existing task would
  // show in the rows below.
  db_.exec("INSERT INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES (" + s(b) +
           ", 'embed', 3, 2, 77, 9)");

  // A batch of nothing must not take the model's row while it still has vectors.
  EXPECT_EQ(drop(0), 0u);
  EXPECT_EQ(models().size(), 2u);

  // The limit counts vectors: one goes here, and the other follows in the next call although that
  // allows 64.
  EXPECT_EQ(drop(1), 1u);
  EXPECT_TRUE(db_.last_changes.ai_work);
  EXPECT_EQ(drop(64), 1u);
  EXPECT_EQ(vectors(), (std::vector<std::string>{s(c) + "|" + s(model)}));
  // Each dropped vector's message is queued again; a task already queued stays as it was.
  EXPECT_EQ(db_.rows_of("SELECT message_id, task, lane, attempts, coalesce(not_before, 'null'), received_at"
                        " FROM ai_work ORDER BY message_id"),
            (std::vector<std::string>{s(a) + "|embed|5|0|null|0", s(b) + "|embed|3|2|77|9"}));

  // Removing the row also counts as one, so a caller that repeats until zero does not stop before
  // the old model is gone. No message is queued by this step, so the queue flag stays false.
  EXPECT_EQ(drop(64), 1u);  // the emptied model's row goes
  EXPECT_FALSE(db_.last_changes.ai_work);
  EXPECT_EQ(models(), (std::vector<std::string>{s(model) + "|new|768|int8|1|400.0"}));
  EXPECT_EQ(drop(64), 0u);
}

}  // namespace
}  // namespace velmorant
