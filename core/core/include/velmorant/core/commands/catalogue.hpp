// Every command the user can give, once, in one ordered catalogue: its title, group, who carries
// it out, whether it acts on threads, why it cannot be used yet (when it cannot) and the further
// words the palette matches. Also the fixed pointer and touch layouts, the swipe-to-command table
// and the product's site links.
//
// Everything here is constant data built on request: each call returns a fresh, owned value and
// nothing is kept between calls. Records list their fields, and enumerations their cases, in the
// order the exported interface carries them; a case travels as its number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/swipes.hpp"

namespace velmorant {

enum class CommandId : std::uint8_t {
  nextThread = 1,
  previousThread,
  extendSelectionDown,
  extendSelectionUp,
  openThread,
  nextMessage,
  previousMessage,
  back,
  nextSplit,
  previousSplit,
  nextPane,
  previousPane,
  goInbox,
  goSnoozed,
  goSent,
  goDrafts,
  goArchive,
  goTrash,
  goToAccount1,
  goToAccount2,
  goToAccount3,
  goToAccount4,
  goToAccount5,
  goToAccount6,
  goToAccount7,
  goToAccount8,
  goToAccount9,
  archive,
  trash,
  moveToInbox,
  toggleRead,
  toggleFlag,
  moveToAct,
  moveToDecide,
  moveToRead,
  moveToDiscard,
  alwaysAct,
  alwaysDecide,
  alwaysRead,
  alwaysDiscard,
  whyHere,
  moveToFolder,
  labelPicker,
  snooze,
  select,
  selectAll,
  selectAllInView,
  undo,
  redo,
  compose,
  reply,
  replyAll,
  forward,
  send,
  sendAndArchive,
  discardDraft,
  attachFile,
  showCc,
  showBcc,
  editRecipients,
  toggleQuote,
  removeQuote,
  toggleSignature,
  editSignature,
  addLink,
  bold,
  italic,
  underline,
  bulletList,
  numberedList,
  quoteBlock,
  clearFormatting,
  fontDefault,
  fontSans,
  fontSerif,
  fontMono,
  sizeUp,
  sizeDown,
  colorDefault,
  colorRed,
  colorOrange,
  colorGreen,
  colorTeal,
  colorBlue,
  colorPurple,
  search,
  searchSender,
  searchServer,
  newRule,
  commandPalette,
  shortcutSheet,
  toggleSidebar,
  toggleDensity,
  showMainWindow,
  hideSummary,
  loadImages,
  alwaysLoadImages,
  quickLookAttachment,
  openAttachment,
  saveAttachments,
  reportSummary,
  triagePanel,
  refresh,
  signIn,
  adminApproval,
  signOut,
  removeAccount,
  addAccount,
  settings,
  manageLabels,
  support,
  privacyPolicy,
  termsOfUse,
  checkForUpdates,
};

inline constexpr std::size_t kCommandCount = 114;

enum class CommandGroup : std::uint8_t { navigate = 1, triage, write, find, view, ai, mailbox, help };

// `core`: carried out by the core's thread-command operation; `shell`: by the application.
enum class CommandScope : std::uint8_t { core = 1, shell };

struct CommandInfo {
  CommandId id = CommandId::nextThread;
  // What menus, the palette and the shortcut sheet show.
  std::string title;
  CommandGroup group = CommandGroup::navigate;
  CommandScope scope = CommandScope::shell;
  // The command acts on threads (the selection or the open thread).
  bool needs_threads = false;
  // Present when the command is listed but cannot be used yet: the reason shown instead.
  std::optional<std::string> unavailable;
  // Further words the palette matches besides the title.
  std::vector<std::string> aliases;

  // An entry owning copies of every text it is given.
  [[nodiscard]] static CommandInfo make(CommandId id, std::string_view title, CommandGroup group, CommandScope scope,
                                        bool needs_threads, std::optional<std::string_view> unavailable,
                                        std::initializer_list<std::string_view> aliases);

  friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

struct TouchMenuSection {
  std::optional<std::string> title;
  std::vector<CommandId> commands;
  friend bool operator==(const TouchMenuSection&, const TouchMenuSection&) = default;
};

struct TouchMap {
  Swipes swipes;
  std::vector<TouchMenuSection> context_menu;
  std::vector<CommandId> thread_bar;
  std::vector<CommandId> selection_bar;
  friend bool operator==(const TouchMap&, const TouchMap&) = default;
};

// https addresses on the product's web site: its root (ending in "/") and three pages below it.
struct SiteLinks {
  std::string homepage;
  std::string privacy_policy;
  std::string terms;
  std::string support;
  friend bool operator==(const SiteLinks&, const SiteLinks&) = default;
};

namespace commands {

// The 114 entries in catalogue order (archive first, checkForUpdates last; groups come in runs,
// and `find` and `ai` have two runs each).
[[nodiscard]] std::vector<CommandInfo> catalogue();

// The catalogue with `words` appended, in order, to the aliases of the `addAccount` entry; every
// other entry unchanged. The exported catalogue passes the provider kinds' alias words.
[[nodiscard]] std::vector<CommandInfo> with_account_aliases(std::vector<CommandInfo> entries,
                                                            const std::vector<std::string>& words);

// The command a swipe action stands for: readUnread toggleRead, archive archive, snooze snooze,
// trash trash, flag toggleFlag, move moveToFolder.
[[nodiscard]] CommandId swipe_command(SwipeAction action);

// The unavailable text of the action's command in the catalogue, or none.
[[nodiscard]] std::optional<std::string> swipe_command_unavailable(SwipeAction action);

// Which swipe actions' commands are available, read from the catalogue (what the store needs to
// read and check the swipe setting).
[[nodiscard]] SwipeAvailability swipe_availability();

// The context menu, thread bar and selection bar, with `swipes` copied in unchanged.
[[nodiscard]] TouchMap touch_map(const Swipes& swipes);

[[nodiscard]] SiteLinks site_links();

// The page of `support`, `privacyPolicy` and `termsOfUse` (the `support`, `privacy_policy` and
// `terms` links); none for every other command.
[[nodiscard]] std::optional<std::string> command_url(CommandId id);

// The case's name as declared ("nextThread", "goToAccount1", ...).
[[nodiscard]] std::string_view id_name(CommandId id);

}  // namespace commands
}  // namespace velmorant
