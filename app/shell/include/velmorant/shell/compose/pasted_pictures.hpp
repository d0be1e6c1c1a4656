// Pictures pasted into the composer, written where only this user can reach them. Each picture
// gets its own new folder inside a private folder (0700, ours, not a link), and in it a new file
// "Pasted image.png" created exclusively without following links, so two quick pastes never share
// bytes and nobody else can plant or read the file. The file and its folder go once the draft has
// its copy.
#pragma once

#include <QByteArray>

#include <expected>
#include <filesystem>
#include <string>

namespace velmorant::shell {

class PastedPictures {
 public:
  static constexpr const char* fileName = "Pasted image.png";

  // `root` holds the private folder "velmorant-pasted".
  explicit PastedPictures(std::filesystem::path root);
  // $XDG_RUNTIME_DIR when it names an absolute folder; else the application's data folder.
  static PastedPictures standard();

  [[nodiscard]] std::filesystem::path folder() const { return root_ / "velmorant-pasted"; }
  // Writes the PNG bytes to a new file; the error says what failed.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> write(const QByteArray& png) const;
  // Removes a file `write` made, with its folder; anything else is left alone (false).
  bool release(const std::filesystem::path& file) const;

 private:
  std::filesystem::path root_;
};

}  // namespace velmorant::shell
