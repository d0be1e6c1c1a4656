// Writing attachment copies out: never over an existing file in a folder, never a half-written
// file under the final name.
#pragma once

#include <expected>

#include <QString>

namespace velmorant::models {

// Copies `source` into `folder` under a free name for `name` (see AttachmentActions::uniqueTarget):
// the bytes go to a temporary file in the folder first, which takes the free name only once it is
// complete, and never replaces a file that appeared meanwhile. The path written, or a failure text.
[[nodiscard]] std::expected<QString, QString> copyIntoFolder(const QString& source, const QString& folder,
                                                             const QString& name);
// Replaces (or creates) `target` with the bytes of `source` in one step: a failed copy leaves
// the old file as it was.
[[nodiscard]] bool replaceFile(const QString& source, const QString& target);

}  // namespace velmorant::models
