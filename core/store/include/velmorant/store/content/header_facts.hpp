// Facts triage and rules read from a message's headers (bulk mail, automatic sending, mailing
// list) and the test whether a sender address looks automated. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant {

namespace headers {
// List-Unsubscribe or List-Id present and not blank.
[[nodiscard]] bool bulk_header(const MessageHeaders& h);
// Auto-Submitted present, not blank and not "no"; or Precedence "bulk", "list" or "junk".
[[nodiscard]] bool auto_submitted(const MessageHeaders& h);
// The list's identifier: the text in the first angle brackets of List-Id, else the whole value,
// trimmed and lower-cased; nothing when that is empty.
[[nodiscard]] std::optional<std::string> list_id(const MessageHeaders& h);
}  // namespace headers

namespace sender {
// True when the address's local part, without "-", "." and "_" and lower-cased, begins with
// "noreply", "donotreply", "notification", "mailerdaemon" or "postmaster".
[[nodiscard]] bool looks_automated(std::string_view email);
}  // namespace sender

}  // namespace velmorant
