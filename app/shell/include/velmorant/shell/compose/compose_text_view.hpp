// The composer's rich-text editor, used for a message body and for a signature. The text holds
// the document in the compose markup: each paragraph's block value ("p", "q", "b0".."b2",
// "n0".."n2") on its block format, list paragraphs beginning with marker text, runs styled by the
// renderer. Format commands arrive as command ids; the editor binds no command keys itself except
// the text keys of lists (Return, Backspace, Tab, Shift+Tab) and Ctrl+F for its find field.
#pragma once

#include <QList>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>

#include <functional>
#include <memory>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/compose/compose_style.hpp"
#include "velmorant/shell/compose/pasted_pictures.hpp"

class QDialog;
class QLineEdit;

namespace velmorant::shell {

class ComposeHighlighter;
class FindField;
class SpellDictionary;

class ComposeTextView : public QTextEdit {
  Q_OBJECT

 public:
  explicit ComposeTextView(QWidget* parent = nullptr);
  ~ComposeTextView() override;

  // Pasted or dropped files, and pasted pictures (written to their own private file each).
  std::function<void(const QList<QUrl>&)> onPasteFiles;
  // Tab (false) or Shift+Tab (true) where no list paragraph is selected.
  std::function<void(bool backwards)> onTabOut;
  // A change of list levels.
  std::function<void()> onEdited;

  // One format command on the selection, or on what is typed next when nothing is selected.
  // False (and nothing changes) for a command that is not a format command.
  bool performFormat(bindings::CommandId command);

  // Opens the window-modal link sheet over the selection, or, with nothing selected (or the editor
  // not shown), hands "Select the text to link first" to `hint`, unless `caller` is gone.
  void addLink(const QPointer<QObject>& caller, const std::function<void(const QString&)>& hint);
  // The open link sheet, if any (its field and buttons are named "link.field", "link.add",
  // "link.cancel").
  [[nodiscard]] QDialog* linkSheet() const;

  // Replaces the text with the document; nothing of it can be undone.
  void load(const bindings::ComposeDoc& doc);
  // The document the text holds now.
  [[nodiscard]] bindings::ComposeDoc composeDoc() const;

  // The direction follow-up after an edit: a paragraph whose script changed gets the line height
  // and the run sizes of its direction. Runs on every change by itself.
  void refreshDirection();
  // True when the text holds nothing but list markers, white space and line breaks.
  [[nodiscard]] bool isBlank() const;
  static QTextCharFormat defaultTypingAttributes(bool rtl);

  // Lists and quotes.
  void toggleBlock(QChar kind);
  void renumberLists();
  void setTypingBlock(const QString& value);
  bool indentLists(int step);

  // Spelling: the user's languages through Enchant; tests give their own dictionary.
  void setSpellDictionary(std::shared_ptr<const SpellDictionary> dictionary);
  [[nodiscard]] ComposeHighlighter* highlighter() const { return highlighter_; }
  // The find field (Ctrl+F), created on first use.
  [[nodiscard]] FindField* findField();
  // Where pasted pictures are written.
  void setPastedPictures(std::shared_ptr<PastedPictures> pictures);
  // Space between the editor's edges and the scrolling text (a scroll area's contents margins do
  // not move its text; its viewport margins do).
  void setTextInsets(const QMargins& insets) { setViewportMargins(insets); }

  [[nodiscard]] const QtComposeRenderer& renderer() const { return renderer_; }
  // The block value of a paragraph ("p" when it has none).
  [[nodiscard]] static QString blockValue(const QTextBlock& block);
  // The length of the marker text a paragraph begins with (0 without one).
  [[nodiscard]] static int markerLength(const QTextBlock& block);
  // The right-to-left flag of a paragraph: its first strong letter, markers left out.
  [[nodiscard]] static bool paragraphIsRightToLeft(const QTextBlock& block);

 Q_SIGNALS:
  // After every change of text and the direction follow-up.
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void insertNewline(QKeyEvent* event);
  void deleteBackward(QKeyEvent* event);
  void standardNewline(QTextCursor& cursor);
  void restyle(const std::function<void(models::InlineStyle&)>& change);
  [[nodiscard]] models::InlineStyle currentStyle() const;
  [[nodiscard]] QTextBlock paragraphAtCursor() const;
  [[nodiscard]] std::vector<QTextBlock> selectedParagraphs() const;
  [[nodiscard]] QTextCharFormat markerFormat(bool rtl) const;
  [[nodiscard]] QTextBlockFormat blockFormat(const QString& value, std::optional<bindings::TextDirection> dir,
                                             bool rtl) const;
  void insertMarker(QTextCursor& cursor, const QString& value, bool rtl);
  void dropMarkerFromTyping();
  void detectLinkBeforeCursor();
  void insertPastedHtml(const QString& html);
  void placeFindField();
  void onTextChanged();
  void afterEdit();

  QtComposeRenderer renderer_;
  ComposeHighlighter* highlighter_ = nullptr;
  FindField* find_ = nullptr;
  QPointer<QDialog> linkSheet_;
  std::shared_ptr<PastedPictures> pictures_;
  bool refreshing_ = false;
  bool contentsChanged_ = false;
};

// Sets up a new compose editor before it gets any text: rich text, undo, no pictures of its own,
// spelling, link look, the default typing format, the accessible name "Message".
void configureComposeEditor(ComposeTextView& editor);

}  // namespace velmorant::shell
