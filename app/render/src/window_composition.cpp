#include "window_composition.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#if VELMORANT_QT_WIDGETS_PRIVATE
#include <QtWidgets/private/qwidget_p.h>
#include <QtWidgets/private/qwidgetrepaintmanager_p.h>
#endif

namespace velmorant::render {
namespace {

// The watch of kind `Watch` that `top` holds as a child (known by its name), made on first use.
template <class Watch>
Watch* watchOn(QWidget* top) {
  for (QObject* child : top->children()) {
    if (child->objectName() == QLatin1String(Watch::kName)) {
      if (auto* watch = dynamic_cast<Watch*>(child)) return watch;
    }
  }
  return new Watch(top);
}

#if VELMORANT_QT_WIDGETS_PRIVATE

QWidgetPrivate* privateOf(const QWidget* widget) { return QWidgetPrivate::get(const_cast<QWidget*>(widget)); }

// Watches a window put back on the raster path until Qt composes it through textures again (a
// texture widget entered it, however deep in a subtree), then has its whole backing store flushed
// with that first composed frame: the composed picture starts from the backing store as a
// texture, which is only refreshed where a frame flushed, and the raster frames in between
// flushed around it. The backing store itself is up to date, so nothing is painted again.
class ComposedAgainWatch final : public QObject {
 public:
  static constexpr char kName[] = "velmorant-composed-again-watch";

  explicit ComposedAgainWatch(QWidget* top) : QObject(top), top_(top) { setObjectName(QLatin1String(kName)); }

  void arm() {
    if (armed_) return;
    armed_ = true;
    top_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (armed_ && watched == top_ && event->type() == QEvent::UpdateRequest && privateOf(top_)->usesRhiFlush) {
      armed_ = false;
      top_->removeEventFilter(this);
      // Before this request's frame is painted and flushed.
      if (QWidgetRepaintManager* frames = privateOf(top_)->maybeRepaintManager()) {
        frames->markNeedsFlush(top_, QRegion(top_->rect()), QPoint());
      } else {
        top_->update();
      }
    }
    return false;
  }

 private:
  QWidget* top_;
  bool armed_ = false;
};

// Qt marks a window that ever held a texture widget for good: the mark (on the window and on
// every widget down to the texture widget) sends its frames to be composed, and it makes the
// window answer the window system's request to show an uncovered part again with an empty flush,
// taking the picture for a composed one that shows everything. On the raster path that flush
// shows nothing, so a menu, a dialog or a window that closed over this one stayed painted until
// something there was drawn again. Called once no texture widget is left in the window; one that
// comes in marks its way up to the window again.
void forgetTextureChildren(QWidget* top) {
  privateOf(top)->textureChildSeen = 0;
  for (QWidget* child : top->findChildren<QWidget*>()) {
    if (child->window() == top) privateOf(child)->textureChildSeen = 0;
  }
}

#endif

// Watches a top-level window's native window. Qt takes the widget's activation away before it
// destroys the native window for a new one, but the window system's focus is still on it then:
// that is what tells a replacement (made at once, in the same call) from a window closed while
// active, which is never reactivated.
class ActivationKeeper final : public QObject {
 public:
  static constexpr char kName[] = "velmorant-activation-keeper";

  explicit ActivationKeeper(QWidget* top) : QObject(top), top_(top) {
    setObjectName(QLatin1String(kName));
    top_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != top_ || event->type() != QEvent::PlatformSurface) return false;
    switch (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()) {
      case QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed:
        held_ = top_->windowHandle() != nullptr && QGuiApplication::focusWindow() == top_->windowHandle();
        // Qt makes the new native window within the same call; a window not made again by then
        // was closed, and one made later is not reactivated.
        if (held_) QTimer::singleShot(0, this, [this] { held_ = false; });
        break;
      case QPlatformSurfaceEvent::SurfaceCreated:
        if (!held_) break;
        held_ = false;
        // Once Qt has shown the new native window, which it does after making it.
        QTimer::singleShot(0, top_, [top = QPointer<QWidget>(top_)] {
          if (top && top->isVisible() && !top->isActiveWindow()) top->activateWindow();
        });
        break;
    }
    return false;
  }

 private:
  QWidget* top_;
  bool held_ = false;
};

}  // namespace

bool rasterReturnAvailable() {
#if VELMORANT_QT_WIDGETS_PRIVATE
  return QGuiApplication::platformName() == QLatin1String("xcb");
#else
  return false;
#endif
}

bool composesThroughTextures(const QWidget* widget) {
#if VELMORANT_QT_WIDGETS_PRIVATE
  return widget != nullptr && privateOf(widget->window())->usesRhiFlush;
#else
  (void)widget;
  return false;
#endif
}

bool holdsTextureWidget(const QWidget* widget) {
#if VELMORANT_QT_WIDGETS_PRIVATE
  if (widget == nullptr) return false;
  const QWidget* top = widget->window();
  if (privateOf(top)->renderToTexture) return true;
  for (const QWidget* child : top->findChildren<QWidget*>()) {
    if (privateOf(child)->renderToTexture && child->window() == top) return true;
  }
  return false;
#else
  (void)widget;
  return false;
#endif
}

bool returnToRaster(QWidget* widget) {
#if VELMORANT_QT_WIDGETS_PRIVATE
  if (widget == nullptr || !rasterReturnAvailable()) return false;
  QWidget* top = widget->window();
  QWidgetPrivate* state = privateOf(top);
  if (!state->usesRhiFlush || holdsTextureWidget(top)) return false;
  // The window keeps its native surface and its graphics resources for when a texture widget
  // comes back; only how its frames are flushed changes.
  state->usesRhiFlush = false;
  forgetTextureChildren(top);
  watchOn<ComposedAgainWatch>(top)->arm();
  return true;
#else
  (void)widget;
  return false;
#endif
}

void returnToRasterLater(QWidget* widget) {
  if (widget == nullptr || !rasterReturnAvailable()) return;
  QPointer<QWidget> top = widget->window();
  QTimer::singleShot(kRasterReturnDelay, top, [top] {
    if (top) returnToRaster(top);
  });
}

void keepActiveAcrossNewSurface(QWidget* widget) {
  if (widget == nullptr) return;
  watchOn<ActivationKeeper>(widget->window());
}

}  // namespace velmorant::render
