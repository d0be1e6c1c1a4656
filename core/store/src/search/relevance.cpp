// vl_relevance(message_fts, weights...): the text search's relevance of a match, the Okapi BM25
// score of FTS5's own bm25() (k1 = 1.2, b = 0.75, the same column weights, the same order of
// operations), save for one thing: a match expression of a single phrase leaves out the phrase's
// inverse document frequency. That factor is the same for every row of such a search, so the
// order of the rows by score is bm25's (where bm25's rounding makes two rows' scores equal, this
// one may still tell them apart), and finding it is a second read of every row of the phrase
// (FTS5 counts the rows holding it before the first score): for a word in most of the mail, more
// than the rest of the search, which reads only the newest few hundred of its matches.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/search/run.hpp"

namespace velmorant::search::run {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What every row of one statement's match shares: the mean row length and the phrases' weights.
struct Shared {
  double mean_tokens = 0;
  std::vector<double> idf;
  std::vector<double> frequency;  // per phrase, the current row's
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// The shared figures of the statement, computed at its first row.
int shared_of(const Fts5ExtensionApi* api, Fts5Context* fts, Shared*& out) {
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
  try {
    shared->idf.assign(static_cast<std::size_t>(phrases), 1.0);
    shared->frequency.assign(static_cast<std::size_t>(phrases), 0.0);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  // As bm25(): log((N - n + 0.5) / (n + 0.5)) for a phrase in n of N rows, at least 1e-6.
  for (int i = 0; rc == SQLITE_OK && phrases > 1 && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    shared->idf[static_cast<std::size_t>(i)] = idf;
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

void relevance(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int values,
               sqlite3_value** weights) {
  Shared* shared = nullptr;
  int rc = shared_of(api, fts, shared);
  if (rc == SQLITE_OK) {
    std::fill(shared->frequency.begin(), shared->frequency.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc == SQLITE_OK)
        shared->frequency[static_cast<std::size_t>(phrase)] +=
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

}  // namespace

Status register_relevance(db::Connection& conn) {
  auto api = fts::fts5_interface(conn);
  if (!api) return std::unexpected(api.error());
  const int rc = (*api)->xCreateFunction(*api, "vl_relevance", nullptr, relevance, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return {};
}

}  // namespace velmorant::search::run
