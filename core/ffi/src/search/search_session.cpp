/*
 * Turns typed text, or a model's reading of it, into a query, runs it on the store and installs
 * the results in the session's search view. The shared state is guarded by one lock, which is
 * released while a search runs. Each change of the query raises a generation number; a run carries
 * its number along, and current_reading installs its results only if that number is still the
 * newest. Related ids from the server and a model's reading join later under the same check, so a
 * slow answer can't replace a newer one.
 */
#include "velmorant/ffi/search/search_session.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/views/view_source.hpp"

namespace velmorant {
namespace {

using search::parse::lower;

// The characters [start, end) of `text`, counted in code points.
std::string code_point_slice(std::string_view text, std::uint32_t start, std::uint32_t end) {
  // Both ends start at the end of the text, so a start past it gives an empty string and an end
  // past it is cut off. In "café x" the characters [3, 4) are bytes 3 to 5, which is "é" with its
  // two bytes.
  std::size_t from = text.size();
  std::size_t to = text.size();
  std::uint32_t index = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted. The end of the text
    // counts as a boundary too, so that a slice may run up to the last character.
    const bool boundary = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (!boundary) continue;
    if (index == start) from = std::min(from, i);
    if (index == end) {
      to = i;
      break;
    }
    ++index;
  }
  return from < to ? std::string(text.substr(from, to - from)) : std::string();
}

// The words a subject chip asks for, in lower case, in order: a typed chip's quotes around a
// phrase are not words, so a typed `subject:"plan review"` and a model's subject "Plan review"
// ask for the same words.
std::vector<std::string> subject_words(const chip::Subject& subject) {
  SearchQuery q;
  // Goes through the parser's own chip handling on an empty query, so that quotes are read here
  // just as they are in a typed search.
  search::parse::apply_chip(q, subject);
  std::vector<std::string> words;
  for (const auto& term : q.subject)
    for (auto& word : search::parse::split_at_white_space(term.text)) words.push_back(lower(word));
  return words;
}

// Texts of people compare in lower case, subjects by their words; everything else by value.
bool same_value(const SearchChipValue& a, const SearchChipValue& b) {
  // Must come first: std::get below throws when b holds another alternative than a.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        const auto& y = std::get<V>(b);
        if constexpr (std::is_same_v<V, chip::From> || std::is_same_v<V, chip::To>) {
          return lower(x.text) == lower(y.text);
        } else if constexpr (std::is_same_v<V, chip::Subject>) {
          return subject_words(x) == subject_words(y);
        } else {
          return x == y;
        }
      },
      a);
}

// The terms of a query as (list, lower-cased text), exclusions left out.
std::set<std::pair<bool, std::string>> term_keys(const SearchQuery& query) {
  // The flag keeps the two lists apart, so "plan" as a subject term doesn't count as "plan" among
  // the words.
  std::set<std::pair<bool, std::string>> keys;
  for (const auto& t : query.words)
    if (t.kind != SearchTerm::Kind::Exclude) keys.emplace(false, lower(t.text));
  for (const auto& t : query.subject)
    if (t.kind != SearchTerm::Kind::Exclude) keys.emplace(true, lower(t.text));
  return keys;
}

// A model reading has one subject chip, holding every subject term of the model's query joined by
// spaces so that the user switches them off together; its text gives the terms back as one word a
// piece. A typed subject chip is the value of one field and keeps the typed rule. Every other chip
// adds what the same typed chip adds (a model reading has at most one file kind and one folder).
void apply_model_chip(SearchQuery& q, const SearchChipValue& value) {
  if (const auto* subject = std::get_if<chip::Subject>(&value)) {
    for (auto& word : search::parse::split_at_white_space(subject->text))
      q.subject.push_back({SearchTerm::Kind::Word, std::move(word)});
    return;
  }
  search::parse::apply_chip(q, value);
}

}  // namespace

bool wants_meaning(const SearchQuery& query) {
  const auto text = query.meaning_text();
  // Three code points are the least that is worth a search by meaning: "été" qualifies with its
  // three characters in five bytes, "ab" doesn't. search_by_meaning relies on this check when it
  // dereferences meaning_text() without testing it.
  return text && search::parse::code_point_count(*text) >= 3;
}

