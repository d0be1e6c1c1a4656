// The README installed with the program, and texts that name its sections (“Connecting a Gmail
// account” in Velmorant's README) turned into links that open it there.
#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace velmorant::shell {

// <prefix>/share/doc/velmorant/README.md beside <prefix>/bin/velmorant, when it is there.
[[nodiscard]] std::optional<std::filesystem::path> installedReadme();

// The address of `section` in `readme`: the file, with the section's heading as its anchor.
[[nodiscard]] QUrl readmeAddress(const std::filesystem::path& readme, const QString& section);

// `text` as rich text: escaped, and with `readme`, each section it names (a quoted name followed
// by " in Velmorant's README") a link to that section.
[[nodiscard]] QString withReadmeLinks(const QString& text, const std::optional<std::filesystem::path>& readme);

}  // namespace velmorant::shell
