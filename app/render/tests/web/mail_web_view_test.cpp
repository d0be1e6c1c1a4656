#include "velmorant/render/mail_web_view.hpp"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QScreen>
#include <QWidget>
#include <QImage>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "support/http_log.hpp"
#include "support/wait.hpp"
#include "window_composition.hpp"
#include "velmorant/render/mail_web_view_pool.hpp"
#include "velmorant/testing/https_server.hpp"

namespace velmorant::render {
namespace {

using render::testing::HttpLog;
using render::testing::settle;
using render::testing::waitFor;
using namespace std::chrono_literals;

QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Inline images by content id, present or not as a test decides.
class Images : public CidResolver {
 public:
  std::optional<bindings::InlineImage> image(const QString& cid) override {
    std::lock_guard lock(mutex_);
    asked.insert(cid);
    if (!present.contains(cid)) return std::nullopt;
    const QByteArray png = pngOf(4, 3);
    return bindings::InlineImage{bindings::Bytes(png.begin(), png.end()), "image/png"};
  }
  void add(const QString& cid) {
    std::lock_guard lock(mutex_);
    present.insert(cid);
  }
  bool wasAsked(const QString& cid) {
    std::lock_guard lock(mutex_);
    return asked.contains(cid);
  }

 private:
  std::mutex mutex_;
  QSet<QString> present;
  QSet<QString> asked;
};

// An inline image whose lookup waits until the test lets it go.
class HeldImage : public CidResolver {
 public:
  std::optional<bindings::InlineImage> image(const QString&) override {
    asked = true;
    (void)gate.try_acquire_for(std::chrono::seconds(20));  // a failed test does not hang the program
    return std::nullopt;
  }
  std::atomic<bool> asked = false;
  std::binary_semaphore gate{0};
};

QVariant runScript(MailWebView& view, const QString& script) {
  std::optional<QVariant> result;
  view.webView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                        [&](const QVariant& value) { result = value; });
  EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
  return result.value_or(QVariant());
}

class MailWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rules = CompiledContentRules::compile();
    ASSERT_TRUE(rules.has_value());
    rules_ = *rules;
  }

  MailWebViewPool& pool(MailBodyLayout layout = {}) {
    pool_ = std::make_unique<MailWebViewPool>(rules_, 1, nullptr, std::move(layout));
    return *pool_;
  }

  // A lent, visible view (pages that are not shown do not lay out after loading).
  MailWebView& shownView(MailBodyLayout layout = {}) {
    MailWebView* view = pool(std::move(layout)).take();
    view->webView()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view->webView()));
    return *view;
  }

  static RenderResult renderNow(MailWebView& view, const QString& document, bool remote = false,
                                std::shared_ptr<CidResolver> images = nullptr) {
    std::optional<RenderResult> result;
    view.render(document, remote, std::move(images), [&](RenderResult r) { result = std::move(r); });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(std::unexpected(RenderFailure(RenderCancelled{})));
  }

  CompiledContentRules rules_;
  std::unique_ptr<MailWebViewPool> pool_;
};

const QString kTall = QStringLiteral(
    "<!doctype html><html><body style=\"margin:0\"><div id=\"box\" style=\"height:150000px\">tall</div>"
    "</body></html>");