// Breaks the model's query into chips that can be switched off one by one, leaving out those whose
// value the user had already disabled in the typed text. The words don't become chips and stay in
// model_query.
ModelReading ModelReading::from_query(const SearchQuery& query, const std::vector<SearchChipValue>& disabled_values,
                                      const SearchQuery& typed) {
  std::vector<SearchChipValue> values;
  for (const auto& s : query.from) values.emplace_back(chip::From{s});
  for (const auto& s : query.to) values.emplace_back(chip::To{s});
  if (!query.subject.empty()) {
    std::string joined;
    for (const auto& t : query.subject) {
      // The terms "plan" and "review" become one chip "plan review", which apply_model_chip later
      // splits into the two terms again.
      if (!joined.empty()) joined += ' ';
      joined += t.text;
    }
    values.emplace_back(chip::Subject{std::move(joined)});
  }
  if (query.has_attachment) values.emplace_back(chip::HasAttachment{});
  if (query.file_kind) values.emplace_back(chip::OfFileKind{*query.file_kind});
  if (query.dates) values.emplace_back(chip::Date{query.dates->start, query.dates->end});
  if (query.folder) values.emplace_back(chip::Folder{*query.folder});
  // Has three states: unset gives no chip, true gives Unread and false gives Read.
  if (query.unread) {
    if (*query.unread) {
      values.emplace_back(chip::Unread{});
    } else {
      values.emplace_back(chip::Read{});
    }
  }
  if (query.flagged) values.emplace_back(chip::Flagged{});

  ModelReading reading;
  for (auto& v : values) {
    const bool off = std::any_of(disabled_values.begin(), disabled_values.end(),
                                 [&](const SearchChipValue& d) { return same_value(v, d); });
    // Dropped values leave no gap. The positions in chip_values after this filter are what chip
    // ids and switched_off refer to, so the list mustn't be reordered or shortened later.
    if (!off) reading.chip_values.push_back(std::move(v));
  }
  std::set<std::string> excluded;
  for (const auto& t : typed.words)
    if (t.kind == SearchTerm::Kind::Exclude) excluded.insert(lower(t.text));
  reading.model_query = query;
  // A word that the user typed as an exclusion must not come back as a wanted one through the
  // model, whatever its case.
  std::erase_if(reading.model_query.words, [&](const SearchTerm& t) { return excluded.contains(lower(t.text)); });
  return reading;
}

bool ModelReading::is_off(std::uint32_t index) const {
  return std::find(switched_off.begin(), switched_off.end(), index) != switched_off.end();
}

// Only the words are taken from model_query. Its other fields count solely through their chips,
// which is how switching off a chip takes its part out of the query.
SearchQuery ModelReading::query() const {
  SearchQuery q;
  q.words = model_query.words;
  q.words.insert(q.words.end(), extra_terms.begin(), extra_terms.end());
  q.subject = extra_subject_terms;
  for (std::uint32_t i = 0; i < chip_values.size(); ++i) {
    if (!is_off(i)) apply_model_chip(q, chip_values[i]);
  }
  return q;
}

std::vector<SearchChip> ModelReading::chips() const {
  std::vector<SearchChip> out;
  for (std::uint32_t i = 0; i < chip_values.size(); ++i) {
    // The id comes from the position in the full list, not among the chips still on: with chip 0
    // switched off, chip 1 keeps kModelChipBase + 1. Start and end are the same, as a model chip
    // covers no typed characters.
    if (!is_off(i)) out.push_back({kModelChipBase + i, kModelChipBase + i, chip_values[i]});
  }
  return out;
}

SearchSession::SearchSession(std::shared_ptr<Store> store, std::shared_ptr<WallClock> clock,
                             std::shared_ptr<MailView> view, std::shared_ptr<SearchView> search_view,
                             std::int64_t account)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      view_(std::move(view)),
      search_view_(std::move(search_view)),
      account_(account) {}

