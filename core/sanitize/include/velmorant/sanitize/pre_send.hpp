// Checks run before a draft is sent: a blank subject, and text that mentions an attachment
// when none is attached ("please find the attached report", "مرفق").
#pragma once

#include <string_view>

#include "velmorant/sanitize/compose_doc.hpp"

namespace velmorant::compose {

struct PreSendChecks {
  bool subject_blank = false;
  bool attachment_mentioned = false;

  friend bool operator==(const PreSendChecks&, const PreSendChecks&) = default;
};

// `subject_blank` when the subject is only white space; `attachment_mentioned` when the draft
// has no attachments and a text block outside quotes (table cells included) mentions one. The
// document is not read when the draft has attachments.
PreSendChecks pre_send_checks(std::string_view subject, const ComposeDoc& doc, bool has_attachments);

// Whether one text block mentions an attachment, in English or Arabic; a quote never does.
bool block_mentions_attachment(const TextBlock& block);

}  // namespace velmorant::compose