TEST_F(MailWebViewTest, HeightsAreReportedCappedAndOnlyOnChange) {
  MailWebView& view = shownView();
  std::vector<double> reported;
  view.onContentHeight = [&](double h) { reported.push_back(h); };
  ASSERT_TRUE(renderNow(view, kTall).has_value());
  ASSERT_TRUE(waitFor([&] { return view.pageHeight().has_value(); }));
  EXPECT_GE(*view.pageHeight(), 150000);
  EXPECT_EQ(view.contentHeight(), 100000);
  // Another height above the cap changes the page height only.
  runScript(view, "document.getElementById('box').style.height = '160000px'");
  ASSERT_TRUE(waitFor([&] { return view.pageHeight() >= 160000; }));
  settle(100ms);
  EXPECT_EQ(reported, std::vector<double>{100000});

  // A short page without any inline image still reports its height; the zoom scales it.
  pool_.reset();
  MailBodyLayout zoomed;
  zoomed.textScale = [] { return 2.0; };
  MailWebView& large = shownView(zoomed);
  ASSERT_TRUE(renderNow(large, "<!doctype html><html><body style=\"margin:0\"><div style=\"height:300px\">x</div>"
                               "</body></html>")
                  .has_value());
  ASSERT_TRUE(waitFor([&] { return large.contentHeight().has_value(); }));
  EXPECT_EQ(large.webView()->page()->zoomFactor(), 2.0);
  EXPECT_EQ(large.contentHeight(), 600);

  // A page in quirks mode reports nothing.
  ASSERT_TRUE(renderNow(large, "<html><body>quirks</body></html>").has_value());
  settle(300ms);
  EXPECT_FALSE(large.contentHeight().has_value());
}

TEST_F(MailWebViewTest, ALaterRenderOrAResetSupersedesTheEarlierOne) {
  MailWebView& view = shownView();
  std::vector<QString> ended;
  std::vector<QString> intervals;  // each render's interval, begun and ended, in order
  view.onRenderStarted = [&] { intervals.push_back("begin"); };
  view.onRenderEnded = [&](const QString& how) {
    ended.push_back(how);
    intervals.push_back(how);
  };
  std::optional<RenderResult> first;
  view.render(kTall, false, nullptr, [&](RenderResult r) { first = std::move(r); });
  const RenderResult second =
      renderNow(view, "<!doctype html><html><body style=\"margin:0\"><div style=\"height:200px\">b</div></body></html>");
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_TRUE(std::holds_alternative<RenderCancelled>(first->error()));
  EXPECT_TRUE(second.has_value());
  EXPECT_EQ(ended, (std::vector<QString>{"superseded", "ok"}));
  ASSERT_TRUE(waitFor([&] { return view.contentHeight().has_value(); }));
  settle(200ms);
  EXPECT_EQ(view.contentHeight(), 200);  // nothing of the tall page

  std::optional<RenderResult> third;
  view.render(kTall, false, nullptr, [&](RenderResult r) { third = std::move(r); });
  view.reset();
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->has_value());
  EXPECT_FALSE(view.shownDocument().has_value());
  EXPECT_FALSE(view.contentHeight().has_value());
  EXPECT_EQ(ended.back(), "superseded");
  EXPECT_EQ(intervals, (std::vector<QString>{"begin", "superseded", "begin", "ok", "begin", "superseded"}));
}

TEST_F(MailWebViewTest, InlineImagesComeThroughTheirSchemeAndRetry) {
  MailWebView& view = shownView();
  auto images = std::make_shared<Images>();
  images->add("logo@x");
  const QString page = QStringLiteral(
      "<!doctype html><html><body><img id=\"a\" src=\"vl-cid:logo@x\"><img id=\"b\" src=\"vl-cid:part/2\">"
      "</body></html>");
  ASSERT_TRUE(renderNow(view, page, false, images).has_value());
  ASSERT_TRUE(waitFor([&] { return runScript(view, "document.getElementById('a').naturalWidth").toInt() == 4; }));
  EXPECT_EQ(runScript(view, "document.getElementById('b').naturalWidth").toInt(), 0);
  EXPECT_TRUE(images->wasAsked("part/2"));
  EXPECT_TRUE(view.shownDocument()->contains("src=\"vl-cid:" + view.pageUrl().path() + "/logo@x\""));

  // The image arrives later; the retry asks again with its stamp, answered like the bare address.
  images->add("part/2");
  view.retryInlineImages();
  EXPECT_TRUE(waitFor([&] { return runScript(view, "document.getElementById('b').naturalWidth").toInt() == 4; }));
}

