// Server search and the directory's people search, run on the engine's runtime for a caller that
// blocks on them.
#include "velmorant/sync/engine/server_search.hpp"

#include <set>
#include <utility>

#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/content/contact_backfill.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/sync/engine/bodies.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace engine {
namespace {

// Recipients are matched against the stored text, which a message only has with its body; a file
// kind is matched against attachment names, which come with the body too.
bool needs_bodies(const SearchQuery& query) { return !query.to.empty() || query.file_kind.has_value(); }

Awaitable<EngineResult<std::vector<std::int64_t>>> read_ids(WorkerRef worker, std::function<Result<std::vector<std::int64_t>>()> read) {
  auto got = co_await store_read(*worker, std::move(read));
  if (!got) co_return std::unexpected(EngineError::store(std::move(got.error())));
  co_return std::move(*got);
}

}  // namespace

Awaitable<EngineResult<ServerFound>> server_search_account(WorkerRef worker, SearchQuery query) {
  ServerFound out;
  std::optional<std::string> page;
  std::vector<std::int64_t> matching;
  for (std::uint32_t pages = 1;; ++pages) {
    auto hits = co_await worker->provider->search_server(query, page, kServerPageSize, kServerSearchClass);
    if (!hits) co_return std::unexpected(EngineError::provider(std::move(hits.error())));
    if (!hits->messages.empty()) {
      std::vector<std::string> remote_ids;
      remote_ids.reserve(hits->messages.size());
      for (const auto& m : hits->messages) remote_ids.push_back(m.remote_id);
      FolderChanges changes;
      changes.messages = std::move(hits->messages);
      changes.account = worker->account_id;
      changes.insert_only = true;
      auto stored = co_await apply_changes_job(worker, std::move(changes), true);
      if (!stored) co_return std::unexpected(std::move(stored.error()));
      std::function<Result<std::vector<std::int64_t>>()> lookup = [store = worker->store, account = worker->account_id,
                                                                   remote_ids = std::move(remote_ids)] {
        return read::message_ids_for_remote_ids(*store->readers, account, remote_ids);
      };
      auto ids = co_await read_ids(worker, std::move(lookup));
      if (!ids) co_return std::unexpected(std::move(ids.error()));
      if (needs_bodies(query)) {
        std::function<Result<std::vector<std::int64_t>>()> bare = [store = worker->store, page_ids = *ids] {
          return read::ids_without_body(*store->readers, page_ids);
        };
        auto missing = co_await read_ids(worker, std::move(bare));
        if (missing && !missing->empty()) {
          std::function<Result<std::vector<std::pair<std::int64_t, std::string>>>()> pairs =
              [worker, ids = std::move(*missing)] { return remote_refs(*worker, ids); };
          auto refs = co_await store_read(*worker, std::move(pairs));
          // A failed fetch is the body fetcher's to report and retry; the search goes on.
          if (refs && !refs->empty()) (void)co_await fetch_bodies(worker, std::move(*refs), kServerSearchClass);
        }
      }
      out.ids.insert(out.ids.end(), ids->begin(), ids->end());
    }
    std::function<Result<std::vector<std::int64_t>>()> filter = [store = worker->store, account = worker->account_id,
                                                                 query, ids = out.ids] {
      return read::filter_ids_by_query(*store->readers, account, query, ids);
    };
    auto matched = co_await read_ids(worker, std::move(filter));
    if (!matched) co_return std::unexpected(std::move(matched.error()));
    matching = std::move(*matched);
    page = std::move(hits->next_page);
    if (matching.size() >= kServerMatchesWanted || !page || pages >= kServerPagesMax) break;
  }
  out.more_available = page.has_value();

  if (!worker->stop.load()) {
    std::vector<std::int64_t> order = matching;
    order.insert(order.end(), out.ids.begin(), out.ids.end());
    std::function<Result<std::vector<std::int64_t>>()> bare = [store = worker->store, order] {
      return read::ids_without_body(*store->readers, order);
    };
    auto missing = co_await read_ids(worker, std::move(bare));
    if (missing) {
      std::set<std::int64_t> seen;
      std::vector<std::int64_t> queue;
      for (std::int64_t id : *missing) {
        if (seen.insert(id).second) queue.push_back(id);
      }
      if (!worker->stop.load()) set_fetch_queue(*worker, std::move(queue));
    }
  }
  co_return out;
}

}  // namespace engine

namespace lib {

Result<ServerSearchLists> search_server(SyncEngine& engine, std::int64_t account_id, const SearchQuery& query) {
  if (engine.runtime->owns_current_thread()) {
    return std::unexpected(CoreError::store("the sync runtime cannot wait for itself"));
  }
  ServerSearchLists out;
  auto account = read::account_by_id(*engine.shared->store->readers, account_id);
  if (!account || !*account) return out;
  const std::string name = provider_name((*account)->provider);
  auto worker = worker_for(engine, account_id);
  if (!worker || !worker->provider->capabilities().server_search) {
    out.unavailable.push_back(name);
    return out;
  }
  std::function<Awaitable<engine::EngineResult<engine::ServerFound>>()> task = [worker, query] {
    return engine::server_search_account(worker, query);
  };
  auto ended = engine::block_on(*engine.runtime, std::move(task));
  if (!ended) {
    out.failed.push_back({name, "the search stopped"});
  } else if (!*ended) {
    out.failed.push_back({name, engine::search_failure_reason(ended->error())});
  } else {
    out.searched.push_back(name);
    if ((*ended)->more_available) out.incomplete.push_back(name);
    out.found = std::move((*ended)->ids);
  }
  return out;
}

std::vector<PersonMatch> search_people_remote(SyncEngine& engine, std::int64_t account_id, const std::string& query) {
  if (engine.runtime->owns_current_thread()) return {};
  auto worker = worker_for(engine, account_id);
  if (!worker || !worker->provider->capabilities().people_search) return {};
  std::function<Awaitable<std::vector<PersonMatch>>()> task = [worker, query]() -> Awaitable<std::vector<PersonMatch>> {
    auto found = co_await worker->provider->search_people(query, engine::kDirectoryPeople, engine::kServerSearchClass);
    if (!found) co_return std::vector<PersonMatch>{};
    std::vector<PersonMatch> shown;
    std::vector<DirectoryPerson> people;
    for (auto& person : *found) {
      if (person.hidden) continue;
      people.push_back({person.email, person.name});
      shown.push_back(std::move(person));
    }
    if (!people.empty()) {
      auto save = [account = worker->account_id, people = std::move(people)](WriteTx& tx) {
        return contacts::record_directory_people(tx, account, people);
      };
      // A failed save leaves the suggestions without these people; the answer stands.
      (void)co_await engine::store_job(*worker, true, std::move(save));
    }
    co_return shown;
  };
  return engine::block_on(*engine.runtime, std::move(task)).value_or(std::vector<PersonMatch>{});
}

}  // namespace lib
}  // namespace velmorant
