// The web view of a reader body: the mail engine's body pool makes one for every mail view, the
// reader and the composer place them in their layouts. It draws no background of its own, so the
// reader's surface shows behind the page; its context menu offers only Copy, Select All and Copy
// Link; the page's permission requests are refused; and for each scroll gesture it decides whether
// the page scrolls or the column around it does. Until its page has drawn (on a new surface of the
// engine's, or on one shown again after it was hidden) the view shows the backdrop's colour: the
// engine showed a white box there meanwhile. Main thread only.
#pragma once

#include <cstddef>
#include <memory>

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "velmorant/render/mail_web_view.hpp"
#include "velmorant/render/mail_web_view_pool.hpp"
#include "velmorant/render/wheel_route.hpp"

class QAbstractScrollArea;
class QKeyEvent;
class QWheelEvent;

namespace velmorant::render {

class MailBodyWebView : public QWebEngineView, public MailBodyView {
 public:
  explicit MailBodyWebView(QWidget* parent = nullptr);
  ~MailBodyWebView() override;

  // Keeps `mail` weakly, makes the page transparent and refuses what the page asks of the user.
  void host(MailWebView& mail) override;
  void pagePainted() override;

  [[nodiscard]] MailWebView* mail() const { return mail_.data(); }
  // Whether the current gesture goes to the enclosing scroll view.
  [[nodiscard]] bool toOuter() const { return toOuter_; }
  // The zoom factor over the layout's text scale.
  [[nodiscard]] double magnification() const;
  // The scroll handling of one wheel event that reached the page (`true`: the column took it).
  bool routeWheel(QWheelEvent& event);
  // The scroll handling of one key that reached the page (`true`: the column takes it, and
  // scrolls when `scroll`). While the page's owner scrolls it, Space, Shift+Space, Page Up and
  // Down, Home, End and the up and down arrows scroll the column.
  bool routeKey(const QKeyEvent& event, bool scroll = true);
  // Whether the view shows the backdrop in place of a page that has not drawn yet.
  [[nodiscard]] bool covered() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  [[nodiscard]] QAbstractScrollArea* enclosingScroll() const;
  void watchSurface();
  // Covers the view in the backdrop's colour until its page has drawn.
  void coverUntilDrawn();
  void uncover();

  QPointer<MailWebView> mail_;
  bool toOuter_ = false;
  QPointer<QWidget> watched_;
  QWidget* cover_ = nullptr;
  QTimer* coverLimit_ = nullptr;
  QMetaObject::Connection drawn_;  // the surface's frames counted once the page has drawn
};

// A pool of `count` body views (`MailBodyWebView`s) scaled and bounded by `layout`.
[[nodiscard]] std::unique_ptr<MailWebViewPool> makeBodyViewPool(CompiledContentRules rules, std::size_t count,
                                                                MailBodyLayout layout);

}  // namespace velmorant::render