// Takes one of two ways. While the text is unchanged and a model reading is in place, only the
// model's chips are switched; otherwise the text is parsed afresh and the model reading is
// dropped.
Result<SearchReading> SearchSession::refine(const std::string& text, const std::vector<std::uint32_t>& disabled,
                                            std::int32_t utc_offset_minutes) {
  const std::int64_t now = clock_->now_ms();
  std::uint64_t generation = 0;
  SearchQuery query;
  std::vector<SearchChip> chips;
  std::vector<std::int64_t> related;
  {
    std::unique_lock hold(lock_);
    if (!state_.model_reading || state_.text != text) {
      // refine_typed takes the lock itself, so it has to be released before the call.
      hold.unlock();
      return refine_typed(text, disabled, utc_offset_minutes, now);
    }
    ModelReading reading = *state_.model_reading;
    // The caller sends the full set of disabled chips each time, so a chip missing from it is
    // switched on again.
    reading.switched_off.clear();
    for (std::uint32_t entry : disabled) {
      // An entry of kModelChipBase + 2 stands for chip 2. Lower entries belong to typed chips,
      // which play no part while a model reading is shown.
      if (entry >= kModelChipBase) reading.switched_off.push_back(entry - kModelChipBase);
    }
    bool all_off = true;
    // Stays true for a reading without chips, so it's the test for words below that keeps such a
    // reading alive.
    for (std::uint32_t i = 0; i < reading.chip_values.size(); ++i) all_off = all_off && reading.is_off(i);
    if (reading.model_query.words.empty() && all_off) {
      // Everything the model read is switched off: back to the typed reading of the same text.
      state_.model_reading.reset();
      hold.unlock();
      return refine_typed(text, disabled, utc_offset_minutes, now);
    }
    query = reading.query();
    chips = reading.chips();
    state_.generation += 1;
    state_.query = query;
    state_.chips = chips;
    state_.model_reading = std::move(reading);
    const auto known = term_keys(state_.related_query);
    const auto wanted = term_keys(query);
    // The server's ids are kept only if each term now asked for was in the query that found them.
    // After a search for "plan" and "review", dropping "review" keeps them, while a term such as
    // "budget" that wasn't in it clears them.
    const bool keep = std::all_of(wanted.begin(), wanted.end(), [&](const auto& k) { return known.contains(k); });
    if (keep) {
      related = state_.related_ids;
    } else {
      state_.related_ids.clear();
    }
    generation = state_.generation;
  }
  // The search runs without the lock, so another refine may overtake it; the generation taken
  // above settles which one is shown.
  return run_and_read(generation, query, chips, related);
}

// Starts over from the text: parses it, replaces the session's state and runs the search on local
// results only.
Result<SearchReading> SearchSession::refine_typed(const std::string& text, const std::vector<std::uint32_t>& disabled,
                                                  std::int32_t utc_offset_minutes, std::int64_t now) {
  auto parsed = search::parse::parse_query(text, now, utc_offset_minutes, disabled);
  const bool wants_model = search::parse::reads_as_sentence(parsed.query);
  std::vector<SearchChipValue> disabled_values;
  std::vector<std::string> disabled_dates;
  if (!disabled.empty()) {
    // The first parse leaves disabled chips out, so a second one with everything on is needed to
    // learn what they stood for. from_query uses the values to keep the model from bringing them
    // back.
    const auto all_on = search::parse::parse_query(text, now, utc_offset_minutes, {});
    for (const auto& c : all_on.chips) {
      // A typed chip is identified by where it starts in the text, so the disabled entries are
      // positions, not indexes.
      if (std::find(disabled.begin(), disabled.end(), c.start) == disabled.end()) continue;
      disabled_values.push_back(c.value);
      // The dates are also kept as the user wrote them, because the model reads text;
      // read_with_model passes them on to it.
      if (std::holds_alternative<chip::Date>(c.value)) disabled_dates.push_back(code_point_slice(text, c.start, c.end));
    }
  }
  std::uint64_t generation = 0;
  {
    // All of this changes under one hold of the lock, so a snapshot can't pair the new text with
    // the old query or chips.
    std::lock_guard hold(lock_);
    state_.generation += 1;
    state_.text = text;
    state_.utc_offset_minutes = utc_offset_minutes;
    state_.query = parsed.query;
    state_.chips = parsed.chips;
    state_.wants_model = wants_model;
    state_.model_reading.reset();
    state_.disabled_values = std::move(disabled_values);
    state_.disabled_dates = std::move(disabled_dates);
    state_.related_ids.clear();
    generation = state_.generation;
  }
  return run_and_read(generation, parsed.query, parsed.chips, {});
}