TEST_F(MailWebViewTest, AHostilePageReachesNoServer) {
  HttpLog http;
  velmorant::testing::HttpsServer https;
  https.routes().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    const QByteArray png = pngOf(2, 2);
    res.set_content(png.toStdString(), "image/png");
  });
  https.start();
  const QString h = http.base();
  const QString s = QString::fromStdString(https.base_url());
  const QString page =
      QStringLiteral(
          "<!doctype html><html><head>"
          "<link rel=\"stylesheet\" href=\"H/style.css\"><link rel=\"stylesheet\" href=\"S/style.css\">"
          "<link rel=\"preconnect\" href=\"H/\"><link rel=\"dns-prefetch\" href=\"H/\">"
          "<link rel=\"prefetch\" href=\"H/prefetch\"><link rel=\"icon\" href=\"H/favicon.ico\">"
          "<style>@font-face{font-family:f;src:url(H/font.woff)} @font-face{font-family:g;src:url(S/font.woff)}"
          "body{font-family:f,g;background:url(H/background.png)}</style>"
          "<meta http-equiv=\"refresh\" content=\"0;url=H/refresh\">"
          "<link rel=\"preload\" as=\"image\" href=\"H/preload.png\">"
          "<script src=\"H/script.js\"></script>"
          "<script>new WebSocket('ws://127.0.0.1:P/socket'); fetch('H/fetch');</script>"
          "</head><body background=\"H/body.png\"><p>hello</p>"
          "<img srcset=\"H/srcset.png 1x\"><input type=\"image\" src=\"H/input.png\">"
          "<svg width=\"10\" height=\"10\"><image href=\"H/svg.png\" width=\"10\" height=\"10\"/></svg>"
          "<audio src=\"H/audio.mp3\" autoplay></audio><embed src=\"H/embed.swf\">"
          "<form action=\"H/form\"><input name=\"q\" value=\"x\"></form>"
          "<img id=\"http\" src=\"H/image.png\"><img id=\"https\" src=\"S/image.png\">"
          "<img id=\"file\" src=\"file:///etc/hostname\"><img id=\"inline\" src=\"vl-cid:logo\">"
          "<iframe src=\"H/frame\"></iframe><iframe src=\"S/frame\"></iframe>"
          "<video src=\"H/video.mp4\" autoplay></video><object data=\"H/object.swf\"></object>"
          "<p><a id=\"ping\" href=\"https://example.test/link\" ping=\"H/ping\">a link</a></p>"
          "</body></html>")
          .replace("H/", h + "/")
          .replace("S/", s + "/")
          .replace(":P/", ":" + QString::number(QUrl(h).port()) + "/");

  MailWebView& view = shownView();
  QObject::connect(view.webView()->page(), &QWebEnginePage::certificateError,
                   [](const QWebEngineCertificateError& error) {
                     QWebEngineCertificateError accepted = error;
                     accepted.acceptCertificate();
                   });
  std::vector<QUrl> links;
  view.onLinkActivated = [&](const QUrl& url) { links.push_back(url); };
  auto images = std::make_shared<Images>();
  images->add("logo");
  ASSERT_TRUE(renderNow(view, page, false, images).has_value());
  ASSERT_TRUE(waitFor([&] { return runScript(view, "document.getElementById('inline').naturalWidth").toInt() == 4; }));
  EXPECT_EQ(runScript(view, "document.getElementById('file').naturalWidth").toInt(), 0);

  // Clicking the link with a ping: the owner gets the address, no ping leaves, the page stays.
  const QJsonObject box = QJsonDocument::fromJson(
      runScript(view, "JSON.stringify(document.getElementById('ping').getBoundingClientRect())").toString().toUtf8())
                              .object();
  const QPoint centre(int(box["x"].toDouble() + box["width"].toDouble() / 2),
                      int(box["y"].toDouble() + box["height"].toDouble() / 2));
  const QUrl shown = view.pageUrl();
  QWidget* surface = view.webView()->focusProxy();
  ASSERT_NE(surface, nullptr);
  QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
  ASSERT_TRUE(waitFor([&] { return !links.empty(); }));
  EXPECT_EQ(links[0], QUrl("https://example.test/link"));
  QTest::mouseClick(surface, Qt::MiddleButton, {}, centre);
  ASSERT_TRUE(waitFor([&] { return links.size() == 2; }));
  EXPECT_EQ(links[1], QUrl("https://example.test/link"));
  settle(1500ms);
  EXPECT_EQ(view.webView()->page()->url(), shown);
  EXPECT_EQ(http.paths(), std::vector<std::string>{});
  EXPECT_EQ(https.request_count(), 0u);

  // Remote images allowed: the https image and only it.
  ASSERT_TRUE(renderNow(view, page, true, images).has_value());
  EXPECT_TRUE(view.remoteImagesAllowed());
  ASSERT_TRUE(waitFor([&] { return runScript(view, "document.getElementById('https').naturalWidth").toInt() == 2; }));
  settle(1000ms);
  EXPECT_EQ(http.paths(), std::vector<std::string>{});
  std::set<std::string> paths;
  for (const auto& request : https.requests()) paths.insert(request.path);
  EXPECT_EQ(paths, std::set<std::string>{"/image.png"});

  // Back in the pool, the view blocks everything again.
  pool_->recycle(&view);
  EXPECT_FALSE(view.remoteImagesAllowed());
  https.clear_log();
  ASSERT_TRUE(renderNow(view, page, false, images).has_value());
  settle(800ms);
  EXPECT_EQ(https.request_count(), 0u);
}

