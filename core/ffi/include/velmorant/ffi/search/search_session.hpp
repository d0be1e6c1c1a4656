// A search session: the core-side object behind one search of one account. It keeps what the
// latest run searched for (the parsed query, its chips, the chips switched off, the model's
// reading of the same text), which run owns the result list (a generation that every run
// advances), and the messages found by meaning or on the server that are shown after the query's
// own hits. Every operation that adds to the session ends in `current_reading`, which installs a
// run's results only while that run is still the latest.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/ffi/records/search.hpp"
#include "velmorant/ffi/records/views.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/search/query.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/views/search_view.hpp"

namespace velmorant {

// The chips of a model reading are named by this base plus their index; a typed chip by its start
// in the text, which is always below it.
inline constexpr std::uint32_t kModelChipBase = 1u << 30;

// The store search's two settings for every run of a session: the least similarity of a message
// related by meaning, and that related messages are wanted.
inline constexpr float kRelatedSimilarity = 0.73F;
inline constexpr bool kWantRelated = true;

// Whether the query has words enough (three characters or more) to be matched by meaning.
[[nodiscard]] bool wants_meaning(const SearchQuery& query);

// What the on-device model made of the typed text, kept so that refining the same text does not
// ask the model again.
struct ModelReading {
  SearchQuery model_query;                   // the query the model's answer was turned into
  std::vector<SearchChipValue> chip_values;  // one per filter of that query
  std::vector<std::uint32_t> switched_off;   // indices into `chip_values`
  std::vector<SearchTerm> extra_terms;
  std::vector<SearchTerm> extra_subject_terms;

  // The reading of the model's query: one chip value per filter, leaving out those equal to a
  // value the user switched off in the typed reading (`disabled_values`; texts compared in lower
  // case), and the model's free terms without those the user excluded in `typed`.
  [[nodiscard]] static ModelReading from_query(const SearchQuery& query,
                                               const std::vector<SearchChipValue>& disabled_values,
                                               const SearchQuery& typed);
  // The query to run: the model's free terms and the extra terms, then the filter of every chip
  // that is not switched off, in chip order.
  [[nodiscard]] SearchQuery query() const;
  // One chip per value that is not switched off, named 2^30 plus its index.
  [[nodiscard]] std::vector<SearchChip> chips() const;
  [[nodiscard]] bool is_off(std::uint32_t index) const;
  friend bool operator==(const ModelReading&, const ModelReading&) = default;
};

class SearchSession {
 public:
  // A session over the account's search view, with nothing searched yet.
  SearchSession(std::shared_ptr<Store> store, std::shared_ptr<WallClock> clock, std::shared_ptr<MailView> view,
                std::shared_ptr<SearchView> search_view, std::int64_t account);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  // Runs the search again for `text` with the chips named in `disabled` switched off: a typed
  // chip by its start, a model chip by 2^30 plus its index. The same text with a model reading
  // refines the model's reading instead of parsing again.
  [[nodiscard]] Result<SearchReading> refine(const std::string& text, const std::vector<std::uint32_t>& disabled,
                                             std::int32_t utc_offset_minutes);
  // The result list: the same object every time.
  [[nodiscard]] std::shared_ptr<MailView> view() const { return view_; }

  // The reading of a run: its results are installed only while `generation` is still the
  // session's; otherwise the reading says it was superseded and reports the list as it stands.
  [[nodiscard]] Result<SearchReading> current_reading(std::uint64_t generation, const SearchQuery& query,
                                                      const std::vector<SearchChip>& chips,
                                                      const search::run::SearchResults& run);

  // What a run that adds to the session starts from, copied under the lock.
  struct Snapshot {
    std::uint64_t generation = 0;
    SearchQuery query;
    std::vector<SearchChip> chips;
    std::vector<std::int64_t> related_ids;
    std::string text;
    std::int32_t utc_offset_minutes = 0;
    std::vector<SearchChipValue> disabled_values;
    std::vector<std::string> disabled_dates;
    std::optional<ModelReading> model_reading;
  };
  [[nodiscard]] Snapshot snapshot() const;

  // The messages a server search found for the query of `generation`: kept as the related ids
  // (with that query) when the session is still at that generation; gives the chips to read with.
  std::vector<SearchChip> keep_related(std::uint64_t generation, const SearchQuery& query,
                                       std::vector<std::int64_t> ids);

  // The model's reading of the text of `generation` (what `readWithModel` got back): kept, with
  // the generation advanced and the related ids dropped, when the session is still there; then
  // the local search for the reading's query. InvalidArgument "the model read nothing the rules
  // hadn't" when the reading has neither free words nor chips.
  [[nodiscard]] Result<SearchReading> adopt_model_reading(std::uint64_t generation, const SearchQuery& model_query);

  [[nodiscard]] std::int64_t account() const { return account_; }
  [[nodiscard]] Store& store() const { return *store_; }
  [[nodiscard]] std::int64_t now_ms() const { return clock_->now_ms(); }

 private:
  struct State {
    SearchQuery query;
    SearchQuery related_query;
    std::optional<ModelReading> model_reading;
    std::string text;
    std::vector<SearchChip> chips;
    std::vector<SearchChipValue> disabled_values;
    std::vector<std::string> disabled_dates;
    std::vector<std::int64_t> related_ids;
    std::uint64_t generation = 0;
    std::int32_t utc_offset_minutes = 0;
    bool wants_model = false;
  };

  [[nodiscard]] Result<SearchReading> refine_typed(const std::string& text, const std::vector<std::uint32_t>& disabled,
                                                   std::int32_t utc_offset_minutes, std::int64_t now);
  [[nodiscard]] Result<SearchReading> run_and_read(std::uint64_t generation, const SearchQuery& query,
                                                   const std::vector<SearchChip>& chips,
                                                   const std::vector<std::int64_t>& related_ids);

  std::shared_ptr<Store> store_;
  std::shared_ptr<WallClock> clock_;
  std::shared_ptr<MailView> view_;
  std::shared_ptr<SearchView> search_view_;
  std::int64_t account_ = 0;
  // A holder that failed while holding it leaves the state as it was: it is used unchanged.
  mutable std::mutex lock_;
  State state_;
};

// The two readings the on-device models add to a session. Each returns at once with an operation
// that is finished when the model's call is; the store search that follows runs in the poll that
// finds the model's answer. The operation keeps the session and the runtime alive.

// The language model reads the session's typed text into a query, which replaces the session's
// parsed query (unless the session moved on meanwhile) and is searched for. The reader's not
// configured is NotConfigured with its reason; every other failure of the reading is
// InvalidArgument with its text.
[[nodiscard]] Operation<Result<SearchReading>> read_with_model(std::shared_ptr<SearchSession> session,
                                                               std::shared_ptr<ModelRuntime> runtime);

// The words of the session's query are embedded and searched for again with that vector, so
// that mail related by meaning joins the results. InvalidArgument "the query has no words to
// match by meaning" for a query of two characters or fewer (the model is not asked); the
// runtime's not configured is NotConfigured with its reason, any other of its errors Store with
// its text.
[[nodiscard]] Operation<Result<SearchReading>> search_by_meaning(std::shared_ptr<SearchSession> session,
                                                                 std::shared_ptr<EmbeddingRuntime> runtime);

}  // namespace velmorant
