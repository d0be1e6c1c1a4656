// vl_relevance(message_fts, weights...): the text search's relevance of a match, the Okapi BM25
// score of FTS5's own bm25() (k1 = 1.2, b = 0.75, the same column weights, the same order of
// operations), save for one thing: a match expression of a single phrase leaves out the phrase's
// inverse document frequency. That factor is the same for every row of such a search, so the
// order of the rows by score is bm25's (where bm25's rounding makes two rows' scores equal, this
// one may still tell them apart), and finding it is a second read of every row of the phrase
// (FTS5 counts the rows holding it before the first score): for a word in most of the mail, more
// than the rest of the search, which reads only the newest few hundred of its matches.
//
// vl_word_relevance(message_fts, phrases, weights...) scores a match written with some of its
// prefixes spelled out as the OR of the words they begin (prefix_words.cpp) as vl_relevance scores
// the match as it was written. `phrases` names, for each phrase as written, how many phrases of
// the statement's expression stand for it and, for a prefix spelled out, how many rows it matches
// ("span" or "span:rows", separated by spaces): the instances of a prefix's words are that prefix's
// instances (two words of a prefix never share a position), and its inverse document frequency
// comes from its own count of rows, not from each word's.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/search/run.hpp"

namespace velmorant::search::run {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What every row of one statement's match shares: the mean row length, the phrases' weights, and
// for each phrase of the statement the phrase as written that it stands for.
struct Shared {
  double mean_tokens = 0;
  std::vector<double> idf;        // per phrase as written
  std::vector<double> frequency;  // per phrase as written, the current row's
  std::vector<int> written;       // per phrase of the statement
};

// One phrase as written: how many phrases of the statement stand for it, and its rows when known.
struct Written {
  int span = 1;
  std::optional<sqlite3_int64> rows;
};

// The phrases as written that vl_word_relevance is given; nothing when the text is not such a list.
std::optional<std::vector<Written>> parse_as_written(std::string_view as_written) {
  std::vector<Written> out;
  const char* at = as_written.data();
  const char* const end = as_written.data() + as_written.size();
  while (at != end) {
    if (*at == ' ') {
      ++at;
      continue;
    }
    Written w;
    auto read = std::from_chars(at, end, w.span);
    if (read.ec != std::errc() || w.span < 1) return std::nullopt;
    at = read.ptr;
    if (at != end && *at == ':') {
      sqlite3_int64 rows = 0;
      read = std::from_chars(at + 1, end, rows);
      if (read.ec != std::errc() || rows < 0) return std::nullopt;
      at = read.ptr;
      w.rows = rows;
    }
    if (at != end && *at != ' ') return std::nullopt;
    out.push_back(w);
  }
  return out;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// The shared figures of the statement, computed at its first row: with `as_written`, those of the match
// as written (see vl_word_relevance), else each phrase of the statement stands for itself.
int shared_of(const Fts5ExtensionApi* api, Fts5Context* fts,
              const std::optional<std::vector<Written>>& as_written, Shared*& out) {
  out = static_cast<Shared*>(api->xGetAuxdata(fts, 0));
  if (out != nullptr) return SQLITE_OK;
  auto* shared = new (std::nothrow) Shared;
  if (shared == nullptr) return SQLITE_NOMEM;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  shared->mean_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  std::vector<Written> written;
  std::vector<int> first;  // per phrase as written, its first phrase in the statement
  try {
    if (as_written) {
      written = *as_written;
    } else {
      written.assign(static_cast<std::size_t>(phrases), Written{});
    }
    int at = 0;
    for (std::size_t w = 0; w < written.size(); ++w) {
      first.push_back(at);
      for (int k = 0; k < written[w].span; ++k) shared->written.push_back(static_cast<int>(w));
      at += written[w].span;
    }
    shared->idf.assign(written.size(), 1.0);
    shared->frequency.assign(written.size(), 0.0);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  // Phrases as written that do not fit the statement's phrases score nothing.
  if (rc == SQLITE_OK && shared->written.size() != static_cast<std::size_t>(phrases)) rc = SQLITE_ERROR;
  // As bm25(): log((N - n + 0.5) / (n + 0.5)) for a phrase in n of N rows, at least 1e-6.
  for (std::size_t i = 0; rc == SQLITE_OK && written.size() > 1 && i < written.size(); ++i) {
    sqlite3_int64 hits = 0;
    if (written[i].rows) {
      hits = *written[i].rows;
    } else if (written[i].span == 1) {
      rc = api->xQueryPhrase(fts, first[i], &hits, count_row);
    } else {
      rc = SQLITE_ERROR;
    }
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    shared->idf[i] = idf;
  }
  if (rc != SQLITE_OK) {
    delete shared;
    return rc;
  }
  // On a failure FTS5 has deleted it already.
  rc = api->xSetAuxdata(fts, shared, [](void* p) { delete static_cast<Shared*>(p); });
  if (rc == SQLITE_OK) out = shared;
  return rc;
}

void score_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int values,
               sqlite3_value** weights, const std::optional<std::vector<Written>>& as_written) {
  Shared* shared = nullptr;
  int rc = shared_of(api, fts, as_written, shared);
  if (rc == SQLITE_OK) {
    std::fill(shared->frequency.begin(), shared->frequency.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc == SQLITE_OK)
        shared->frequency[static_cast<std::size_t>(shared->written[static_cast<std::size_t>(phrase)])] +=
            values > column ? sqlite3_value_double(weights[column]) : 1.0;
    }
  }
  double length = 0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    length = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  double score = 0.0;
  for (std::size_t i = 0; i < shared->idf.size(); ++i) {
    const double f = shared->frequency[i];
    score += shared->idf[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / shared->mean_tokens)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

void relevance(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int values,
               sqlite3_value** weights) {
  score_row(api, fts, context, values, weights, std::nullopt);
}

void word_relevance(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int values,
                    sqlite3_value** args) {
  std::optional<std::vector<Written>> as_written;
  // Read at the first row only: the shared figures keep what it says.
  if (values >= 1 && api->xGetAuxdata(fts, 0) != nullptr) {
    score_row(api, fts, context, values - 1, args + 1, as_written);
    return;
  }
  if (values >= 1 && sqlite3_value_type(args[0]) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    as_written = parse_as_written(std::string_view(text, bytes));
  }
  if (!as_written) {
    sqlite3_result_error(context, "vl_word_relevance: no phrases as written", -1);
    return;
  }
  score_row(api, fts, context, values - 1, args + 1, as_written);
}

}  // namespace

Status register_relevance(db::Connection& conn) {
  auto api = fts::fts5_interface(conn);
  if (!api) return std::unexpected(api.error());
  int rc = (*api)->xCreateFunction(*api, "vl_relevance", nullptr, relevance, nullptr);
  if (rc == SQLITE_OK) rc = (*api)->xCreateFunction(*api, "vl_word_relevance", nullptr, word_relevance, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return {};
}

}  // namespace velmorant::search::run
