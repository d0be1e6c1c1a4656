// File names for attachments written to disk.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::files {

// A name that is safe to create on disk for an attachment called `file_name` of type
// `mime_type`: control, invisible and direction characters dropped, characters that paths or
// shells give meaning to replaced by "_", no leading dots, no reserved device name, an extension
// from the MIME type when the name brings none, and at most 200 bytes. Never fails; resolving
// collisions in the target folder is the caller's job.
std::string safe_attachment_name(std::string_view file_name, std::string_view mime_type);

}  // namespace velmorant::files
