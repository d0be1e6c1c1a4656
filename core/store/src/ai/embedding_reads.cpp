/*
 * Answers what is embedded, what waits to be embedded and what text would be embedded, using only
 * SELECT statements. Functions in `queries` work on a connection the caller already holds, while
 * those in `read` borrow one through with_reader and mostly forward to them. Database errors
 * travel up unchanged in the Result. A missing row is an empty optional rather than an error,
 * except in ai_reach_of_message, which turns it into not_found.
 */
#include "velmorant/store/ai/embedding_reads.hpp"

#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

constexpr std::string_view kVectorCount = "SELECT count(*) FROM message_vec WHERE model_id = ?1";
// The order and limit make the answer the lowest id should more than one row be marked active.
constexpr std::string_view kActiveModel = "SELECT id FROM embedding_model WHERE active = 1 ORDER BY id LIMIT 1";
constexpr std::string_view kLaneCount = "SELECT count(*) FROM ai_work WHERE lane = ?1";
constexpr std::string_view kAiReach =
    "SELECT a.ai_reach FROM message m JOIN account a ON a.id = m.account_id WHERE m.id = ?1";
// The CASE has no ELSE, so a summary with a nonzero `reported` still gives a row, with its
// language but a NULL text. A caller can thus tell a withheld summary from one that was never
// written.
constexpr std::string_view kSummary =
    "SELECT CASE WHEN reported = 0 THEN text END, lang FROM summary WHERE message_id = ?1";
// The LEFT JOIN keeps a message that has no message_text row and gives it a NULL body. A message
// whose body_state is not 2 gives no row at all.
constexpr std::string_view kEmbeddingText =
    "SELECT m.subject, t.body FROM message m LEFT JOIN message_text t ON t.id = m.id"
    " WHERE m.id = ?1 AND m.body_state = 2";
// Must stay equal to kEmbedLane in embedding_store.cpp and to the lane enqueue_for_body gives
// Embed work, or the progress total misses queued messages.
constexpr std::int64_t kEmbeddingLane = 5;

// Clamps before the cast because a negative number would wrap: -1 would become
// 18446744073709551615. An empty result counts as 0.
Result<std::uint64_t> count_of(db::Connection& conn, std::string_view sql, std::int64_t arg) {
  auto v = conn.query_int64(sql, arg);
  if (!v) return std::unexpected(v.error());
  const std::int64_t n = v->value_or(0);
  return n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
}

}  // namespace

namespace queries {

Result<std::uint64_t> vector_count(db::Connection& conn, std::int64_t model_id) {
  return count_of(conn, kVectorCount, model_id);
}

Result<std::optional<std::int64_t>> active_embedding_model(db::Connection& conn) {
  return conn.query_int64(kActiveModel);
}

Result<std::uint64_t> ai_work_lane_count(db::Connection& conn) { return count_of(conn, kLaneCount, kEmbeddingLane); }

// The inner join means that an empty result stands for a missing message or a missing account.
Result<std::optional<std::string>> account_ai_reach(db::Connection& conn, std::int64_t message_id) {
  auto st = conn.prepare(kAiReach);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto reach = st->get_text(0);
  if (!reach) return std::unexpected(reach.error());
  return std::optional<std::string>(std::move(*reach));
}

Result<std::optional<EmbeddingText>> embedding_text(db::Connection& conn, std::int64_t message_id) {
  auto st = conn.prepare(kEmbeddingText);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<EmbeddingText>{};
  auto subject = st->get_opt_text(0);
  if (!subject) return std::unexpected(subject.error());
  auto body = st->get_opt_text(1);
  if (!body) return std::unexpected(body.error());
  return std::optional<EmbeddingText>(EmbeddingText{std::move(*subject), std::move(*body)});
}

}  // namespace queries

namespace read {

Result<std::uint64_t> vector_count(Store& store, std::int64_t model_id) {
  return with_reader(*store.readers, [&](db::Connection& conn) { return queries::vector_count(conn, model_id); });
}

Result<std::optional<std::int64_t>> active_embedding_model(Store& store) {
  return with_reader(*store.readers, [](db::Connection& conn) { return queries::active_embedding_model(conn); });
}

// The total is what is indexed plus what is queued: 800 vectors and 200 queued rows give 800 of
// 1000. With no active model the vector count is skipped and only the queue adds to the total.
// Each figure comes from its own with_reader call.
Result<SearchIndexProgress> search_index_progress(Store& store) {
  SearchIndexProgress out;
  auto model = active_embedding_model(store);
  if (!model) return std::unexpected(model.error());
  if (*model) {
    auto indexed = vector_count(store, **model);
    if (!indexed) return std::unexpected(indexed.error());
    out.indexed = *indexed;
  }
  auto queued = with_reader(*store.readers, [](db::Connection& conn) { return queries::ai_work_lane_count(conn); });
  if (!queued) return std::unexpected(queued.error());
  out.total = out.indexed + *queued;
  return out;
}

// Only the exact text "online" gives true; any other stored value gives false. An unknown message
// is an error, so it can't be mistaken for a plain no.
Result<bool> ai_reach_of_message(Store& store, std::int64_t message_id) {
  auto reach = with_reader(*store.readers,
                           [&](db::Connection& conn) { return queries::account_ai_reach(conn, message_id); });
  if (!reach) return std::unexpected(reach.error());
  if (!*reach) return not_found();
  return **reach == "online";
}

Result<std::optional<StoredSummary>> message_summary(Store& store, std::int64_t message_id) {
  return with_reader(*store.readers, [&](db::Connection& conn) -> Result<std::optional<StoredSummary>> {
    auto st = conn.prepare(kSummary);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredSummary>{};
    auto text = st->get_opt_text(0);
    if (!text) return std::unexpected(text.error());
    auto lang = st->get_opt_text(1);
    if (!lang) return std::unexpected(lang.error());
    return std::optional<StoredSummary>(StoredSummary{std::move(*text), std::move(*lang)});
  });
}

Result<std::optional<EmbeddingInput>> embedding_input(Store& store, std::int64_t message_id) {
  auto raw = with_reader(*store.readers, [&](db::Connection& conn) { return queries::embedding_text(conn, message_id); });
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<EmbeddingInput>{};
  EmbeddingText& t = **raw;
  std::optional<std::string_view> hint;
  // The hint is a view into t.subject, so prepare_body has to run before the subject is moved into
  // the result below.
  if (t.subject) hint = *t.subject;
  // A message without a stored body is prepared as empty text and still yields an input, so an
  // empty optional here means only that embedding_text found no row.
  auto prepared = prepare::prepare_body(t.body ? std::string_view(*t.body) : std::string_view(), hint);
  return std::optional<EmbeddingInput>(EmbeddingInput{std::move(t.subject), std::move(prepared.text)});
}

}  // namespace read
}  // namespace velmorant
