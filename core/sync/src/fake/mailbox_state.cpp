// The demo mailbox's state and its indexes.
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <limits>

#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {

// Keeps the messages together with indexes that answer listings by position and changes by
// sequence number. Messages are stored once; the account index and the folder indexes hold keys
// that point at them, so a stored message must keep its address while indexed. Each write goes
// through store, remove or erase_silently, which take the old keys out before the message changes
// and put new ones in after. One rising counter, sequence_, numbers both changes and removals, so
// a caller can ask for what came after a number it remembers.
struct ListingIndex::Tree {
  __gnu_pbds::tree<ListingKey, __gnu_pbds::null_type, std::less<ListingKey>, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      keys;
};

ListingIndex::ListingIndex() : tree_(std::make_unique<Tree>()) {}
// Defined here because destroying or moving the unique_ptr's target needs the complete Tree type,
// which exists only in this file.
ListingIndex::~ListingIndex() = default;
ListingIndex::ListingIndex(ListingIndex&&) noexcept = default;
ListingIndex& ListingIndex::operator=(ListingIndex&&) noexcept = default;

void ListingIndex::insert(const ListingKey& key) { tree_->keys.insert(key); }
void ListingIndex::erase(const ListingKey& key) { tree_->keys.erase(key); }
std::size_t ListingIndex::size() const { return tree_->keys.size(); }

std::size_t ListingIndex::count_since(std::int64_t start) const {
  // Subtracting one from the smallest value would overflow, and every date is at or after it
  // anyway.
  if (start == std::numeric_limits<std::int64_t>::min()) return size();
  // Keys before {start - 1, ""} are exactly those dated at or after `start`.
  return tree_->keys.order_of_key(ListingKey{start - 1, {}});
}

// Answers the half-open span [from, to) in key order, newest first. With five keys, range(3, 10)
// gives the last two, and a start at or past the end gives nothing. The pointers lead into the
// mailbox state and last only as long as the message stays stored.
std::vector<const DemoMessage*> ListingIndex::range(std::size_t from, std::size_t to) const {
  std::vector<const DemoMessage*> out;
  if (from >= to || from >= size()) return out;
  out.reserve(to - from);
  auto it = tree_->keys.find_by_order(from);
  for (std::size_t i = from; i < to && it != tree_->keys.end(); ++i, ++it) out.push_back(it->message);
  return out;
}

MailboxState::MailboxState() : folders(initial_folders()) {}

const DemoMessage* MailboxState::find(std::string_view remote_id) const {
  const auto it = messages_.find(remote_id);
  return it == messages_.end() ? nullptr : &it->second;
}

// Null means nothing was ever indexed under that scope, which can also be true of a folder listed
// in folders. A folder that has been emptied still has an index, of size zero.
const ListingIndex* MailboxState::listing(std::string_view scope) const {
  if (scope == kAccountScope) return &account_index_;
  const auto it = folder_index_.find(scope);
  return it == folder_index_.end() ? nullptr : &it->second;
}

void MailboxState::index(const DemoMessage& m) {
  const ListingKey key{m.header.date, m.header.remote_id, &m};
  account_index_.insert(key);
  for (const auto& folder : m.header.containers) {
    auto it = folder_index_.find(folder);
    if (it == folder_index_.end()) it = folder_index_.emplace(folder, ListingIndex{}).first;
    it->second.insert(key);
  }
  changes_.emplace(m.changed_sequence, m.header.remote_id);
}

// The key is rebuilt from the message, so this must run while its date, id, folders and
// changed_sequence are still those it was indexed with; otherwise stale keys stay behind.
void MailboxState::unindex(const DemoMessage& m) {
  const ListingKey key{m.header.date, m.header.remote_id, &m};
  account_index_.erase(key);
  for (const auto& folder : m.header.containers) {
    if (const auto it = folder_index_.find(folder); it != folder_index_.end()) it->second.erase(key);
  }
  changes_.erase(m.changed_sequence);
}

// Adds a message or replaces the one with the same id. Either way it takes a new sequence number,
// so a message has one entry in changes_, under its latest change.
void MailboxState::store(DemoMessage message) {
  sequence_ += 1;
  message.changed_sequence = sequence_;
  // The full headers live beside the header record in DemoMessage; messages_by_id copies them in
  // when full detail is on.
  message.header.headers.reset();
  if (!multi_folder && message.header.containers.size() > 1) message.header.containers.resize(1);
  // A folder listed twice would be indexed twice.
  std::vector<std::string> unique;
  for (auto& c : message.header.containers) {
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(std::move(c));
  }
  message.header.containers = std::move(unique);

  const auto it = messages_.find(message.header.remote_id);
  if (it == messages_.end()) {
    message.created_sequence = sequence_;
    const auto placed = messages_.emplace(message.header.remote_id, std::move(message)).first;
    index(placed->second);
    return;
  }
  DemoMessage& old = it->second;
  message.created_sequence = old.created_sequence;
  // Leaving a folder counts as a removal from it. A message in inbox stored again in archive as
  // change 8 logs a removal from inbox at 8 and appears as changed at 8.
  for (const auto& folder : old.header.containers) {
    const auto& now = message.header.containers;
    if (std::find(now.begin(), now.end(), folder) == now.end()) {
      removal_log_.push_back({folder, sequence_, message.header.remote_id});
    }
  }
  unindex(old);
  old = std::move(message);
  index(old);
}

void MailboxState::remove(std::string_view remote_id) {
  const auto it = messages_.find(remote_id);
  if (it == messages_.end()) return;
  // Each folder gets its own number, and the entries are written first because they read the
  // folders and id from the message about to be erased.
  for (const auto& folder : it->second.header.containers) {
    sequence_ += 1;
    removal_log_.push_back({folder, sequence_, it->second.header.remote_id});
  }
  unindex(it->second);
  messages_.erase(it);
}

// Drops the message without a log entry or a new sequence number, so neither changed_after nor
// removed_after reveals that it went.
void MailboxState::erase_silently(std::string_view remote_id) {
  const auto it = messages_.find(remote_id);
  if (it == messages_.end()) return;
  unindex(it->second);
  messages_.erase(it);
}

// The bound is exclusive: with changes at 3, 5 and 9, asking after 5 gives only the message
// changed at 9. Ids come oldest change first.
std::vector<std::string> MailboxState::changed_after(std::uint64_t sequence) const {
  std::vector<std::string> out;
  for (auto it = changes_.upper_bound(sequence); it != changes_.end(); ++it) out.push_back(it->second);
  return out;
}

std::vector<RemovalEntry> MailboxState::removed_after(std::uint64_t sequence) const {
  // The binary search relies on removal_log_ being in sequence order, which holds because entries
  // are only appended and sequence_ never falls. Equal numbers, from one store that left several
  // folders, are kept or skipped together.
  const auto first = std::upper_bound(removal_log_.begin(), removal_log_.end(), sequence,
                                      [](std::uint64_t s, const RemovalEntry& e) { return s < e.sequence; });
  return {first, removal_log_.end()};
}

void remove_message(MailboxState& state, std::string_view remote_id) { state.remove(remote_id); }

}  // namespace velmorant::fake
