// Where the reader's body lies in its column, and what the column is to show: one owner for both.
//
// The host is as tall as the body's page. A web view paints more than its visible rectangle, so it
// is never as tall as a long page: it lies in the host as a window of at most two visible heights,
// placed over the part of the body the column shows, with its page scrolled by as much, so that
// the page reads as if it were as tall as its text. Whatever scrolls the page on its own (a focused
// link, an anchor, found text, a selection dragged past the view's edge) moves the column with it,
// so that the two never part.
//
// What the column is to show next holds until the person scrolls: the top of a message just made
// current and its body's first lines, or the row of a message just added to the thread (a reply
// sent, a draft kept). Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

class QScrollArea;

namespace velmorant::render {
class MailView;
}

namespace velmorant::shell::reader {

class BodyHost final : public QWidget {
 public:
  // `column`: the scroll area whose widget holds this host, somewhere inside it.
  BodyHost(QScrollArea& column, QWidget* parent);
  ~BodyHost() override;

  // --- The body's view ----------------------------------------------------------------------------
  // Makes `view` the view placed here (none: nothing is), its widget moved into the host; its
  // page is scrolled anew at the next placing.
  void setView(render::MailView* view);
  [[nodiscard]] render::MailView* view() const { return view_; }
  // The body's height (its page's, the visible height until the page tells it).
  void setBodyHeight(int height);
  [[nodiscard]] int bodyHeight() const { return bodyHeight_; }
  // The message shown renders again (`hold`): the body keeps the height it has until the page
  // tells its own, so that the column keeps its place. Off for any other render.
  void holdHeight(bool hold) { held_ = hold ? std::optional<int>(bodyHeight_) : std::nullopt; }
  [[nodiscard]] const std::optional<int>& heldHeight() const { return held_; }
  // The column's visible height (600 before it has one).
  [[nodiscard]] int visibleHeight() const;
  // The height of the view: the body's, up to two visible heights.
  [[nodiscard]] int viewHeight() const;
  // Where the view lies in the body.
  [[nodiscard]] int viewTop() const;
  // Places the view over the part of the body the column shows and scrolls its page by as much; a
  // body no taller than the view never moves.
  void place();
  // The page loaded again, at its top: it is scrolled to where its view lies.
  void pageLoaded();

  // --- What the column is to show ------------------------------------------------------------------
  // `message` is made current. True when it is another message than the one shown before: the
  // column is then at its top, nothing added is to be scrolled to, and the body's first lines are
  // to be in view.
  bool showMessage(std::int64_t message);
  // The row of `message` (none: of no message) is to be in view.
  void reveal(std::optional<std::int64_t> message);
  [[nodiscard]] const std::optional<std::int64_t>& revealed() const { return reveal_; }
  // The first lines of the current message's body are to be in view.
  [[nodiscard]] bool bodyStartWanted() const { return bodyStart_; }
  // No message is shown: the next one shown is another.
  void forget();
  // A composer docks below the thread: the column's place now is where a close that leaves nothing
  // puts it back, unless the person scrolls meanwhile.
  void composerOpened();
  // The docked composer closed, leaving `left` (the message it sent or the draft it kept) in the
  // thread: its row is to be in view. Leaving nothing, the column goes back where it was when the
  // composer docked (the rows it showed while writing, its own draft among them, are not kept in
  // view).
  void composerClosed(std::optional<std::int64_t> left);

 private:
  // The person moved the column: nothing is held in view any more.
  void personScrolled();
  // The page scrolled on its own to `y` (widget pixels): the view goes where the page now is, and
  // the column with it.
  void followPage(double y);

  QScrollArea& column_;
  render::MailView* view_ = nullptr;
  int bodyHeight_ = 0;
  std::optional<int> held_;
  int placedTop_ = -1;  // where the view was placed and its page scrolled to; -1: anew
  std::optional<std::int64_t> shownFor_;  // the message for which the column was last put at its top
  std::optional<std::int64_t> reveal_;
  bool bodyStart_ = false;
  std::optional<int> beforeComposer_;  // the column's place when a composer docked
};

}  // namespace velmorant::shell::reader
