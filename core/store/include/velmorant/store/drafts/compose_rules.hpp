// The rules a new reply or forward starts from: its subject with a reply or forward prefix, the
// recipients of a reply, and a document with a signature joined on. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/compose_doc.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/documents/draft_lists.hpp"

namespace velmorant::compose {

// The subject unchanged when, after its leading white space and in any letter case, it begins
// with "re:" or "رد:"; otherwise "Re: " and the whole subject.
[[nodiscard]] std::string reply_subject(std::string_view subject);
// The same with the prefixes "fw:", "fwd:" and "إعادة توجيه:" and "Fwd: ".
[[nodiscard]] std::string forward_subject(std::string_view subject);

struct ReplyRecipients {
  std::vector<Address> to;
  std::vector<Address> cc;
  friend bool operator==(const ReplyRecipients&, const ReplyRecipients&) = default;
};

// Who a reply goes to: the Reply-To list, else the source's To when the user sent it, else its
// sender; the user's own addresses left out unless nobody else is left. Reply-all adds the
// source's To and Cc. Addresses compare by e-mail, ASCII letter case ignored; each appears once.
[[nodiscard]] ReplyRecipients reply_recipients(const MessageParticipants& source, bool reply_all,
                                               const std::vector<std::string>& own_addresses);

// `doc` followed by an empty paragraph and the signature's blocks when a signature with content
// is given; otherwise `doc` alone.
[[nodiscard]] ComposeDoc with_signature(const ComposeDoc& doc, const std::optional<ComposeDoc>& signature);

}  // namespace velmorant::compose
