// The demo provider's operations. Each is a coroutine over a shared reference to the mailbox: it
// waits the demo delay (none by default), logs itself and takes a scripted failure, then works on
// the mailbox under its lock. Writes check their permit before anything else.
#include "velmorant/sync/fake_provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

#include "velmorant/core/scopes.hpp"
#include "velmorant/sanitize/compose_render.hpp"
#include "velmorant/store/demo/demo_content.hpp"

namespace velmorant::fake {
namespace {

namespace asio = boost::asio;
using MailboxRef = std::shared_ptr<Mailbox>;

// A fast listing opens with a short page. After that a folder goes on in pages of kPage and the
// account in pages of kLaterFastAccountPage; full listings use kPage throughout.
constexpr std::uint64_t kFirstFastPage = 50;
constexpr std::uint64_t kPage = 512;
constexpr std::uint64_t kLaterFastAccountPage = 100;

// Waits the delay, then logs the operation and gives its scripted failure, if any.
Awaitable<std::optional<ProviderError>> begin(const MailboxRef& mailbox, std::string_view operation) {
  // With no delay the timer is skipped, so the operation goes straight on without suspending here.
  if (const auto delay = mailbox->delay(); delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ignored;
    // redirect_error puts a failed or cancelled wait into the ignored code instead of throwing, so
    // the operation still gets logged and its scripted failure is still taken.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return mailbox->begin_operation(operation);
}

// These words go into the cursors, and parse_cursor compares the third part with "fast"; a changed
// spelling would turn fast cursors into full ones.
std::string_view mode_word(bool fast) { return fast ? "fast" : "full"; }

// Start of the fast window, held at the lowest 64-bit value when the subtraction would go below
// it, since signed overflow is undefined behaviour.
std::int64_t window_start(std::int64_t now) {
  return now < std::numeric_limits<std::int64_t>::min() + kFastWindowMs ? std::numeric_limits<std::int64_t>::min()
                                                                       : now - kFastWindowMs;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// One listing page of a scope: the messages from `offset`, and the offset after the page when
// more follow.
struct ListingPage {
  // The pointers come from the mailbox state, so the callers copy what they need from them before
  // letting go of the lock.
  std::vector<const DemoMessage*> messages;
  std::optional<std::uint64_t> next_offset;
};

// Cuts one page out of a scope's index. In fast mode the count of messages since the start serves
// as the end of the range, which relies on the index placing those messages first. A scope without
// an index gives an empty last page.
ListingPage listing_page(const MailboxState& state, std::string_view scope, bool fast, std::int64_t start,
                         std::uint64_t offset, std::uint64_t page_size) {
  ListingPage page;
  const ListingIndex* index = state.listing(scope);
  const std::uint64_t total = index == nullptr ? 0 : (fast ? index->count_since(start) : index->size());
  // Comparing with total - offset avoids adding first, because an offset read from a cursor can be
  // so large that the sum would wrap. With 600 messages and pages of 512, offset 0 ends at 512 and
  // more follow; offset 512 has 88 left and ends at 600. An offset past the total gives an empty
  // last page.
  const std::uint64_t end = offset >= total || page_size >= total - offset ? total : offset + page_size;
  if (index != nullptr && offset < end) page.messages = index->range(offset, end);
  if (end < total) page.next_offset = end;
  return page;
}

// The window includes its start: a message dated exactly at start is in. A full view ignores the
// date.
bool in_window(const DemoMessage& m, bool fast, std::int64_t start) { return !fast || m.header.date >= start; }

// `delta` of one folder under the lock: a listing page or the changes after a feed cursor.
ProviderResult<ContainerPage> folder_page(const MailboxState& state, std::int64_t now, const std::string& folder,
                                          bool full, const std::optional<std::string>& cursor) {
  ContainerPage page;
  page.container = folder;
  // Without a cursor the listing starts at offset 0 and notes the current sequence and window
  // start. Both travel unchanged through the page cursors into the closing delta cursor, so
  // changes made while the caller is still paging are reported by the first feed call.
  PageCursorParts listing{!full, state.sequence(), 0, window_start(now)};
  if (cursor) {
    auto parsed = parse_cursor(*cursor);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (const auto* feed = std::get_if<DeltaCursorParts>(&*parsed)) {
      // A changed id may have been erased since, or may now be in another folder; both are passed
      // over here, and the removed entries below deal with leaving the folder.
      for (const auto& id : state.changed_after(feed->sequence)) {
        const DemoMessage* m = state.find(id);
        if (m != nullptr && contains(m->header.containers, folder) && in_window(*m, feed->fast, feed->window_start)) {
          page.messages.push_back(m->header);
        }
      }
      // Sorting by id makes the page's order independent of the order in which the changes were
      // recorded.
      std::sort(page.messages.begin(), page.messages.end(),
                [](const RemoteMessage& a, const RemoteMessage& b) { return a.remote_id < b.remote_id; });
      // An id that left this folder is handed over to be located, because here it is not known
      // whether the message moved or is gone. Ids already listed are skipped, and so is a message
      // that has since come back to the folder.
      for (const auto& entry : state.removed_after(feed->sequence)) {
        if (entry.container != folder || contains(page.to_locate, entry.remote_id)) continue;
        const DemoMessage* m = state.find(entry.remote_id);
        if (m == nullptr || !contains(m->header.containers, folder)) page.to_locate.push_back(entry.remote_id);
      }
      // The sequence is read under the same lock as the changes, so no change can fall between
      // this page and the next cursor. The window start is carried over from the old cursor rather
      // than moved up to now.
      page.next = PageCursor::done(
          fmt::format("fake:delta:{}:{}:{}:{}", mode_word(feed->fast), state.sequence(), feed->window_start, folder));
      return page;
    }
    // A parsed cursor that is not a delta is a page cursor, and its mode, snapshot and window
    // replace the defaults made from the arguments.
    listing = std::get<PageCursorParts>(*parsed);
  }
  // A fast listing of 600 messages goes out as 0 to 50, 50 to 562 and 562 to 600.
  const std::uint64_t size = listing.offset == 0 && listing.fast ? kFirstFastPage : kPage;
  const auto found = listing_page(state, folder, listing.fast, listing.window_start, listing.offset, size);
  for (const DemoMessage* m : found.messages) page.messages.push_back(m->header);
  if (found.next_offset) {
    page.next = PageCursor::more(fmt::format("fake:page:{}:{}:{}:{}:{}", mode_word(listing.fast), listing.snapshot,
                                             *found.next_offset, listing.window_start, folder));
  } else {
    // The feed starts at the listing's snapshot, not at the present sequence; using the present
    // one would lose changes made between the first page and this one.
    page.next = PageCursor::done(
        fmt::format("fake:delta:{}:{}:{}:{}", mode_word(listing.fast), listing.snapshot, listing.window_start, folder));
  }
  return page;
}

// Wraps a refusal in a task so that methods which are not coroutines can return it like other
// failures. It never reaches the mailbox, so there is no delay, no log entry and no scripted
// failure used up.
template <class T>
ProviderTask<T> refused(ProviderError error) {
  co_return std::unexpected(std::move(error));
}

// ---- operations ----

ProviderTask<FolderPage> op_folders(MailboxRef mailbox, std::optional<std::string> cursor) {
  // The operations take their arguments by value because the task may suspend here, after the
  // caller's own variables are gone. The mailbox lock is taken only after this wait, so it is not
  // held while suspended.
  if (auto failure = co_await begin(mailbox, "folders")) co_return std::unexpected(std::move(*failure));
  std::uint64_t seen = 0;
  constexpr std::string_view kPrefix = "fake:folders:";
  // A missing, foreign or unreadable cursor counts as version 0 instead of failing, unlike the
  // message cursors, which give an error.
  if (cursor && cursor->starts_with(kPrefix)) {
    seen = read_unsigned(std::string_view(*cursor).substr(kPrefix.size())).value_or(0);
  }
  auto locked = mailbox->lock();
  FolderPage page;
  // The folder list is sent whole or not at all. At version 3, a cursor of 2 gets all folders and
  // a cursor of 3 gets an empty list with the same cursor back.
  if (seen < locked.state.folder_version) page.folders = locked.state.folders;
  page.next = PageCursor::done(fmt::format("fake:folders:{}", locked.state.folder_version));
  co_return page;
}

ProviderTask<ContainerPage> op_delta(MailboxRef mailbox, std::string folder, bool full,
                                     std::optional<std::string> cursor) {
  if (auto failure = co_await begin(mailbox, "delta")) co_return std::unexpected(std::move(*failure));
  const std::int64_t now = mailbox->now_ms();
  auto locked = mailbox->lock();
  co_return folder_page(locked.state, now, folder, full, cursor);
}

// Answers many folder cursors in one operation, with one log entry and one lock, so all the pages
// describe the same state. Results keep the order of the pairs, and a bad cursor fails its own
// entry while the others still get their pages.
ProviderTask<std::vector<ProviderResult<ContainerPage>>> op_poll(MailboxRef mailbox, std::vector<FolderCursor> pairs) {
  if (auto failure = co_await begin(mailbox, "poll")) co_return std::unexpected(std::move(*failure));
  const std::int64_t now = mailbox->now_ms();
  auto locked = mailbox->lock();
  std::vector<ProviderResult<ContainerPage>> out;
  out.reserve(pairs.size());
  for (const auto& pair : pairs) {
    const bool full = pair.cursor.find(":fast:") == std::string::npos;
    out.push_back(folder_page(locked.state, now, pair.folder, full, pair.cursor));
  }
  co_return out;
}

// Gives one update per id, in the order asked. An id that isn't in the mailbox still gets its
// entry, with the containers left at their default.
ProviderTask<std::vector<MessageUpdate>> op_locate(MailboxRef mailbox, std::vector<std::string> ids) {
  if (auto failure = co_await begin(mailbox, "locate")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  std::vector<MessageUpdate> out;
  out.reserve(ids.size());
  for (auto& id : ids) {
    MessageUpdate update;
    if (const DemoMessage* m = locked.state.find(id)) update.containers = m->header.containers;
    // The id is moved out last because the lookup above still needs it.
    update.remote_id = std::move(id);
    out.push_back(std::move(update));
  }
  co_return out;
}

// The account-wide counterpart of folder_page. While listing, it gives ids to fetch rather than
// headers; once on the feed, it sorts changes into full messages, small updates and removals.
ProviderTask<AccountPage> op_account(MailboxRef mailbox, bool full, std::optional<std::string> cursor) {
  if (auto failure = co_await begin(mailbox, "account")) co_return std::unexpected(std::move(*failure));
  const std::int64_t now = mailbox->now_ms();
  auto locked = mailbox->lock();
  const MailboxState& state = locked.state;
  constexpr std::string_view kScope = MailboxState::kAccountScope;
  AccountPage page;
  PageCursorParts listing{!full, state.sequence(), 0, window_start(now)};
  if (cursor) {
    auto parsed = parse_cursor(*cursor);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    if (const auto* feed = std::get_if<DeltaCursorParts>(&*parsed)) {
      // Folders are matched by role, so several drafts folders, or one with an unusual id, are all
      // recognised.
      std::vector<std::string> drafts_folders;
      for (const auto& f : state.folders) {
        if (f.role == ContainerRole::drafts) drafts_folders.push_back(f.remote_id);
      }
      std::vector<std::string> changed = state.changed_after(feed->sequence);
      std::sort(changed.begin(), changed.end());
      for (const auto& id : changed) {
        const DemoMessage* m = state.find(id);
        if (m == nullptr || !in_window(*m, feed->fast, feed->window_start)) continue;
        const bool in_drafts = std::any_of(m->header.containers.begin(), m->header.containers.end(),
                                           [&](const std::string& c) { return contains(drafts_folders, c); });
        // A message created after the cursor is new to the caller and goes out with its whole
        // header. So does one in a drafts folder, since saving a draft changes subject, recipients
        // and text, which an update doesn't carry. With a cursor at 10, a message created at 12 is
        // sent whole; one created at 8 and merely marked read at 12 becomes an update.
        if (in_drafts || m->created_sequence > feed->sequence) {
          page.messages.push_back(m->header);
        } else {
          page.updates.push_back({id, m->header.containers, m->header.labels, m->header.read,
                                  m->header.flag_state == kFlagFlagged, std::nullopt});
        }
      }
      // Leaving a folder is recorded as a removal even when the message moved elsewhere. For the
      // account it counts as removed only when it can't be found at all; a move reaches the caller
      // through the changes above.
      for (const auto& entry : state.removed_after(feed->sequence)) {
        if (state.find(entry.remote_id) == nullptr && !contains(page.removed, entry.remote_id)) {
          page.removed.push_back(entry.remote_id);
        }
      }
      page.next = PageCursor::done(
          fmt::format("fake:delta:{}:{}:{}:{}", mode_word(feed->fast), state.sequence(), feed->window_start, kScope));
      co_return page;
    }
    listing = std::get<PageCursorParts>(*parsed);
  }
  // A fast listing of 230 messages goes out as 0 to 50, 50 to 150 and 150 to 230.
  const std::uint64_t size = !listing.fast ? kPage : (listing.offset == 0 ? kFirstFastPage : kLaterFastAccountPage);
  auto found = listing_page(state, kScope, listing.fast, listing.window_start, listing.offset, size);
  for (const DemoMessage* m : found.messages) page.to_fetch.push_back(m->header.remote_id);
  const std::string feed_cursor =
      fmt::format("fake:delta:{}:{}:{}:{}", mode_word(listing.fast), listing.snapshot, listing.window_start, kScope);
  // The feed cursor comes with every listing page, so a caller can follow changes from the
  // snapshot on before the listing is finished. On the last page it is also the next cursor.
  page.live_cursor = feed_cursor;
  page.next = found.next_offset
                  ? PageCursor::more(fmt::format("fake:page:{}:{}:{}:{}:{}", mode_word(listing.fast), listing.snapshot,
                                                 *found.next_offset, listing.window_start, kScope))
                  : PageCursor::done(feed_cursor);
  co_return page;
}

ProviderTask<std::vector<RemoteMessage>> op_messages(MailboxRef mailbox, std::vector<std::string> ids) {
  if (auto failure = co_await begin(mailbox, "messages")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  co_return messages_by_id(locked.state, ids);
}

ProviderTask<std::optional<std::uint64_t>> op_size(MailboxRef mailbox, std::vector<std::string> folders) {
  if (auto failure = co_await begin(mailbox, "size")) co_return std::unexpected(std::move(*failure));
  // A prepared answer replaces the count, but only after begin has logged the call and had its
  // chance to fail.
  if (auto answer = mailbox->take_size_override()) co_return *answer;
  auto locked = mailbox->lock();
  const MailboxState& state = locked.state;
  // No folders named means the whole mailbox, not a count of zero.
  if (folders.empty()) co_return std::optional<std::uint64_t>(state.messages().size());
  // Repeated names are dropped because the sum below would count such a folder twice; the sorted
  // order is also what binary_search needs.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::uint64_t count = 0;
  if (!state.multi_folder) {
    // A message lives in one folder: the folders' counts add up.
    for (const auto& f : folders) {
      // The account scope has an index of its own under listing(), so a folder name equal to it is
      // left out; it would add the whole mailbox to the sum. Unknown folders add nothing.
      if (const ListingIndex* index = state.listing(f); index != nullptr && f != MailboxState::kAccountScope) {
        count += index->size();
      }
    }
  } else {
    // Here one message can be in several folders, so messages are counted rather than folder
    // sizes: one held in two of the named folders counts once, where a sum would give two.
    for (const auto& [id, m] : state.messages()) {
      const bool held = std::any_of(m.header.containers.begin(), m.header.containers.end(),
                                    [&](const std::string& c) { return std::binary_search(folders.begin(), folders.end(), c); });
      if (held) ++count;
    }
  }
  co_return std::optional<std::uint64_t>(count);
}

ProviderTask<std::vector<MessageBody>> op_bodies(MailboxRef mailbox, std::vector<std::string> ids) {
  if (auto failure = co_await begin(mailbox, "bodies")) co_return std::unexpected(std::move(*failure));
  // Refused ids are dropped before the lookup, so their bodies are simply missing from the answer
  // and the call as a whole still succeeds.
  std::erase_if(ids, [&](const std::string& id) { return mailbox->body_refused(id); });
  auto locked = mailbox->lock();
  co_return message_bodies(locked.state, ids);
}

ProviderTask<std::vector<HeadersOf>> op_headers(MailboxRef mailbox, std::vector<std::string> ids) {
  if (auto failure = co_await begin(mailbox, "headers")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  co_return message_headers(locked.state, ids);
}

ProviderTask<std::vector<std::uint8_t>> op_attachment(MailboxRef mailbox, std::string message_id,
                                                      std::string attachment_id) {
  if (auto failure = co_await begin(mailbox, "attachment")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  if (const DemoMessage* m = locked.state.find(message_id)) {
    for (const auto& a : m->attachments) {
      // The bytes are copied into the result while the lock is held. An unknown message and an
      // unknown attachment both end in the same not-found error below.
      if (a.part.remote_id == attachment_id) co_return a.bytes;
    }
  }
  co_return std::unexpected(ProviderError::not_found());
}

ProviderTask<std::uint64_t> op_attachment_to(MailboxRef mailbox, std::string message_id, std::string attachment_id,
                                             std::shared_ptr<ByteSink> sink) {
  // Going through op_attachment means this call also waits the delay, is logged as "attachment"
  // and can take that operation's scripted failure before the sink is touched.
  auto bytes = co_await op_attachment(mailbox, std::move(message_id), std::move(attachment_id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const std::span<const std::uint8_t> all(*bytes);
  // The bytes go out in two writes so that a failure can be placed between them. Five bytes are
  // split into two and three; an empty attachment makes two empty writes.
  const std::size_t half = all.size() / 2;
  const auto not_kept = [] { return ProviderError::transient("the attachment's bytes could not be kept"); };
  // The sink is restarted before the first write on each call, so a repeated download begins again
  // from the first byte.
  if (!sink->restart() || !sink->write(all.first(half))) co_return std::unexpected(not_kept());
  // A scripted cut is looked up only after the first half is written, so the caller sees a failed
  // download whose sink already holds part of the bytes.
  if (auto cut = mailbox->take_scripted("attachment body")) co_return std::unexpected(std::move(*cut));
  if (!sink->write(all.subspan(half))) co_return std::unexpected(not_kept());
  co_return static_cast<std::uint64_t>(all.size());
}

// Applies the changes in order and gives one outcome for each, in the same position. A missing
// message or a rejected move doesn't stop the ones after it, and changes already applied stay
// applied.
ProviderTask<std::vector<ApplyOutcome>> op_apply(MailboxRef mailbox, std::vector<MessageChange> changes) {
  if (auto failure = co_await begin(mailbox, "apply")) co_return std::unexpected(std::move(*failure));
  std::vector<ApplyOutcome> out;
  out.reserve(changes.size());
  for (auto& change : changes) {
    // One change at a time: another task may act between two changes.
    auto locked = mailbox->lock();
    MailboxState& state = locked.state;
    const DemoMessage* stored = state.find(change.remote_id);
    if (stored == nullptr) {
      out.push_back(ApplyOutcome::gone());
      continue;
    }
    // Edits are made on a copy, so a rejected move leaves the stored message as it was; store()
    // then puts the finished copy in its place.
    DemoMessage next = *stored;
    RemoteMessage& h = next.header;
    if (auto* move = std::get_if<MoveTo>(&change.change)) {
      if (state.multi_folder) {
        // Removing comes before adding, so a folder named in both lists ends up on the message.
        // From a and b, removing a and adding b and c gives b and c, with b not doubled.
        std::erase_if(h.containers, [&](const std::string& c) { return contains(move->remove, c); });
        for (auto& f : move->add) {
          if (!contains(h.containers, f)) h.containers.push_back(std::move(f));
        }
      } else if (move->add.size() != 1) {
        out.push_back(ApplyOutcome::rejected("a move needs exactly one destination"));
        continue;
      } else {
        // With one folder per message, the destination replaces the old folder and the move's
        // remove list plays no part.
        h.containers = std::move(move->add);
      }
    } else if (const auto* read = std::get_if<SetRead>(&change.change)) {
      h.read = read->read;
    } else if (const auto* flag = std::get_if<SetFlag>(&change.change)) {
      h.flag_state = flag->flagged ? kFlagFlagged : kFlagNone;
    } else {
      // SetLabels is the one kind left at this point. Its list replaces the message's labels as a
      // whole; it is not merged with them.
      h.labels = std::move(std::get<SetLabels>(change.change).labels);
    }
    state.store(std::move(next));
    out.push_back(ApplyOutcome::applied());
  }
  co_return out;
}

ProviderTask<LabelChangeOutcome> op_change_label(MailboxRef mailbox, LabelChange change) {
  if (auto failure = co_await begin(mailbox, "change_label")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  MailboxState& state = locked.state;
  auto& categories = state.categories;
  // Looks categories up by id, not by name. The iterator it returns must be used before the list
  // grows or shrinks.
  const auto find = [&](std::string_view id) {
    return std::find_if(categories.begin(), categories.end(), [&](const RemoteLabel& l) { return l.remote_id == id; });
  };
  if (auto* create = std::get_if<CreateLabel>(&change)) {
    // A new category uses its name as its id, so this id lookup is what keeps ids unique.
    if (find(create->name) != categories.end()) co_return LabelChangeOutcome::rejected("name taken");
    categories.push_back({create->name, create->name, false, false, create->colour});
    co_return LabelChangeOutcome::created(create->name);
  }
  if (const auto* rename = std::get_if<RenameLabel>(&change)) {
    const auto it = find(rename->remote_id);
    if (it == categories.end()) co_return LabelChangeOutcome::gone();
    // Existence is checked first, so an unknown category is reported as gone even where renaming
    // isn't possible.
    if (!state.multi_folder) co_return LabelChangeOutcome::rejected("a category can't be renamed");
    // The new name leaves the id alone, so later changes still find the category under its old id.
    it->name = rename->new_name;
    co_return LabelChangeOutcome::done();
  }
  if (const auto* recolour = std::get_if<RecolourLabel>(&change)) {
    const auto it = find(recolour->remote_id);
    if (it == categories.end()) co_return LabelChangeOutcome::gone();
    it->colour = recolour->colour;
    co_return LabelChangeOutcome::done();
  }
  const auto it = find(std::get<DeleteLabel>(change).remote_id);
  if (it == categories.end()) co_return LabelChangeOutcome::gone();
  categories.erase(it);  // messages keep their labels
  co_return LabelChangeOutcome::done();
}

ProviderTask<FolderCreateOutcome> op_create_folder(MailboxRef mailbox, std::string name) {
  if (auto failure = co_await begin(mailbox, "create_folder")) co_return std::unexpected(std::move(*failure));
  // A name made only of blanks, or an empty one, is turned down before the lock is taken. Other
  // names are kept as given, with their outer spaces.
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    co_return FolderCreateOutcome::rejected("a folder needs a name");
  }
  auto locked = mailbox->lock();
  MailboxState& state = locked.state;
  for (const auto& f : state.folders) {
    // Asking for a top-level folder that already exists returns its id instead of making a second
    // one: "work" finds "Work". Folders inside other folders are not compared.
    if (!f.parent_remote_id && provider::equal_ignoring_ascii_case(f.name, name)) co_return FolderCreateOutcome::created(f.remote_id);
  }
  // The counter is shared with draft saves and sends, so folder numbers can have gaps but don't
  // repeat.
  state.id_counter += 1;
  std::string id = fmt::format("folder_{}", state.id_counter);
  state.folders.push_back({id, std::move(name), std::nullopt, std::nullopt});
  // op_folders compares this version with the caller's cursor; without the step, callers that are
  // up to date would never be sent the new folder.
  state.folder_version += 1;
  co_return FolderCreateOutcome::created(std::move(id));
}

// Takes the first folder with the drafts role; a mailbox without one falls back to the fixed id
// "drafts".
std::string drafts_folder(const MailboxState& state) {
  for (const auto& f : state.folders) {
    if (f.role == ContainerRole::drafts) return f.remote_id;
  }
  return "drafts";
}

ProviderTask<SavedDraft> op_save_draft(MailboxRef mailbox, DraftSave save) {
  if (auto failure = co_await begin(mailbox, "save_draft")) co_return std::unexpected(std::move(*failure));
  const std::int64_t now = mailbox->now_ms();
  // The text is rendered before the lock is taken, so other tasks don't wait for it.
  const std::string text = demo::snippet(compose::render_plain_text(save.draft.document));
  auto locked = mailbox->lock();
  MailboxState& state = locked.state;
  state.id_counter += 1;
  DraftHandle handle;
  // A save with a handle keeps its draft id, and falls back on that id when no message id came
  // with it. A new draft gets one id for both: with the counter going from 7 to 8, it is
  // "fake-draft-8". Either way the message id is set from here on.
  if (save.handle) {
    handle.draft_id = save.handle->draft_id;
    handle.message_id = save.handle->message_id.value_or(save.handle->draft_id);
  } else {
    handle.draft_id = fmt::format("fake-draft-{}", state.id_counter);
    handle.message_id = handle.draft_id;
  }
  // The message standing for the draft follows every save: subject, recipients, text, time.
  RemoteMessage m;
  // Starting from the stored header keeps what a save doesn't set, such as labels and flag, across
  // repeated saves.
  if (const DemoMessage* stored = state.find(*handle.message_id)) m = stored->header;
  m.remote_id = *handle.message_id;
  m.containers = {drafts_folder(state)};
  m.read = true;
  m.draft = true;
  m.date = now;
  m.subject = save.draft.subject;
  m.recipients = save.draft.to;
  m.snippet = text;
  DemoMessage message = full_message(std::move(m));
  message.headers.cc = save.draft.cc;
  state.store(std::move(message));
  // The draft is moved in last, because subject, recipients and cc were still read from it above.
  // The handle is copied here since the answer needs it too.
  state.drafts[handle.draft_id] = DemoDraft{handle, std::move(save.draft)};
  co_return SavedDraft{std::move(handle), std::nullopt, std::nullopt, std::nullopt};
}

ProviderTask<std::monostate> op_delete_draft(MailboxRef mailbox, std::string draft_id) {
  if (auto failure = co_await begin(mailbox, "delete_draft")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  MailboxState& state = locked.state;
  // Deleting a draft that isn't there succeeds without doing anything, so the call can be
  // repeated.
  if (const auto it = state.drafts.find(draft_id); it != state.drafts.end()) {
    // The message goes first because its id is read through the iterator, which the next line
    // makes invalid.
    state.erase_silently(it->second.handle.message_id.value_or(draft_id));
    state.drafts.erase(it);
  }
  co_return std::monostate{};
}

ProviderTask<std::optional<std::string>> op_send_draft(MailboxRef mailbox, DraftHandle handle) {
  if (auto failure = co_await begin(mailbox, "send_draft")) co_return std::unexpected(std::move(*failure));
  const std::string message_id = handle.message_id.value_or(handle.draft_id);
  {
    auto locked = mailbox->lock();
    // The send is logged by draft id before the message is looked up, so it appears in the log
    // even when no stored message matches.
    locked.state.sent_log.push_back(handle.draft_id);
    locked.state.id_counter += 1;
    // A sent draft is no longer one of the mailbox's drafts: its message is the sent copy.
    locked.state.drafts.erase(handle.draft_id);
  }
  const std::int64_t now = mailbox->now_ms();
  {
    auto locked = mailbox->lock();
    MailboxState& state = locked.state;
    // The message is looked up afresh because the lock was released in between and another task
    // may have erased it. The id is returned in either case.
    if (const DemoMessage* stored = state.find(message_id)) {
      DemoMessage sent = *stored;
      // Clearing this flag is what makes op_send_state answer "sent" afterwards. The sent copy
      // keeps the draft's message id, so the same handle still finds it.
      sent.header.draft = false;
      sent.header.containers = {"sentitems"};
      sent.header.date = now;
      state.store(std::move(sent));
    }
  }
  co_return std::optional<std::string>(message_id);
}

ProviderTask<SendState> op_send_state(MailboxRef mailbox, DraftHandle handle) {
  if (auto failure = co_await begin(mailbox, "send_state")) co_return std::unexpected(std::move(*failure));
  if (auto answer = mailbox->take_send_state_override()) co_return std::move(*answer);
  const std::string message_id = handle.message_id.value_or(handle.draft_id);
  auto locked = mailbox->lock();
  const DemoMessage* m = locked.state.find(message_id);
  // A message that can't be found gives "unknown" rather than "not sent", since its absence proves
  // neither.
  if (m == nullptr) co_return SendState::unknown();
  if (m->header.draft) co_return SendState::not_sent();
  co_return SendState::sent(message_id);
}

ProviderTask<std::vector<PersonMatch>> op_search_people(MailboxRef mailbox, std::string query, std::uint32_t max) {
  if (auto failure = co_await begin(mailbox, "search_people")) co_return std::unexpected(std::move(*failure));
  auto locked = mailbox->lock();
  co_return people_matches(locked.state.people, query, max);
}

ProviderTask<ServerHits> op_search_server(MailboxRef mailbox, SearchQuery query, std::optional<std::string> token,
                                          std::uint32_t max) {
  if (auto failure = co_await begin(mailbox, "search_server")) co_return std::unexpected(std::move(*failure));
  // The page token is the offset in decimal, as written to next_page below. A missing or
  // unreadable token starts from the first hit.
  const std::uint64_t offset = token ? read_unsigned(*token).value_or(0) : 0;
  auto locked = mailbox->lock();
  const MailboxState& state = locked.state;
  ServerHits hits;
  if (!state.full_detail) {
    // These filters are named as not applied, and the same list is given to the search, so that
    // the caller knows which conditions it can't count on in the hits.
    hits.unapplied = {search_filter::kFileKind, search_filter::kFolder, search_filter::kReadState,
                      search_filter::kFlagged};
  }
  auto matches = search_matches(state, query, hits.unapplied);
  // Newest first. Hits with the same date keep the order of the search, so equal dates don't
  // change places between pages of an unchanged mailbox.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const DemoMessage* a, const DemoMessage* b) { return a->header.date > b->header.date; });
  const std::uint64_t total = matches.size();
  // The subtraction avoids wrapping on a huge offset, as in listing_page. With 45 hits and a
  // maximum of 20, the pages end at 20, 40 and 45, and the last one has no next token.
  const std::uint64_t end = offset >= total || max >= total - offset ? total : offset + max;
  for (std::uint64_t i = offset; i < end; ++i) hits.messages.push_back(matches[i]->header);
  if (end < total) hits.next_page = std::to_string(end);
  co_return hits;
}

}  // namespace

// The mailbox is shared, and each operation's task takes its own reference, so a task already
// started keeps the mailbox alive even if the provider is destroyed.
FakeProvider::FakeProvider(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}

const AccountCapabilities& FakeProvider::capabilities() const { return mailbox_->capabilities(); }

// The request class is accepted here and in the other reads but has no effect on the answer.
ProviderTask<FolderPage> FakeProvider::folders(std::optional<std::string> cursor, RequestClass) {
  return op_folders(mailbox_, std::move(cursor));
}

ProviderTask<ContainerPage> FakeProvider::delta(std::string folder, bool full, std::optional<std::string> cursor,
                                                RequestClass) {
  return op_delta(mailbox_, std::move(folder), full, std::move(cursor));
}

ProviderTask<std::vector<ProviderResult<ContainerPage>>> FakeProvider::poll(std::vector<FolderCursor> pairs,
                                                                             RequestClass) {
  return op_poll(mailbox_, std::move(pairs));
}

ProviderTask<std::vector<MessageUpdate>> FakeProvider::locate(std::vector<std::string> ids, RequestClass) {
  return op_locate(mailbox_, std::move(ids));
}

ProviderTask<AccountPage> FakeProvider::account(bool full, std::optional<std::string> cursor, RequestClass) {
  return op_account(mailbox_, full, std::move(cursor));
}

ProviderTask<std::vector<RemoteMessage>> FakeProvider::messages(std::vector<std::string> ids, RequestClass) {
  return op_messages(mailbox_, std::move(ids));
}

ProviderTask<std::optional<std::uint64_t>> FakeProvider::size(std::vector<std::string> folders, RequestClass) {
  return op_size(mailbox_, std::move(folders));
}

ProviderTask<std::vector<MessageBody>> FakeProvider::bodies(std::vector<std::string> ids, RequestClass) {
  return op_bodies(mailbox_, std::move(ids));
}

ProviderTask<std::vector<HeadersOf>> FakeProvider::headers(std::vector<std::string> ids, RequestClass) {
  return op_headers(mailbox_, std::move(ids));
}

ProviderTask<std::vector<std::uint8_t>> FakeProvider::attachment(std::string message_id, std::string attachment_id,
                                                                 RequestClass) {
  return op_attachment(mailbox_, std::move(message_id), std::move(attachment_id));
}

ProviderTask<std::uint64_t> FakeProvider::attachment_to(std::string message_id, std::string attachment_id,
                                                        std::shared_ptr<ByteSink> sink, RequestClass) {
  return op_attachment_to(mailbox_, std::move(message_id), std::move(attachment_id), std::move(sink));
}

// This and the other permit-checked methods are plain functions, not coroutines, so the permit is
// checked at the call itself and not when the task first runs. The refusal is still delivered
// through the returned task.
ProviderTask<std::vector<ApplyOutcome>> FakeProvider::apply(std::vector<MessageChange> changes, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    return refused<std::vector<ApplyOutcome>>(std::move(*no));
  }
  return op_apply(mailbox_, std::move(changes));
}

ProviderTask<LabelChangeOutcome> FakeProvider::change_label(LabelChange change, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing categories")) {
    return refused<LabelChangeOutcome>(std::move(*no));
  }
  return op_change_label(mailbox_, std::move(change));
}

ProviderTask<FolderCreateOutcome> FakeProvider::create_folder(std::string name, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "creating folders")) {
    return refused<FolderCreateOutcome>(std::move(*no));
  }
  return op_create_folder(mailbox_, std::move(name));
}

ProviderTask<SavedDraft> FakeProvider::save_draft(DraftSave save, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    return refused<SavedDraft>(std::move(*no));
  }
  return op_save_draft(mailbox_, std::move(save));
}

ProviderTask<std::monostate> FakeProvider::delete_draft(std::string draft_id, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    return refused<std::monostate>(std::move(*no));
  }
  return op_delete_draft(mailbox_, std::move(draft_id));
}

// Sending asks for the Send permit, where the other writes ask for Change. The optional number is
// not used.
ProviderTask<std::optional<std::string>> FakeProvider::send_draft(DraftHandle handle, std::optional<std::int64_t>,
                                                                  WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Send, "sending mail")) {
    return refused<std::optional<std::string>>(std::move(*no));
  }
  return op_send_draft(mailbox_, std::move(handle));
}

// Asking about a send changes no message, so no permit is needed.
ProviderTask<SendState> FakeProvider::send_state(DraftHandle handle, std::optional<std::string>) {
  return op_send_state(mailbox_, std::move(handle));
}

ProviderTask<std::vector<PersonMatch>> FakeProvider::search_people(std::string query, std::uint32_t max, RequestClass) {
  return op_search_people(mailbox_, std::move(query), max);
}

ProviderTask<ServerHits> FakeProvider::search_server(SearchQuery query, std::optional<std::string> page,
                                                     std::uint32_t max, RequestClass) {
  return op_search_server(mailbox_, std::move(query), std::move(page), max);
}

// Gives one scope, not both: a caller that needs to send and to change mail has to ask twice.
std::vector<std::string> FakeProvider::scopes(bool send) const {
  return {send ? std::string("Mail.Send") : std::string("Mail.ReadWrite")};
}

}  // namespace velmorant::fake