TEST_F(MailWebViewTest, TheEndOfThePagesProcess) {
  MailWebView& view = shownView();
  ASSERT_TRUE(renderNow(view, kTall).has_value());
  ASSERT_TRUE(waitFor([&] { return view.contentHeight().has_value(); }));
  // While nothing renders, the shown page comes back on its own.
  int loads = 0;
  QObject::connect(view.webView()->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loads += ok ? 1 : 0; });
  const qint64 pid = view.webView()->page()->renderProcessPid();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return loads == 1; }));
  EXPECT_EQ(runScript(view, "document.getElementById('box') !== null").toBool(), true);

  // During a render, the render fails. The page's one inline image is held back, so the load
  // cannot finish before the process that shows the page ends.
  auto held = std::make_shared<HeldImage>();
  std::optional<RenderResult> result;
  view.render(QStringLiteral("<!doctype html><html><body><img src=\"vl-cid:slow\"></body></html>"), false, held,
              [&](RenderResult r) { result = std::move(r); });
  ASSERT_TRUE(waitFor([&] { return held->asked.load(); }));
  ::kill(static_cast<pid_t>(view.webView()->page()->renderProcessPid()), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  held->gate.release();
  ASSERT_FALSE(result->has_value());
  ASSERT_TRUE(std::holds_alternative<RenderingError>(result->error()));
  EXPECT_EQ(std::get<RenderingError>(result->error()).kind, RenderingError::Kind::contentProcessTerminated);
}

TEST_F(MailWebViewTest, ScrollingAndReleasingClippedBoxes) {
  MailWebView& view = shownView();
  ASSERT_TRUE(renderNow(view, "<!doctype html><html><body><div id=\"clip\" style=\"height:50px;overflow:hidden\">"
                              "<div style=\"height:400px\">inner</div></div><div style=\"height:3000px\"></div>"
                              "</body></html>")
                  .has_value());
  // The finished load released the clipped box already; a second pass finds nothing.
  EXPECT_TRUE(waitFor([&] { return runScript(view, "document.getElementById('clip').offsetHeight").toInt() >= 400; }));
  std::optional<int> released;
  view.releaseClips([&](int n) { released = n; });
  ASSERT_TRUE(waitFor([&] { return released.has_value(); }));
  EXPECT_EQ(*released, 0);
  view.scrollTo(300);
  std::optional<double> y;
  ASSERT_TRUE(waitFor([&] {
    y.reset();
    view.scrollY([&](double value) { y = value; });
    return waitFor([&] { return y.has_value(); }) && *y == 300;
  }));
}

