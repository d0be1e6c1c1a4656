// The README installed with the program, and texts that name its sections (“Connecting a Gmail
// account” in Velmorant's README) turned into links that open it there: in a window of the
// program's own, at that section. The desktop, given the Markdown file, opens it in a text editor
// at its top, whatever section the link names.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QTextBrowser;

namespace velmorant::shell {

// <prefix>/share/doc/velmorant/README.md beside <prefix>/bin/velmorant, when it is there.
[[nodiscard]] std::optional<std::filesystem::path> installedReadme();

// The anchor of a heading: lower case, spaces as dashes, no punctuation.
[[nodiscard]] QString readmeAnchor(const QString& heading);

// The address of `section` in `readme`: the file, with the section's heading as its anchor.
[[nodiscard]] QUrl readmeAddress(const std::filesystem::path& readme, const QString& section);

// Opens a link of those texts: a README address in the README window, anything else (or a README
// that cannot be read) with the desktop.
void openReadmeLink(const QUrl& link);

// `text` as rich text: escaped, and with `readme`, each section it names (a quoted name followed
// by " in Velmorant's README") a link to that section.
[[nodiscard]] QString withReadmeLinks(const QString& text, const std::optional<std::filesystem::path>& readme);

// The README drawn from its Markdown (headings, lists, links), one window for the program: each
// link shows it again with its section's heading at the top. Links within the README go to their
// section; web links open in the browser. Escape and Ctrl+W close it, and the window it was opened
// from gets the keyboard back.
class ReadmeWindow final : public QWidget {
  Q_OBJECT

 public:
  // The window, made on first use, showing `readme` at the heading whose anchor is `anchor` (at
  // its top when no heading has it); none when the file cannot be read.
  static ReadmeWindow* showAt(const std::filesystem::path& readme, const QString& anchor);
  // The window if it is made.
  [[nodiscard]] static ReadmeWindow* instance();
  // What Ctrl+Q in the window does: the program's Quit, as from the mail window's menu (the program
  // sets it; none: the key does nothing).
  static void setQuit(std::function<void()> quit);

  [[nodiscard]] QTextBrowser* view() const { return view_; }
  // The text of the heading at the top of the view, or of the first line shown there.
  [[nodiscard]] QString topLine() const;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  ReadmeWindow();
  bool load(const std::filesystem::path& readme);

  QTextBrowser* view_;
  std::filesystem::path loaded_;
  QPointer<QWidget> opener_;  // the window that was active when it was shown
};

}  // namespace velmorant::shell
