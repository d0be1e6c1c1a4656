// A mailto: link handed to the program becomes a new draft of the account on screen: its
// recipients, subject and body (one plain paragraph per line), saved at once so the composer
// opens on it. Nothing else of the link reaches the draft.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/shell/session/mailto.hpp"

namespace velmorant::shell {

// The link's body as a document: one paragraph per line, plain text.
[[nodiscard]] bindings::ComposeDoc plainParagraphs(const std::string& body);

// `base` (a new draft's contents) with the link's recipients, subject and body.
[[nodiscard]] bindings::ComposeEdit editFromLink(const MailtoLink& link, bindings::ComposeEdit base = {});

// Opens a new draft of `account` and saves the link into it; the draft as saved, or why not.
[[nodiscard]] std::expected<bindings::ComposeDetail, std::string> draftFromLink(const bindings::Core& core,
                                                                                std::int64_t account,
                                                                                const MailtoLink& link);

}  // namespace velmorant::shell
