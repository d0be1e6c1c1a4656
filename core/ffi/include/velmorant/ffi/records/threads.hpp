// Records of the core object's threads operations, in their fields' order (the order they cross the
// exported interface in).
//
// The thread commands answer the store's own records: `CommandOutcome` (the toast and its undo
// token), `Destination` (role, folder or label) and `UndoOutcome` (local, enqueued, nothing,
// tooLate).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmorant/core/commands/catalogue.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"
#include "velmorant/store/changes/thread_commands.hpp"
#include "velmorant/store/changes/undo.hpp"

namespace velmorant {}  // namespace velmorant
