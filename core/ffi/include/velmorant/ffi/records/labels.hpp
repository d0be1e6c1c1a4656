// Records of the core object's labels operations, in their fields' order (the order they cross the
// exported interface in). The store's label rows are these records: the store reads them in the
// interface's order and with its readings of stored names (an unknown colour is grey, an unknown
// scope system, only "gmail_categories" a system group).
#pragma once

#include <cstdint>

#include "velmorant/store/accounts/container_reads.hpp"

namespace velmorant {

// id, name, colour, scope, group.
using LabelInfo = LabelRow;
// id, name, exclusive, system.
using LabelGroupInfo = LabelGroupRow;
// labels, groups.
using LabelList = LabelCatalogRows;
// id, name, colour, unread threads.
using SidebarLabel = SidebarLabelRow;
// label, messages, threads.
using LabelUsage = LabelUsageRow;

// How many of the given threads carry a label.
struct LabelUse {
  std::int64_t label = 0;
  std::uint32_t threads = 0;
  friend bool operator==(const LabelUse&, const LabelUse&) = default;
};

}  // namespace velmorant