// The page tells the offsets it reaches on its own, in widget pixels, and never the scrolls its
// owner asks for: an owner that follows the page moves with what the page did, not with its own
// echo.
TEST_F(MailWebViewTest, ThePageTellsTheScrollsItMakesOnItsOwn) {
  MailBodyLayout zoomed;
  zoomed.textScale = [] { return 1.5; };
  MailWebView& view = shownView(zoomed);
  std::vector<double> told;
  view.onPageScrolled = [&](double y) { told.push_back(y); };
  ASSERT_TRUE(renderNow(view, "<!doctype html><html><body style=\"margin:0\"><div style=\"height:4000px\">tall</div>"
                              "<p id=\"far\" style=\"margin:0\">far</p><div style=\"height:4000px\"></div></body></html>")
                  .has_value());
  const auto offset = [&] { return runScript(view, "window.scrollY").toDouble(); };
  view.scrollTo(300);
  ASSERT_TRUE(waitFor([&] { return std::abs(offset() - 300) < 1; }));
  settle(200ms);
  EXPECT_TRUE(told.empty()) << "the owner's own scroll was told back: " << told.front();

  // The page brings an element into view on its own: told where it went, zoomed.
  runScript(view, "document.getElementById('far').scrollIntoView({block: 'start'})");
  ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
  EXPECT_NEAR(told.back(), 4000 * 1.5, 2);
  EXPECT_NEAR(told.back(), offset() * 1.5, 1);

  // An anchor of the page followed: told, and its heights are still taken (the page's address
  // has a fragment now).
  told.clear();
  view.scrollTo(0);
  ASSERT_TRUE(waitFor([&] { return offset() < 1; }));
  runScript(view, "window.location.hash = 'far'");
  ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
  EXPECT_NEAR(told.back(), 4000 * 1.5, 2);
  const double height = view.contentHeight().value_or(0);
  runScript(view, "document.body.appendChild(document.createElement('div')).style.height = '500px'");
  EXPECT_TRUE(waitFor([&] { return view.contentHeight().value_or(0) >= height + 500 * 1.5 - 1; }))
      << view.contentHeight().value_or(0) << " after " << height;

  // A scroll of the page's own that the owner's next scroll overtakes is not told.
  told.clear();
  view.webView()->page()->runJavaScript("window.scrollTo(0, 900)", QWebEngineScript::ApplicationWorld);
  view.scrollTo(100);
  ASSERT_TRUE(waitFor([&] { return std::abs(offset() - 100) < 1; }));
  settle(200ms);
  EXPECT_TRUE(told.empty()) << told.front();
}

TEST_F(MailWebViewTest, TextSizeScriptFollowsTheScale) {
  double scale = 1;
  MailBodyLayout layout;
  layout.scaling = MailBodyLayout::Scaling::textSize;
  layout.textScale = [&] { return scale; };
  MailWebView& view = shownView(layout);
  QWebEngineScriptCollection& scripts = view.webView()->page()->scripts();
  const QString page = QStringLiteral("<!doctype html><html><body>x</body></html>");
  ASSERT_TRUE(renderNow(view, page).has_value());
  EXPECT_TRUE(scripts.find("vl-text-size").isEmpty());
  scale = 1.15;
  ASSERT_TRUE(renderNow(view, page).has_value());
  ASSERT_EQ(scripts.find("vl-text-size").size(), 1);
  EXPECT_TRUE(scripts.find("vl-text-size")[0].sourceCode().contains("'115%'"));
  EXPECT_EQ(scripts.find("vl-page-height").size(), 1);
  EXPECT_EQ(view.webView()->page()->zoomFactor(), 1.0);
  scale = 1;
  ASSERT_TRUE(renderNow(view, page).has_value());
  EXPECT_TRUE(scripts.find("vl-text-size").isEmpty());
  EXPECT_EQ(scripts.find("vl-page-height").size(), 1);
}

