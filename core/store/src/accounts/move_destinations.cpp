#include "velmorant/store/accounts/move_destinations.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "velmorant/store/accounts/container_reads.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant::read {
namespace {

constexpr std::size_t kRecent = 5;

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace

Result<std::vector<DestinationEntry>> move_destinations(Store& store, std::int64_t account_id,
                                                        std::optional<std::int64_t> current_folder,
                                                        std::optional<std::int64_t> current_label) {
  // The folders and the labels come from one reader, so the picker shows one state of the store.
  struct PickerRows {
    MoveDestinationRows folders;
    std::vector<PickerLabelRow> labels;
  };
  auto read_rows = with_reader(*store.readers, [&](db::Connection& conn) -> Result<PickerRows> {
    auto folders = queries::move_destination_rows(conn, account_id);
    if (!folders) return std::unexpected(folders.error());
    PickerRows picker{std::move(*folders), {}};
    if (!picker.folders.multi) return picker;
    auto labels = queries::picker_label_rows(conn, account_id, current_label);
    if (!labels) return std::unexpected(labels.error());
    picker.labels = std::move(*labels);
    return picker;
  });
  if (!read_rows) return std::unexpected(read_rows.error());
  const MoveDestinationRows* rows = &read_rows->folders;
  const FolderIndex index = queries::folder_index(rows->folders);

  struct Candidate {
    const FolderRow* row;
    std::string path;
  };
  std::vector<Candidate> candidates;
  for (const FolderRow& f : rows->folders) {
    if (f.role || f.name.empty() || f.id == current_folder) continue;
    candidates.push_back(Candidate{&f, queries::folder_path(index, f.id)});
  }

  std::vector<DestinationEntry> out;
  // Recent folders: newest move first (equal times keep row order), at most five.
  std::vector<const Candidate*> recent;
  for (const Candidate& c : candidates) {
    if (c.row->last_moved_at) recent.push_back(&c);
  }
  std::stable_sort(recent.begin(), recent.end(), [](const Candidate* a, const Candidate* b) {
    return *a->row->last_moved_at > *b->row->last_moved_at;
  });
  if (recent.size() > kRecent) recent.resize(kRecent);
  for (const Candidate* c : recent) {
    out.push_back(DestinationEntry{c->row->name, c->path, DestinationEntry::Folder{c->row->id}, true, {}, {}});
  }

  struct RoleRow {
    ContainerRole role;
    const char* name;
  };
  for (const RoleRow r : {RoleRow{ContainerRole::inbox, "Inbox"}, RoleRow{ContainerRole::archive, "Archive"},
                          RoleRow{ContainerRole::junk, "Junk"}, RoleRow{ContainerRole::trash, "Trash"}}) {
    const auto found = std::find_if(rows->folders.begin(), rows->folders.end(), [&](const FolderRow& f) {
      return f.role && role_from_name(*f.role) == r.role;
    });
    const bool offered = found != rows->folders.end() ? found->id != current_folder
                                                      : (r.role == ContainerRole::archive && rows->multi);
    if (offered) out.push_back(DestinationEntry{r.name, r.name, DestinationEntry::Role{r.role}, false, r.role, {}});
  }

  std::vector<std::pair<std::string, const Candidate*>> others;
  for (const Candidate& c : candidates) {
    if (std::find(recent.begin(), recent.end(), &c) == recent.end()) others.emplace_back(lower(c.path), &c);
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->row->id < b.second->row->id;
  });
  for (const auto& [key, c] : others) {
    out.push_back(DestinationEntry{c->row->name, c->path, DestinationEntry::Folder{c->row->id}, false, {}, {}});
  }

  if (!rows->multi) return out;
  const std::vector<PickerLabelRow>* labels = &read_rows->labels;
  auto entry = [](const PickerLabelRow& l, bool is_recent) {
    return DestinationEntry{l.name, l.name, DestinationEntry::Label{l.id}, is_recent, {},
                            label_colour_from_name(l.colour)};
  };
  std::vector<const PickerLabelRow*> recent_labels;
  for (const PickerLabelRow& l : *labels) {
    if (l.last_moved_at) recent_labels.push_back(&l);
  }
  std::stable_sort(recent_labels.begin(), recent_labels.end(), [](const PickerLabelRow* a, const PickerLabelRow* b) {
    return *a->last_moved_at > *b->last_moved_at;
  });
  if (recent_labels.size() > kRecent) recent_labels.resize(kRecent);
  std::vector<DestinationEntry> front;
  for (const PickerLabelRow* l : recent_labels) front.push_back(entry(*l, true));
  out.insert(out.begin(), front.begin(), front.end());
  for (const PickerLabelRow& l : *labels) {
    if (std::find(recent_labels.begin(), recent_labels.end(), &l) == recent_labels.end()) out.push_back(entry(l, false));
  }
  return out;
}

}  // namespace velmorant::read
