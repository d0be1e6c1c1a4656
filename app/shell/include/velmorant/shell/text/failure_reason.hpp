// The sentence a failure of the core reads as, for every part of the shell and the window that
// tells a person why something did not happen: the settings' alerts, the composer's notices, the
// toasts of commands and the on-device models' choices. The core's invalid-argument messages are
// already worded for people and are kept, and so is the store's account of a damaged file. Every
// other kind of error reads as a plain clause that says what happened and what to do; the error's
// own text (a lock's name, a binding's case, a feature's identifier) goes to the log instead.
#pragma once

#include <string>
#include <string_view>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell {

// The text of a failure alone ("the mail store failed; try again, or restart Velmorant",
// "drafts folder isn't set up"), to follow "Couldn't …: ". Writes the failure's details to the log
// under `category`, except an invalid argument's, which the person reads in full.
[[nodiscard]] std::string failureReason(const bindings::Failure<bindings::CoreError>& failure,
                                        std::string_view category = "core");
[[nodiscard]] std::string failureReason(const bindings::BindingError& failure, std::string_view category = "core");

// What the window and the settings say when the core did not start: the status line's words and
// the reason a mailbox command is refused; a command's toast, which sends the person to the list
// (its empty state says why and what to do); and that empty state's words.
inline constexpr std::string_view kMailNotOpened = "Mail could not be opened";
inline constexpr std::string_view kMailNotOpenedToast = "Mail could not be opened; the message list says why";
// The status bar's tip while a sync fails and is retried (its own message is in the log).
inline constexpr std::string_view kSyncFailedTip =
    "The last sync didn't finish; Velmorant tries again by itself. If this stays, the log has the details: "
    "journalctl --user -t velmorant";
inline constexpr std::string_view kCoreNotStartedReason =
    "Velmorant couldn't set up the folder that keeps your mail on this computer. Check that your home "
    "folder exists and that you can write to it, then start Velmorant again.";

}  // namespace velmorant::shell