// A window that held a web view composes through textures (Qt's doing); once the view has gone
// back to the pool it flushes plain raster frames again, and when a view comes back the composed
// picture holds what the raster frames drew.
TEST_F(MailWebViewTest, AWindowGoesBackToRasterFramesOnceItsWebViewLeaves) {
  if (!rasterReturnAvailable()) GTEST_SKIP() << "needs Qt's private widget headers and X11";
  QWidget window;
  window.setAutoFillBackground(true);
  const auto fill = [&](QColor colour) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, colour);
    window.setPalette(palette);
  };
  fill(Qt::red);
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(composesThroughTextures(&window));
  const auto shows = [&](QPoint at, QColor colour) {
    return waitFor([&] {
      const QImage picture = window.screen()->grabWindow(window.winId()).toImage();
      const QColor seen = picture.pixelColor(at);
      return std::abs(seen.red() - colour.red()) < 8 && std::abs(seen.green() - colour.green()) < 8 &&
             std::abs(seen.blue() - colour.blue()) < 8;
    });
  };
  const QString green = QStringLiteral("<!doctype html><html><body style=\"margin:0;background:#00ff00\"></body></html>");
  const QPoint inView(100, 150);
  const QPoint beside(300, 150);

  MailWebViewPool& lender = pool();
  MailWebView* view = lender.take();
  const auto place = [&] {
    view->webView()->setParent(&window);
    view->webView()->setGeometry(0, 0, 200, 300);
    view->webView()->show();
  };
  place();
  ASSERT_TRUE(renderNow(*view, green).has_value());
  EXPECT_TRUE(holdsTextureWidget(&window));
  EXPECT_TRUE(composesThroughTextures(&window));
  EXPECT_TRUE(shows(inView, Qt::green));

  lender.recycle(view);
  ASSERT_TRUE(waitFor([&] { return !composesThroughTextures(&window); }));
  EXPECT_FALSE(holdsTextureWidget(&window));
  EXPECT_TRUE(shows(inView, Qt::red));
  fill(Qt::blue);  // a raster frame
  EXPECT_TRUE(shows(beside, Qt::blue));

  view = lender.take();
  place();
  ASSERT_TRUE(renderNow(*view, green).has_value());
  EXPECT_TRUE(composesThroughTextures(&window));
  EXPECT_TRUE(shows(inView, Qt::green));
  EXPECT_TRUE(shows(beside, Qt::blue));  // not the red of the last composed picture

  // A view leaving while another stays: still composed, until the last one leaves.
  MailWebView* other = lender.take();
  other->webView()->setParent(&window);
  other->webView()->setGeometry(200, 0, 100, 100);
  other->webView()->show();
  lender.recycle(view);
  settle(kRasterReturnDelay + std::chrono::milliseconds(300));
  EXPECT_TRUE(composesThroughTextures(&window));
  lender.recycle(other);
  EXPECT_TRUE(waitFor([&] { return !composesThroughTextures(&window); }));
}

