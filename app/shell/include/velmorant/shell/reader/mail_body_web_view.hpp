// The web view of a mail body: the pool makes one for every mail view (`makeMailWebViewPool`), the
// reader and the composer place them in their layouts. It draws no background of its own, so the
// reader's surface shows behind the page; its context menu offers only Copy, Select All and Copy
// Link; the page's permission requests are refused; and for each scroll gesture it decides whether
// the page scrolls or the column around it does. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include "velmorant/render/mail_web_view.hpp"
#include "velmorant/render/mail_web_view_pool.hpp"

class QAbstractScrollArea;
class QWheelEvent;

namespace velmorant::shell::reader {

// What one scroll event is decided on.
struct WheelFacts {
  double deltaX = 0;
  double deltaY = 0;
  bool hasEnclosingScroll = false;
  bool mailExists = false;
  bool reportsHeights = false;            // the mail view's page heights have a listener
  std::optional<double> pageHeight;       // the page's height before magnification
  double magnification = 1;
  double boundsHeight = 0;
};

// True when the gesture goes to the enclosing scroll view: it is vertical, there is one, the mail
// view still exists and reports heights, and the whole page fits the view.
[[nodiscard]] bool wheelGoesOut(const WheelFacts& facts);

class MailBodyWebView : public QWebEngineView, public render::MailBodyView {
 public:
  explicit MailBodyWebView(QWidget* parent = nullptr);
  ~MailBodyWebView() override;

  // Keeps `mail` weakly, makes the page transparent and refuses what the page asks of the user.
  void host(render::MailWebView& mail) override;

  [[nodiscard]] render::MailWebView* mail() const { return mail_.data(); }
  // Whether the current gesture goes to the enclosing scroll view.
  [[nodiscard]] bool toOuter() const { return toOuter_; }
  // The zoom factor over the pool's text scale.
  [[nodiscard]] double magnification() const;
  // The scroll handling of one wheel event that reached the page (`true`: the column took it).
  bool routeWheel(QWheelEvent& event);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  [[nodiscard]] QAbstractScrollArea* enclosingScroll() const;
  void watchSurface();

  QPointer<render::MailWebView> mail_;
  bool toOuter_ = false;
  QPointer<QWidget> watched_;
};

// The text scale of bodies: the current text size in points over 13, read at each call.
[[nodiscard]] double bodyTextScale();

// The shared pool of body views (`MailBodyWebView`s) made with `count` views up front, the text
// scale read at each render, page zoom and heights up to 100000.
[[nodiscard]] std::unique_ptr<render::MailWebViewPool> makeMailWebViewPool(render::CompiledContentRules rules,
                                                                           std::size_t count);

}  // namespace velmorant::shell::reader
