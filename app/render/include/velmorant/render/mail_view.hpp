// What the reader and the composer see of a mail view and of the pool that lends them: no
// web-engine type appears here, so that the window and the program are built without the web
// engine, which is loaded (app/render's mail engine module) only when the first body is shown.
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QString>
#include <QUrl>

#include "velmorant/render/cid_resolver.hpp"
#include "velmorant/render/rendering_error.hpp"

class QWidget;

namespace velmorant::render {

// How bodies are scaled and bounded.
struct MailBodyLayout {
  enum class Scaling { pageZoom, textSize };
  std::function<double()> textScale = [] { return 1.0; };  // asked at every render
  Scaling scaling = Scaling::pageZoom;
  double maxContentHeight = 100000;  // the largest content height ever reported
  // Whether pages are shown in the dark scheme; asked at every render.
  std::function<bool()> darkScheme = [] { return false; };
  // The colour of the surface the views sit on, drawn opaque behind the page; asked at every
  // render and every change of scheme. None: the page is transparent, and the engine then draws the
  // view above every other widget of its window, so a sheet over the view shows the page's text
  // on top of its own.
  std::function<QColor()> backdrop;
};

// One view that shows sanitised mail bodies, one at a time, cut off from the network.
class MailView {
 public:
  using RenderDone = std::function<void(RenderResult)>;

  virtual ~MailView() = default;

  // Shows `document` (a sanitised page whose inline images are written src="vl-cid:<cid>") and
  // calls `done` once: when the page has loaded, when it failed, or with RenderCancelled when a
  // later render or a reset took over.
  virtual void render(const QString& document, bool remoteImages, std::shared_ptr<CidResolver> images,
                      RenderDone done) = 0;
  // Asks again for the inline images that have not arrived.
  virtual void retryInlineImages() = 0;
  // Scrolls the page to `y` in page pixels (widget pixels are page pixels × `zoomFactor`).
  virtual void scrollTo(double y) = 0;
  // The page's vertical scroll offset (0 when the script fails).
  virtual void scrollY(std::function<void(double)> done) = 0;
  // Frees boxes that cut off their content; the count freed (0 when the script fails).
  virtual void releaseClips(std::function<void(int)> done) = 0;
  // Makes the view blank and forgets the render.
  virtual void reset() = 0;
  // Shows the page in the dark or the light scheme from now on, the page shown now included.
  virtual void setDarkScheme(bool dark) = 0;
  // While on, the owner places the widget and scrolls the page in step with the scroll view
  // around it: the page shows no scroll bar of its own, and vertical wheel gestures and the
  // scrolling keys over it go to that scroll view (sideways ones stay with the page). Off for a
  // view fresh from the pool; the pages shown now and later follow.
  virtual void setScrolledByOwner(bool on) = 0;
  [[nodiscard]] virtual bool scrolledByOwner() const = 0;
  // The part of the widget its owner shows, in widget pixels from the widget's top (the rest lies
  // past the edges of the owner's view): what the page brings into view on its own (a focused
  // link, an anchor, found text) is brought into that part. The whole widget until told (and after
  // `reset`); the pages shown later keep it.
  virtual void setShownPart(int top, int bottom) = 0;
  // Widget pixels per page pixel (the page's zoom).
  [[nodiscard]] virtual double zoomFactor() const = 0;

  // The widget to place in a layout (null once it is gone with a parent).
  [[nodiscard]] virtual QWidget* widget() const = 0;
  [[nodiscard]] virtual std::optional<double> contentHeight() const = 0;
  [[nodiscard]] virtual std::optional<double> pageHeight() const = 0;
  [[nodiscard]] virtual bool remoteImagesAllowed() const = 0;
  [[nodiscard]] virtual bool isRendering() const = 0;
  [[nodiscard]] virtual const std::optional<QString>& shownDocument() const = 0;
  // The address of the page shown now (empty before the first render).
  [[nodiscard]] virtual const QUrl& pageUrl() const = 0;
  [[nodiscard]] bool hasContentHeightHandler() const { return static_cast<bool>(onContentHeight); }

  std::function<void(const QUrl&)> onLinkActivated;
  std::function<void(double)> onContentHeight;
  // Told the page's vertical offset in widget pixels each time the page scrolls on its own (a
  // focused link brought into view, an anchor followed, found text, a selection dragged past the
  // view's edge, the engine keeping the text in view as content above it grows); never for a
  // scroll asked with `scrollTo`, nor for one that a later `scrollTo` overtook.
  std::function<void(double)> onPageScrolled;
  // Told when each render's "RenderBody" interval begins (after the render it supersedes ended).
  std::function<void()> onRenderStarted;
  // Told how each render's "RenderBody" interval ends: "ok", "failed" or "superseded".
  std::function<void(const QString&)> onRenderEnded;
};

// Mail views made up front, warmed with a blank page, lent out and taken back. The pool owns every
// view it made and destroys them only when it goes itself.
class MailViewPool {
 public:
  virtual ~MailViewPool() = default;

  // Renders the blank page into every idle view, one after another; `done` runs at the end.
  virtual void warmUp(std::function<void()> done = {}) = 0;
  // The most recently returned idle view, or a new one.
  [[nodiscard]] virtual MailView* take() = 0;
  // Takes back a view this pool lent (anything else is ignored).
  virtual void recycle(MailView* view) = 0;
  [[nodiscard]] virtual std::size_t idleCount() const = 0;
  // Shows every page in the dark or the light scheme from now on, the pages shown now included.
  virtual void setDarkScheme(bool dark) = 0;
};

}  // namespace velmorant::render