// A window back on raster frames after its web view left gets its picture back where a popup
// (a menu, a dialog, another window) covered it: the window system asks for the uncovered part
// again, and that part of the backing store reaches the screen. Qt took the window for one still
// holding a texture widget and flushed nothing, so the popup stayed painted until something
// there was drawn again. Read from the screen (the X server's picture), not from the window.
TEST_F(MailWebViewTest, AWindowBackOnRasterFramesShowsWhatAClosedPopupCovered) {
  if (!rasterReturnAvailable()) GTEST_SKIP() << "needs Qt's private widget headers and X11";
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, Qt::red);
  window.setPalette(palette);
  window.setGeometry(40, 40, 400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto onScreen = [&](QPoint global, QColor colour) {
    return waitFor([&] {
      const QColor seen = window.screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
      return std::abs(seen.red() - colour.red()) < 8 && std::abs(seen.green() - colour.green()) < 8 &&
             std::abs(seen.blue() - colour.blue()) < 8;
    });
  };
  MailWebViewPool& lender = pool();
  MailWebView* view = lender.take();
  view->webView()->setParent(&window);
  view->webView()->setGeometry(0, 0, 200, 300);
  view->webView()->show();
  ASSERT_TRUE(renderNow(*view, QStringLiteral("<!doctype html><body style=\"background:#00ff00\"></body>")).has_value());
  ASSERT_TRUE(composesThroughTextures(&window));
  lender.recycle(view);
  ASSERT_TRUE(waitFor([&] { return !composesThroughTextures(&window); }));
  const QPoint covered = window.mapToGlobal(QPoint(300, 150));
  ASSERT_TRUE(onScreen(covered, Qt::red));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.setAutoFillBackground(true);
    QPalette yellow = popup.palette();
    yellow.setColor(QPalette::Window, Qt::yellow);
    popup.setPalette(yellow);
    popup.setGeometry(QRect(covered - QPoint(50, 50), QSize(100, 100)));
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    ASSERT_TRUE(onScreen(covered, Qt::yellow));
    popup.hide();
    ASSERT_TRUE(onScreen(covered, Qt::red)) << "the closed popup is still painted over the window";
  }
  EXPECT_FALSE(composesThroughTextures(&window));
}

// The first web view in a window drawn by raster has Qt replace the window's native window; the
// window system's focus went with the old one, so the window asks for it again: it stays the
// active window, with the keyboard in the field that had it.
TEST_F(MailWebViewTest, AWindowKeepsTheKeyboardWhenItsFirstWebViewArrives) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  field->setGeometry(210, 10, 180, 30);
  window.resize(400, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  const WId before = window.winId();

  MailWebView* view = pool().take();
  view->webView()->setParent(&window);
  view->webView()->setGeometry(0, 0, 200, 300);
  view->webView()->show();
  ASSERT_TRUE(renderNow(*view, QStringLiteral("<!doctype html><p>body</p>")).has_value());
  if (window.winId() == before) GTEST_SKIP() << "this Qt kept the window's native window";
  EXPECT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, QStringLiteral("ok"));
  EXPECT_EQ(field->text(), QStringLiteral("ok"));
}

TEST_F(MailWebViewTest, PoolLendsWarmsAndTakesBack) {
  MailWebViewPool pool(rules_, 2, nullptr, MailBodyLayout{});
  EXPECT_EQ(pool.idleCount(), 2u);
  MailWebView* taken = pool.take();
  bool warmed = false;
  pool.warmUp([&] { warmed = true; });
  ASSERT_TRUE(waitFor([&] { return warmed; }));
  EXPECT_FALSE(taken->shownDocument().has_value());  // taken before the warm-up: skipped
  MailWebView* idle = pool.take();
  EXPECT_EQ(idle->shownDocument(), QString(kBlankDocument));
  MailWebView* fresh = pool.take();  // none idle: a new one
  EXPECT_NE(fresh, taken);
  EXPECT_NE(fresh, idle);
  EXPECT_EQ(pool.idleCount(), 0u);
  fresh->onLinkActivated = [](const QUrl&) {};
  pool.recycle(fresh);
  pool.recycle(taken);
  pool.recycle(idle);
  EXPECT_EQ(pool.idleCount(), 3u);
  EXPECT_FALSE(static_cast<bool>(fresh->onLinkActivated));
  EXPECT_EQ(pool.take(), idle);  // the last returned is lent first
}

}  // namespace
}  // namespace velmorant::render
