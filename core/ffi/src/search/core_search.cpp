// The core object's searches: opening a search session over an account's search view, asking the
// provider's server for a session's query, and the provider's people directory.
#include <utility>

#include "velmorant/ffi/core.hpp"
#include "velmorant/ffi/search/search_session.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/views/view_source.hpp"
#include "velmorant/sync/engine/server_search.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {

// Opens the view, wraps it in a session and runs the first search before returning, so the caller
// gets a session that already has results or gets an error.
Result<std::shared_ptr<SearchSession>> Core::search(std::int64_t account, const std::string& text,
                                                    const std::vector<std::uint32_t>& disabled_chips,
                                                    std::int32_t utc_offset_minutes) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto found = read::account_by_id(*(*opened)->readers, account);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(CoreError::not_found());
  // The view starts with no threads. Its rows arrive when refine() below installs the first
  // results.
  auto view = views::open_search_view(**opened, account, {}, 0);
  auto shown = std::make_shared<MailView>(std::move(view.spec), std::move(view.source));
  auto session = std::make_shared<SearchSession>(*opened, ports().clock, std::move(shown), std::move(view.view), account);
  // If the first search fails, the session is dropped with everything it holds. Its reading isn't
  // returned, only the session.
  auto first = session->refine(text, disabled_chips, utc_offset_minutes);
  if (!first) return std::unexpected(std::move(first.error()));
  return session;
}

Result<ServerSearchOutcome> Core::search_server(SearchSession& session) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The query and its generation are taken together before the server is asked, because the user
  // may go on typing during the call. If the session moves from generation 4 to 5 meanwhile, the
  // results are still those of 4 and current_reading marks them superseded.
  const auto start = session.snapshot();
  auto lists = lib::search_server(**engine, session.account(), start.query);
  if (!lists) return std::unexpected(std::move(lists.error()));
  // Counts the ids that the server lists gave, not the rows that the view ends up with.
  const auto found = static_cast<std::uint32_t>(lists->found.size());
  // The ids are copied, not moved, since the search below needs them as well. Keeping them lets a
  // later refine show them again without asking the server.
  const auto chips = session.keep_related(start.generation, start.query, lists->found);
  auto run = read::search_messages(*session.store().readers, session.account(), start.query, std::nullopt,
                                   kRelatedSimilarity, kWantRelated, lists->found);
  if (!run) return std::unexpected(std::move(run.error()));
  auto reading = session.current_reading(start.generation, start.query, chips, *run);
  if (!reading) return std::unexpected(std::move(reading.error()));
  return ServerSearchOutcome{std::move(*reading),         found,
                             std::move(lists->searched), std::move(lists->unavailable),
                             std::move(lists->failed),   std::move(lists->incomplete)};
}

std::vector<ContactMatch> Core::directory_search(std::int64_t account, const std::string& query) {
  auto engine = sync_engine();
  // A missing engine gives an empty list: this call has no way to report an error, so no matches
  // and no connection look alike.
  if (!engine) return {};
  std::vector<ContactMatch> out;
  for (auto& person : lib::search_people_remote(**engine, account, query)) {
    out.push_back({std::move(person.name), std::move(person.email), true});
  }
  return out;
}

}  // namespace velmorant