Result<SearchReading> SearchSession::run_and_read(std::uint64_t generation, const SearchQuery& query,
                                                  const std::vector<SearchChip>& chips,
                                                  const std::vector<std::int64_t>& related_ids) {
  // Without related ids the local search is enough. With them the general one runs, still without
  // a meaning vector, to merge them in.
  auto run = related_ids.empty()
                 ? read::search_messages_local(*store_->readers, account_, query, kRelatedSimilarity, kWantRelated)
                 : read::search_messages(*store_->readers, account_, query, std::nullopt, kRelatedSimilarity,
                                         kWantRelated, related_ids);
  if (!run) return std::unexpected(std::move(run.error()));
  return current_reading(generation, query, chips, *run);
}

// The only place that installs results in the view. The local, server and meaning searches all end
// here with the generation they started from.
Result<SearchReading> SearchSession::current_reading(std::uint64_t generation, const SearchQuery& query,
                                                     const std::vector<SearchChip>& chips,
                                                     const search::run::SearchResults& run) {
  SearchReading reading;
  bool current = false;
  bool has_model_reading = false;
  bool wants_model = false;
  {
    std::lock_guard hold(lock_);
    current = state_.generation == generation;
    if (current) {
      // Installing and the generation check share the lock: two runs never interleave.
      auto installed = views::install_search_results(*search_view_, run.threads, run.related_start);
      if (!installed) return std::unexpected(std::move(installed.error()));
    }
    // Read even when the run is out of date: the counts then describe the rows that the view
    // really holds, not those of the run that was turned away.
    const auto [rows, related_start] = views::view_size(*search_view_);
    reading.total = rows;
    reading.related_start = related_start;
    has_model_reading = state_.model_reading.has_value();
    wants_model = state_.wants_model;
  }
  reading.chips = chips;
  reading.people = run.people;
  reading.relaxed = run.relaxed;
  // The flags about this run are false once it's superseded, whereas the chips, people and relaxed
  // above are filled in regardless. A caller has to look at superseded before using them.
  reading.has_meaning = current && run.has_meaning;
  reading.wants_meaning = wants_meaning(query);
  reading.superseded = !current;
  // A model is suggested only while the text reads as a sentence and no model reading is in place
  // yet.
  reading.wants_model = current && wants_model && !has_model_reading;
  reading.read_by_model = current && has_model_reading;
  return reading;
}

SearchSession::Snapshot SearchSession::snapshot() const {
  // One lock covers every field, so the generation, query and text belong together; the copies
  // stay valid after the session moves on.
  std::lock_guard hold(lock_);
  return {state_.generation, state_.query,           state_.chips,           state_.related_ids,
          state_.text,       state_.utc_offset_minutes, state_.disabled_values, state_.disabled_dates,
          state_.model_reading};
}

// Stores the ids with the query that found them, which refine compares later. Ids from an older
// generation are dropped, but the chips returned are the current ones in either case.
std::vector<SearchChip> SearchSession::keep_related(std::uint64_t generation, const SearchQuery& query,
                                                    std::vector<std::int64_t> ids) {
  std::lock_guard hold(lock_);
  if (state_.generation == generation) {
    state_.related_ids = std::move(ids);
    state_.related_query = query;
  }
  return state_.chips;
}

// Replaces the typed query with the model's, provided the text hasn't changed since the model was
// asked. A reading that adds neither words nor chips is an error and leaves the session as it was.
Result<SearchReading> SearchSession::adopt_model_reading(std::uint64_t generation, const SearchQuery& model_query) {
  ModelReading reading;
  {
    std::lock_guard hold(lock_);
    reading = ModelReading::from_query(model_query, state_.disabled_values, state_.query);
  }
  if (reading.model_query.words.empty() && reading.chip_values.empty()) {
    return std::unexpected(CoreError::invalid_argument("the model read nothing the rules hadn't"));
  }
  // The query and chips are built before the reading is moved into the state below.
  const SearchQuery query = reading.query();
  const std::vector<SearchChip> chips = reading.chips();
  // Asked at generation 7 and still there, the reading is adopted as 8 and its run is current. If
  // the session has moved on to 9, this stays at 7 and the run is reported as superseded.
  std::uint64_t at = generation;
  {
    std::lock_guard hold(lock_);
    // The lock was released after the first block, so the generation is tested here, in the same
    // hold that writes the state.
    if (state_.generation == generation) {
      state_.generation += 1;
      state_.query = query;
      state_.chips = chips;
      state_.model_reading = std::move(reading);
      state_.related_ids.clear();
      at = state_.generation;
    }
  }
  return run_and_read(at, query, chips, {});
}

}  // namespace velmorant
