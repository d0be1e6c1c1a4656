// The reader with real web views from the shared pool: bodies, the spare view, the image gate,
// the swap that keeps the scroll offset, clip release, links and hostile mail.
#include "velmorant/build_paths.h"
#include "velmorant/shell/reader/thread_view_controller.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QDir>
#include <QFontInfo>
#include <QPixmap>
#include <QScreen>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QScrollBar>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWheelEvent>

#include "palette/theme_scope.hpp"
#include "reader/support/threads.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "support/http_log.hpp"
#include "support/wait.hpp"
#include "velmorant/render/mail_body_web_view.hpp"
#include "velmorant/shell/reader/body_views.hpp"
#include "velmorant/testing/https_server.hpp"

namespace velmorant::shell::reader {
namespace {

using namespace std::chrono_literals;
using render::testing::HttpLog;
using render::testing::settle;
using render::testing::waitFor;
using testing::Message;

// The web view behind a mail view of the web engine's pool.
QWebEngineView* webOf(render::MailView* view) {
  return view == nullptr ? nullptr : static_cast<render::MailWebView*>(view)->webView();
}

QVariant runScript(render::MailView* view, const QString& script) {
  std::optional<QVariant> result;
  if (view == nullptr) return {};
  webOf(view)->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                         [&](const QVariant& value) { result = value; });
  EXPECT_TRUE(waitFor([&] { return result.has_value(); })) << script.toStdString();
  return result.value_or(QVariant());
}

QString bodyText(render::MailView* view) { return runScript(view, "document.body.innerText").toString(); }

std::string page(const std::string& text, int height = 0) {
  std::string style = height > 0 ? " style=\"height:" + std::to_string(height) + "px\"" : "";
  return "<!doctype html><html><body style=\"margin:0\"><div" + style + ">" + text + "</div></body></html>";
}

QByteArray png() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ReaderWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = makeBodyPool(1);
    ASSERT_TRUE(pool.has_value()) << pool.error().toStdString();
    pool_ = std::move(*pool);
    reader_ = std::make_unique<ThreadViewController>(CommandRegistry::fromCore());
    reader_->resize(900, 700);
    reader_->QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reader_.get()));
    reader_->bodyFor = [this](std::int64_t id) -> std::optional<bindings::BodyResult> {
      const auto found = bodies_.find(id);
      if (found != bodies_.end()) return found->second;
      return testing::ready(page("body " + std::to_string(id)));
    };
    reader_->remoteBodyFor = [this](std::int64_t id) -> std::optional<bindings::BodyResult> {
      const auto found = remote_.find(id);
      if (found == remote_.end()) return std::nullopt;
      return found->second;
    };
    reader_->imagesDecision = [this](std::int64_t) { return decision_; };
    reader_->onImagesNote = [this](const QString& note) { notes_.push_back(note); };
    reader_->onBodyShown = [this] { ++shown_; };
    reader_->setPool(pool_.get());
  }
  void TearDown() override {
    reader_.reset();  // gives its views back before the pool goes
    pool_.reset();
  }

  // Shows the thread and waits for its body.
  void showAndWait(const bindings::ThreadDetail& detail, std::optional<std::int64_t> message = std::nullopt) {
    const int before = shown_;
    reader_->show(detail, message);
    ASSERT_TRUE(waitFor([&] { return shown_ > before; }));
  }
  void renderAndWait(long long index) {
    const int before = shown_;
    reader_->renderCurrent(index);
    ASSERT_TRUE(waitFor([&] { return shown_ > before; }));
  }
  // Every view the pool lends accepts the test server's certificate.
  void acceptTestCertificates(int views) {
    std::vector<render::MailView*> taken;
    for (int i = 0; i < views; ++i) taken.push_back(pool_->take());
    for (auto* view : taken) {
      QObject::connect(webOf(view)->page(), &QWebEnginePage::certificateError,
                       [](const QWebEngineCertificateError& error) {
                         QWebEngineCertificateError accepted = error;
                         accepted.acceptCertificate();
                       });
      pool_->recycle(view);
    }
  }

  std::unique_ptr<render::MailViewPool> pool_;
  std::unique_ptr<ThreadViewController> reader_;
  std::map<std::int64_t, bindings::BodyResult> bodies_;
  std::map<std::int64_t, bindings::BodyResult> remote_;
  bindings::ImageDecision decision_ = bindings::ImageDecision::ask;
  std::vector<QString> notes_;
  int shown_ = 0;
};

TEST_F(ReaderWebTest, TheCurrentBodyRendersAndTheColumnScrollsOnlyForAnotherMessage) {
  bodies_[900103] = testing::ready(page("body 900103", 2000));
  showAndWait(testing::plainThread(3));
  ASSERT_NE(reader_->current(), nullptr);
  EXPECT_EQ(bodyText(reader_->current()), "body 900103");
  EXPECT_TRUE(reader_->bodyHost()->isVisible());
  EXPECT_FALSE(reader_->pendingNote()->isVisible());
  // The body is as tall as its page (it was one screen high, and scrolled on its own).
  ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().has_value(); }));
  EXPECT_EQ(reader_->bodyHeight(), static_cast<int>(std::ceil(*reader_->current()->contentHeight())));
  EXPECT_EQ(reader_->bodyHost()->height(), reader_->bodyHeight());

  QScrollBar* bar = reader_->scroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  // The same message again: the body keeps its height until the page tells it (it fell to one
  // screen meanwhile, and a busy machine laid the column out then: the column lost its place).
  const int height = reader_->bodyHeight();
  const int before = shown_;
  reader_->renderCurrent(2);
  EXPECT_EQ(reader_->bodyHeight(), height);
  ASSERT_TRUE(waitFor([&] { return shown_ > before; }));
  EXPECT_EQ(bar->value(), bar->maximum());
  renderAndWait(0);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bodyText(reader_->current()), "body 900101");

  // Empty again: the view goes back to the pool and the body host hides.
  const auto idle = pool_->idleCount();
  reader_->clear();
  EXPECT_EQ(reader_->current(), nullptr);
  EXPECT_EQ(pool_->idleCount(), idle + 1);
  EXPECT_FALSE(reader_->bodyHost()->isVisible());
}

TEST_F(ReaderWebTest, ASpareRenderedAheadIsShownWithoutANewRender) {
  showAndWait(testing::plainThread(3));
  render::MailView* first = reader_->current();
  reader_->prerenderSpare(900102, QString::fromStdString(page("ahead")));
  ASSERT_EQ(reader_->spareMessage(), 900102);
  // Asking again for the same message changes nothing.
  reader_->prerenderSpare(900102, QString::fromStdString(page("other")));
  settle(500ms);

  const int before = shown_;
  reader_->renderCurrent(1);
  EXPECT_EQ(shown_, before + 1);  // at once, from the spare
  EXPECT_FALSE(reader_->spareMessage());
  ASSERT_NE(reader_->current(), first);
  ASSERT_TRUE(waitFor([&] { return bodyText(reader_->current()) == "ahead"; }));
  EXPECT_EQ(pool_->idleCount(), 1u);  // the earlier view went back

  // Showing it again renders the stored body into the same view.
  render::MailView* spare = reader_->current();
  renderAndWait(1);
  EXPECT_EQ(reader_->current(), spare);
  EXPECT_EQ(bodyText(reader_->current()), "body 900102");
}

TEST_F(ReaderWebTest, TheImageGateOffersNotesJunkAndRemembersTheThread) {
  const auto detail = testing::plainThread(3);
  bodies_[900103] = testing::ready(page("three"), 2);
  bodies_[900102] = testing::ready(page("two"), 0);

  showAndWait(detail);
  EXPECT_EQ(reader_->blockedCount(), 2);
  EXPECT_TRUE(reader_->imagesBar()->isVisible());
  EXPECT_EQ(reader_->imagesBar()->label()->text(), "Images are not displayed.");
  EXPECT_EQ(reader_->imagesBar()->senderTitle().left(43), "Always display images from ann@example.com");
  EXPECT_TRUE(reader_->imagesBar()->senderButton()->isVisible());

  // Junk: a note without buttons, both commands say why, the thread is not remembered.
  decision_ = bindings::ImageDecision::never;
  renderAndWait(2);
  EXPECT_EQ(reader_->imagesBar()->label()->text(), "Images in Junk are not displayed.");
  EXPECT_FALSE(reader_->imagesBar()->threadButton()->isVisible());
  reader_->loadImages();
  reader_->alwaysLoadImages();
  const QString junk = "Images in Junk are never displayed. Move the message out of Junk to see them.";
  EXPECT_EQ(notes_, (std::vector<QString>{junk, junk}));
  EXPECT_TRUE(reader_->imagesThreads().empty());
  EXPECT_EQ(reader_->upgrade(), nullptr);

  // No blocked images: the bar hides; asking still remembers the thread.
  decision_ = bindings::ImageDecision::ask;
  renderAndWait(1);
  EXPECT_FALSE(reader_->imagesBar()->isVisible());
  EXPECT_EQ(reader_->blockedCount(), 0);
  EXPECT_FALSE(reader_->blockedDocument());
  notes_.clear();
  reader_->loadImages();
  EXPECT_EQ(notes_, std::vector<QString>{"This message has no blocked images."});
  EXPECT_TRUE(reader_->imagesThreads().contains(900));

  // Every later render of this thread with blocked images loads them without asking.
  remote_[900103] = testing::ready(page("three with images"), 0);
  reader_->renderCurrent(2);
  EXPECT_NE(reader_->upgrade(), nullptr);
  EXPECT_EQ(reader_->imagesBar()->label()->text(), "Loading images…");
  ASSERT_TRUE(waitFor([&] { return reader_->upgrade() == nullptr && !reader_->imagesBar()->isVisible(); }));
  EXPECT_EQ(bodyText(reader_->current()), "three with images");
  EXPECT_EQ(reader_->blockedCount(), 0);
}

TEST_F(ReaderWebTest, TrustingTheSenderLoadsOrSaysItCouldNot) {
  bodies_[900101] = testing::ready(page("plain"), 1);
  remote_[900101] = testing::ready(page("with images"), 0);
  showAndWait(testing::plainThread(1));

  reader_->alwaysLoadImages();  // no closure: nothing saved
  EXPECT_EQ(notes_, std::vector<QString>{"Couldn't save the change. Images from this sender still ask first."});
  EXPECT_EQ(reader_->upgrade(), nullptr);
  reader_->onTrustSender = [](std::int64_t) -> std::optional<QString> { return std::nullopt; };
  reader_->alwaysLoadImages();
  EXPECT_EQ(notes_.size(), 2u);
  EXPECT_EQ(reader_->upgrade(), nullptr);

  std::vector<std::int64_t> trusted;
  reader_->onTrustSender = [&](std::int64_t id) -> std::optional<QString> {
    trusted.push_back(id);
    return QString("ann@example.com");
  };
  reader_->alwaysLoadImages();
  EXPECT_EQ(trusted, std::vector<std::int64_t>{900101});
  EXPECT_EQ(notes_.back(), "Images from ann@example.com will always display.");
  ASSERT_TRUE(waitFor([&] { return bodyText(reader_->current()) == "with images"; }));
  EXPECT_FALSE(reader_->imagesBar()->isVisible());
}

TEST_F(ReaderWebTest, QuietLoadsNeverNoteAndFallBackToTheOffer) {
  decision_ = bindings::ImageDecision::show;
  bodies_[900101] = testing::ready(page("one"), 1);
  bodies_[900102] = testing::ready(page("two"), 1);
  remote_[900101] = testing::unavailable(bindings::BodyUnavailable::offline);
  remote_[900102] = testing::ready(page("two with images"), 0);
  showAndWait(testing::plainThread(2), 900101);
  EXPECT_TRUE(reader_->imagesBar()->isVisible());
  EXPECT_TRUE(reader_->imagesBar()->threadButton()->isVisible());  // back to the offer
  EXPECT_EQ(reader_->upgrade(), nullptr);

  renderAndWait(1);
  ASSERT_TRUE(waitFor([&] { return bodyText(reader_->current()) == "two with images"; }));
  EXPECT_FALSE(reader_->imagesBar()->isVisible());
  EXPECT_TRUE(notes_.empty());

  // The same document as the blocked one means nothing more can come: offline, quietly.
  remote_[900101] = bodies_[900101];
  renderAndWait(0);
  EXPECT_TRUE(reader_->imagesBar()->threadButton()->isVisible());
  EXPECT_TRUE(notes_.empty());
  // Asked for out loud, the same answer is a note.
  reader_->loadImages();
  EXPECT_EQ(notes_, std::vector<QString>{"Images can't load while you're offline."});
}

TEST_F(ReaderWebTest, APendingImageLoadResumesWhenItsBodyArrivesUnlessTheReaderMovedOn) {
  bodies_[900101] = testing::ready(page("one"), 1);
  bodies_[900102] = testing::ready(page("two"), 1);
  remote_[900102] = testing::pending();
  showAndWait(testing::plainThread(2));
  reader_->loadImages();
  ASSERT_TRUE(reader_->awaitingImages());
  EXPECT_EQ(*reader_->awaitingImages(), (std::pair<std::int64_t, bool>{900102, false}));
  EXPECT_EQ(reader_->imagesBar()->label()->text(), "Loading images…");
  EXPECT_FALSE(reader_->imagesBar()->threadButton()->isVisible());

  remote_[900102] = testing::ready(page("two with images"), 0);
  reader_->messageBodyChanged(900101);  // another message: ignored
  EXPECT_TRUE(reader_->awaitingImages());
  reader_->messageBodyChanged(900102);
  EXPECT_FALSE(reader_->awaitingImages());
  ASSERT_TRUE(waitFor([&] { return bodyText(reader_->current()) == "two with images"; }));

  // Moving to another message first cancels the wait.
  remote_[900102] = testing::pending();
  renderAndWait(1);
  reader_->loadImages();
  ASSERT_TRUE(reader_->awaitingImages());
  renderAndWait(0);
  EXPECT_FALSE(reader_->awaitingImages());

  // A remote body the core does not know, or one that failed, is a note.
  notes_.clear();
  remote_.erase(900101);
  reader_->loadImages();
  remote_[900101] = testing::unavailable(bindings::BodyUnavailable::failed);
  reader_->loadImages();
  EXPECT_EQ(notes_, (std::vector<QString>{"Couldn't load the images in this message.",
                                          "Couldn't load the images in this message."}));
  EXPECT_TRUE(reader_->imagesBar()->threadButton()->isVisible());
}

// The page's scroll offset in widget pixels.
double pageOffset(render::MailView* view) {
  return runScript(view, "window.scrollY").toDouble() * webOf(view)->page()->zoomFactor();
}

// The body's view lies over the part of the body the column shows, and its page is scrolled by
// as much as the view lies below the body's top.
void expectViewFollowsTheColumn(ThreadViewController& reader) {
  QWidget* web = webOf(reader.current());
  ASSERT_NE(web, nullptr);
  QWidget* clip = reader.scroll()->viewport();
  const int top = reader.bodyHost()->mapTo(clip, QPoint()).y();
  const int from = std::clamp(-top, 0, reader.bodyHeight());
  const int to = std::clamp(clip->height() - top, 0, reader.bodyHeight());
  EXPECT_EQ(web->parentWidget(), reader.bodyHost());
  EXPECT_LE(web->height(), 2 * clip->height()) << "the view paints at most two screens";
  EXPECT_LE(web->y(), from);
  EXPECT_GE(web->y() + web->height(), to);
  EXPECT_TRUE(waitFor([&] { return std::abs(pageOffset(reader.current()) - web->y()) < 1; }))
      << pageOffset(reader.current()) << " against the view at " << web->y();
}

TEST_F(ReaderWebTest, TheUpgradedBodyKeepsTheColumnsPlace) {
  bodies_[900101] = testing::ready(page("tall", 4000), 1);
  remote_[900101] = testing::ready(page("tall with images", 4000), 0);
  showAndWait(testing::plainThread(1));
  ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().has_value(); }));
  render::MailView* before = reader_->current();
  QScrollBar* column = reader_->scroll()->verticalScrollBar();
  column->setValue(reader_->bodyHost()->mapTo(reader_->column(), QPoint()).y() + 1500);
  const int value = column->value();
  ASSERT_GT(value, 1500);
  ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));
  reader_->loadImages();
  ASSERT_TRUE(waitFor([&] { return reader_->current() != before && reader_->upgrade() == nullptr; }));
  EXPECT_EQ(bodyText(reader_->current()), "tall with images");
  EXPECT_EQ(column->value(), value);
  ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));
}

TEST_F(ReaderWebTest, ABurstOfWidthChangesReleasesClipsOnce) {
  showAndWait(testing::plainThread(1));
  settle(400ms);
  const int before = reader_->clipReleases();
  // On a busy machine a step of the burst can take longer than the release's quiet interval
  // (150 ms); each such gap may rightly release once more.
  int slowGaps = 0;
  QElapsedTimer gap;
  for (int width : {880, 860, 840, 820, 800}) {
    if (gap.isValid() && gap.elapsed() >= 150) ++slowGaps;
    reader_->resize(width, 700);
    gap.start();
    settle(30ms);
  }
  settle(500ms);
  EXPECT_GE(reader_->clipReleases(), before + 1);
  EXPECT_LE(reader_->clipReleases(), before + 1 + slowGaps) << slowGaps << " slow steps";
  EXPECT_EQ(reader_->lastBodyWidth(), std::min(reader_->scroll()->viewport()->width(), 880) - 72);
  EXPECT_EQ(reader_->column()->width(), std::min(reader_->scroll()->viewport()->width(), 880));
}

// Clicks the element with `id` in the body (found in the page's coordinates, clicked in the
// view's, which the body's zoom magnifies).
void clickElement(render::MailView* view, const QString& id, Qt::MouseButton button = Qt::LeftButton) {
  const QJsonObject box = QJsonDocument::fromJson(
                              runScript(view, "JSON.stringify(document.getElementById('" + id +
                                                  "').getBoundingClientRect())")
                                  .toString()
                                  .toUtf8())
                              .object();
  const double zoom = webOf(view)->page()->zoomFactor();
  const QPoint centre(int((box["x"].toDouble() + 4) * zoom),
                      int((box["y"].toDouble() + box["height"].toDouble() / 2) * zoom));
  QWidget* surface = webOf(view)->focusProxy();
  ASSERT_NE(surface, nullptr);
  QTest::mouseClick(surface, button, {}, centre);
}

TEST_F(ReaderWebTest, OnlyWebAndMailLinksLeaveTheReader) {
  std::vector<QUrl> links;
  reader_->onLink = [&](const QUrl& url) { links.push_back(url); };
  bodies_[900101] = testing::ready(
      "<!doctype html><html><body>"
      "<p><a id='tel' href='tel:+15550100'>call</a></p>"
      "<p><a id='file' href='file:///etc/passwd'>file</a></p>"
      "<p><a id='js' href='JaVaScRiPt:document.title=1'>script</a></p>"
      "<p><a id='data' href='data:text/html,hi'>data</a></p>"
      "<p><a id='mail' href='MAILTO:ann@example.com'>mail</a></p>"
      "<p><a id='web' href='HTTPS://example.test/a'>web</a></p>"
      "<p><a id='blank' href='http://example.test/b' target='_blank'>blank</a></p>"
      "<iframe id='frame' style='width:300px;height:60px' srcdoc=\"<a href='https://example.test/frame' "
      "style='display:block;height:50px'>frame link</a>\"></iframe>"
      "</body></html>");
  showAndWait(testing::plainThread(1));
  render::MailView* view = reader_->current();
  for (const char* id : {"tel", "file", "js", "data", "frame"}) {
    clickElement(view, id);
    settle(150ms);
  }
  clickElement(view, "mail");
  ASSERT_TRUE(waitFor([&] { return links.size() == 1; }));
  clickElement(view, "web");
  ASSERT_TRUE(waitFor([&] { return links.size() == 2; }));
  clickElement(view, "blank");
  ASSERT_TRUE(waitFor([&] { return links.size() == 3; }));
  settle(500ms);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].scheme(), "mailto");
  EXPECT_EQ(links[1], QUrl("https://example.test/a"));
  EXPECT_EQ(links[2], QUrl("http://example.test/b"));
}

// The element with `id` in the body, as the reader shows it: its top and bottom in the column's
// visible part (widget pixels).
std::pair<int, int> elementInClip(ThreadViewController& reader, const QString& id) {
  const QJsonObject box = QJsonDocument::fromJson(
                              runScript(reader.current(), "JSON.stringify(document.getElementById('" + id +
                                                              "').getBoundingClientRect())")
                                  .toString()
                                  .toUtf8())
                              .object();
  QWebEngineView* web = webOf(reader.current());
  const double zoom = web->page()->zoomFactor();
  const int top = web->mapTo(reader.scroll()->viewport(), QPoint(0, static_cast<int>(box["top"].toDouble() * zoom))).y();
  return {top, top + static_cast<int>(box["height"].toDouble() * zoom)};
}

// Whatever scrolls the page on its own moves the column with it: links reached with Tab, an anchor
// of the mail followed, text found in the page, a selection dragged past the view's edge; the link
// and the anchor are where the column shows them. The page went 2,988 pixels down through a long
// body's links while the column stayed at its top.
TEST_F(ReaderWebTest, WhateverScrollsThePageMovesTheColumnWithIt) {
  std::string html = "<!doctype html><html><body style=\"margin:0\">"
                     "<p id=\"start\" style=\"margin:0 0 20px\"><a id=\"anchor\" href=\"#part\">To the part</a> "
                     "The start of a long letter.</p>";
  for (int i = 0; i < 12; ++i)
    html += "<p style=\"margin:0 0 900px\"><a id=\"link" + std::to_string(i) + "\" href=\"https://example.test/" +
            std::to_string(i) + "\">Link " + std::to_string(i) + "</a> and some words around it.</p>";
  html += "<h2 id=\"part\">The part</h2><p id=\"found\">A needle in the letter.</p><div style=\"height:3000px\"></div>"
          "</body></html>";
  bodies_[900101] = testing::ready(html);
  QScrollBar* column = reader_->scroll()->verticalScrollBar();
  QWidget* clip = reader_->scroll()->viewport();
  const auto inView = [&](const QString& id) {
    const auto [top, bottom] = elementInClip(*reader_, id);
    return top >= 0 && bottom <= clip->height();
  };
  struct Case {
    const char* name;
    std::function<void()> scrollThePage;  // as a person does
    QString shown;  // the element the page scrolled to, which the column shows (the engine places
                    // found text by a rule of its own)
  };
  const std::vector<Case> cases{
      {"links reached with Tab",
       [&] {
         QWidget* surface = webOf(reader_->current())->focusProxy();
         surface->setFocus();
         for (int i = 0; i < 5; ++i) QTest::keyClick(surface, Qt::Key_Tab);
       },
       QStringLiteral("link3")},
      {"an anchor of the mail followed", [&] { clickElement(reader_->current(), "anchor"); }, QStringLiteral("part")},
      {"text found in the page",
       [&] { webOf(reader_->current())->page()->findText(QStringLiteral("needle")); }, QString()},
      {"a selection dragged past the view's edge",
       [&] {
         QWidget* surface = webOf(reader_->current())->focusProxy();
         const QPoint from = surface->mapFrom(clip, QPoint(40, 10));
         QTest::mousePress(surface, Qt::LeftButton, {}, from);
         QTest::mouseMove(surface, from + QPoint(20, 40));
         const QPoint past(60, surface->height() + 40);
         for (int i = 0; i < 20; ++i) {
           QTest::mouseMove(surface, past + QPoint(0, i % 2));
           settle(50ms);
         }
         QTest::mouseRelease(surface, Qt::LeftButton, {}, past);
       },
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader_->clear();
    showAndWait(testing::plainThread(1));
    ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().value_or(0) > 10000; }));
    column->setValue(0);
    ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));
    c.scrollThePage();
    EXPECT_TRUE(waitFor([&] { return column->value() > 0; })) << "the column stayed at its top";
    settle(300ms);
    ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));
    if (!c.shown.isEmpty()) {
      const auto [top, bottom] = elementInClip(*reader_, c.shown);
      EXPECT_TRUE(inView(c.shown)) << c.shown.toStdString() << " lies at " << top << " to " << bottom
                                   << " in a view " << clip->height() << " high";
    }
  }
}

// The page of hostile mail: each way a page could run a script or reach a server, aimed at the
// two loopback servers (H: plain HTTP, S: HTTPS).
std::string hostilePage(const QString& h, const QString& s) {
  return QStringLiteral(
             "<!doctype html><html><head><title>calm</title>"
             "<meta http-equiv=\"refresh\" content=\"0;url=H/refresh\">"
             "<link rel=\"stylesheet\" href=\"H/style.css\"><link rel=\"stylesheet\" href=\"S/style.css\">"
             "<style>@font-face{font-family:f;src:url(S/font.woff)} body{font-family:f;background:url(H/background.png)}"
             " p{background-image:url('S/css.png')}</style>"
             "<script>document.title='owned';document.documentElement.setAttribute('data-owned','1')</script>"
             "<script src=\"H/script.js\"></script>"
             "</head><body><p>hello</p>"
             "<img src=\"x\" onerror=\"document.title='owned';document.documentElement.setAttribute('data-owned','2')\">"
             "<img id=\"http\" src=\"H/image.png\"><img id=\"https\" src=\"S/image.png\">"
             "<img srcset=\"H/srcset.png 1x, S/srcset.png 2x\">"
             "<iframe src=\"H/frame\"></iframe><iframe src=\"S/frame\"></iframe>"
             "<svg><image href=\"H/svg.png\" width=\"4\" height=\"4\"/></svg>"
             "</body></html>")
      .replace("H/", h + "/")
      .replace("S/", s + "/")
      .toStdString();
}

struct Servers {
  Servers() {
    https.routes().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png().toStdString(), "image/png");
    });
    https.start();
  }
  std::set<std::string> httpsPaths() {
    std::set<std::string> paths;
    for (const auto& request : https.requests()) paths.insert(request.path);
    return paths;
  }
  HttpLog http;
  velmorant::testing::HttpsServer https;
};

void expectNoScriptRan(render::MailView* view) {
  EXPECT_EQ(webOf(view)->page()->title(), "calm");
  EXPECT_TRUE(runScript(view, "document.documentElement.getAttribute('data-owned')").isNull());
  EXPECT_EQ(runScript(view, "document.title").toString(), "calm");
}

TEST_F(ReaderWebTest, HostileMailRunsNothingAndReachesNoServer) {
  Servers servers;
  const std::string hostile =
      hostilePage(servers.http.base(), QString::fromStdString(servers.https.base_url()));
  acceptTestCertificates(3);

  bodies_[900101] = testing::ready(hostile, 4);
  std::string withImages = hostile;
  withImages.insert(withImages.find("</body>"), "<p>images</p>");
  remote_[900101] = testing::ready(withImages, 0);
  showAndWait(testing::plainThread(1));
  settle(1500ms);
  expectNoScriptRan(reader_->current());
  EXPECT_EQ(servers.http.paths(), std::vector<std::string>{});
  EXPECT_EQ(servers.https.request_count(), 0u);

  // Images allowed: https images and only they connect.
  reader_->loadImages();
  ASSERT_TRUE(waitFor([&] { return reader_->upgrade() == nullptr && !reader_->imagesBar()->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return runScript(reader_->current(), "document.getElementById('https').naturalWidth").toInt() == 2; }));
  settle(1000ms);
  expectNoScriptRan(reader_->current());
  EXPECT_EQ(servers.http.paths(), std::vector<std::string>{});
  // Images, whether an element's or a style's, and nothing else: no style sheet, font or frame.
  for (const auto& path : servers.httpsPaths()) {
    EXPECT_TRUE(path == "/image.png" || path == "/srcset.png" || path == "/css.png") << path;
  }
  EXPECT_TRUE(servers.httpsPaths().contains("/image.png"));
}

TEST_F(ReaderWebTest, HostileMailThroughTheCoresSanitiser) {
  Servers servers;
  const std::string raw = hostilePage(servers.http.base(), QString::fromStdString(servers.https.base_url()));
  acceptTestCertificates(3);
  const bindings::SanitizedHtml blocked = bindings::sanitizeHtml(raw, false);
  const bindings::SanitizedHtml allowed = bindings::sanitizeHtml(raw, true);
  EXPECT_GT(blocked.remoteImagesBlocked, 0u);
  bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{blocked}};
  remote_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{allowed}};
  showAndWait(testing::plainThread(1));
  settle(1000ms);
  EXPECT_TRUE(reader_->imagesBar()->isVisible());
  EXPECT_TRUE(runScript(reader_->current(), "document.documentElement.getAttribute('data-owned')").isNull());
  EXPECT_EQ(servers.http.paths(), std::vector<std::string>{});
  EXPECT_EQ(servers.https.request_count(), 0u);

  reader_->loadImages();
  ASSERT_TRUE(waitFor([&] { return reader_->upgrade() == nullptr && !reader_->imagesBar()->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return servers.https.request_count() > 0; }));
  settle(1000ms);
  EXPECT_TRUE(runScript(reader_->current(), "document.documentElement.getAttribute('data-owned')").isNull());
  EXPECT_EQ(servers.http.paths(), std::vector<std::string>{});
  for (const auto& path : servers.httpsPaths()) {
    EXPECT_TRUE(path == "/image.png" || path == "/srcset.png" || path == "/css.png") << path;
  }
}

TEST_F(ReaderWebTest, AThreeMegabyteBodyRendersAndArabicReadsRightToLeft) {
  std::string big = "<!doctype html><html><body>";
  while (big.size() < 3'000'000) big += "<p>A line of a long newsletter, repeated to fill three megabytes.</p>";
  big += "<p id='end'>the end</p></body></html>";
  bodies_[900101] = testing::ready(big);
  const auto arabic = bindings::sanitizeHtml("<p>مرحبا بكم في الاجتماع</p>", false);
  bodies_[900102] = bindings::BodyResult{bindings::BodyResult::Ready{arabic}};
  showAndWait(testing::thread({{}, {.rtl = true}}), 900101);
  EXPECT_EQ(runScript(reader_->current(), "document.getElementById('end').textContent").toString(), "the end");

  renderAndWait(1);
  EXPECT_EQ(runScript(reader_->current(), "getComputedStyle(document.body).direction").toString(), "rtl");
}

// A vertical gesture over the body, or a scrolling key in it, scrolls the column even over a page
// taller than its view (it scrolled inside the page), and the page follows the column; a sideways
// gesture stays with the page.
// A body taller than its view shows no scroll bar of its own, in either appearance and after a
// switch, and gets it back when the view goes back to scrolling itself: a bar dragged there would
// put the page out of step with the column.
TEST_F(ReaderWebTest, ATallBodyShowsNoScrollBarOfItsOwn) {
  std::string html;
  for (int i = 0; i < 120; ++i) html += "<p>Paragraph " + std::to_string(i) + " of a long letter, with a few words.</p>";
  const QString barWidth = QStringLiteral("window.innerWidth - document.documentElement.clientWidth");
  struct Case {
    const char* name;
    bool dark;
    bool switched;  // the appearance changes while the body is shown
  };
  // Each case after the first is shown in a view given back to the pool and taken again (its next
  // page kept its own bar).
  for (const Case& c : {Case{"light", false, false}, Case{"dark", true, false}, Case{"light to dark", true, true},
                        Case{"dark to light", false, true}}) {
    SCOPED_TRACE(c.name);
    bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml(html, false)}};
    Theme::setAppearance(Appearance{c.switched ? !c.dark : c.dark, false}, false);
    reader_->clear();
    showAndWait(testing::plainThread(1));
    ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().has_value(); }));
    if (c.switched) Theme::setAppearance(Appearance{c.dark, false}, false);
    ASSERT_GT(*reader_->current()->contentHeight(), reader_->current()->widget()->height());
    EXPECT_TRUE(waitFor([&] { return runScript(reader_->current(), barWidth).toDouble() == 0; }))
        << runScript(reader_->current(), barWidth).toDouble();
    // Turned off and on again on the page shown, the bar comes and goes.
    reader_->current()->setScrolledByOwner(false);
    EXPECT_TRUE(waitFor([&] { return runScript(reader_->current(), barWidth).toDouble() > 0; }));
    reader_->current()->setScrolledByOwner(true);
    EXPECT_TRUE(waitFor([&] { return runScript(reader_->current(), barWidth).toDouble() == 0; }))
        << runScript(reader_->current(), barWidth).toDouble();
  }
  Theme::setAppearance(Appearance{false, false}, false);
}

// A body taller than 100,000 pixels is as tall as its page, and its last line can be scrolled to
// (it was cut at 100,000, and the rest out of reach).
TEST_F(ReaderWebTest, ABodyPastAHundredThousandPixelsReachesItsEnd) {
  bodies_[900101] = testing::ready(
      "<!doctype html><html><body style=\"margin:0\"><div style=\"height:150000px\">The start.</div>"
      "<p id=\"last\">The end.</p></body></html>");
  showAndWait(testing::plainThread(1));
  ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().value_or(0) > 150000; }));
  EXPECT_EQ(reader_->bodyHeight(), static_cast<int>(std::ceil(*reader_->current()->contentHeight())));
  QScrollBar* column = reader_->scroll()->verticalScrollBar();
  column->setValue(column->maximum());
  QWidget* web = webOf(reader_->current());
  EXPECT_EQ(web->y() + web->height(), reader_->bodyHeight());
  // The last line is inside the page's part in view.
  const QString inView = QStringLiteral(
      "(function () { var r = document.getElementById('last').getBoundingClientRect();"
      " return r.top >= 0 && r.bottom <= window.innerHeight; })()");
  EXPECT_TRUE(waitFor([&] { return runScript(reader_->current(), inView).toBool(); }));
}

TEST_F(ReaderWebTest, WheelAndKeysOverTheBodyScrollTheColumnAndThePageFollows) {
  bodies_[900101] = testing::ready(page("tall", 5000));
  showAndWait(testing::plainThread(1));
  auto* body = dynamic_cast<render::MailBodyWebView*>(webOf(reader_->current()));
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(waitFor([&] { return reader_->current()->contentHeight().has_value(); }));
  EXPECT_TRUE(reader_->current()->scrolledByOwner());
  QScrollBar* column = reader_->scroll()->verticalScrollBar();
  column->setValue(0);
  ASSERT_GT(column->maximum(), 3000);
  QWidget* surface = body->focusProxy();
  ASSERT_NE(surface, nullptr);
  const QPointF at(20, 20);
  for (int step = 0; step < 10; ++step) {
    QWheelEvent down(at, surface->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(surface, &down);
    EXPECT_TRUE(body->toOuter());
  }
  EXPECT_GT(column->value(), 0);
  ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));

  // A sideways wheel stays with the page.
  QWheelEvent across(at, surface->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(surface, &across);
  EXPECT_FALSE(body->toOuter());

  // The keys: each moves the column, never the page on its own.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool(int before, int after)> moved;
  };
  const int page = column->pageStep();
  const std::vector<Case> keys = {
      {Qt::Key_End, Qt::NoModifier, [&](int, int after) { return after == column->maximum(); }},
      {Qt::Key_Home, Qt::NoModifier, [](int, int after) { return after == 0; }},
      {Qt::Key_PageDown, Qt::NoModifier, [&](int before, int after) { return after == before + page; }},
      {Qt::Key_Space, Qt::NoModifier, [&](int before, int after) { return after == before + page; }},
      {Qt::Key_Down, Qt::NoModifier, [](int before, int after) { return after > before; }},
      {Qt::Key_Up, Qt::NoModifier, [](int before, int after) { return after < before; }},
      {Qt::Key_Space, Qt::ShiftModifier, [&](int before, int after) { return after == before - page; }},
      {Qt::Key_PageUp, Qt::NoModifier, [&](int before, int after) { return after == before - page; }},
  };
  column->setValue(0);
  for (const auto& c : keys) {
    const int before = column->value();
    QTest::keyClick(surface, c.key, c.modifiers);
    EXPECT_TRUE(c.moved(before, column->value())) << QKeySequence(c.key | c.modifiers).toString().toStdString() << ": "
                                                  << before << " to " << column->value();
    ASSERT_NO_FATAL_FAILURE(expectViewFollowsTheColumn(*reader_));
  }
}

// WCAG's relative luminance and contrast ratio of two colours.
double luminance(QRgb c) {
  const auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of `area` of `picture` (a scroll bar's track between its thumb and arrows).
QRgb commonestColour(const QImage& picture, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// What a person sees of a body: the most common colour of the view's visible pixels (the
// background) and the pixel that stands out most from it (the text's own colour, at the core of
// its strokes).
struct BodyPixels {
  QRgb background = 0;
  QRgb text = 0;
  double ratio = 0;
};

BodyPixels measureBody(ThreadViewController& reader, render::MailView* view) {
  QWidget* web = webOf(view);
  QWidget* clip = reader.scroll()->viewport();
  const QRect shown = QRect(web->mapTo(&reader, QPoint(0, 0)), web->size())
                          .intersected(QRect(clip->mapTo(&reader, QPoint(0, 0)), clip->size()));
  const QImage picture = reader.screen()->grabWindow(reader.winId()).toImage();
  const double ratio = picture.devicePixelRatio();
  const QImage area = picture.copy(QRect((shown.topLeft() * ratio), shown.size() * ratio));
  std::map<QRgb, int> counts;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x) ++counts[area.pixel(x, y) | 0xFF000000u];
  BodyPixels seen;
  if (counts.empty()) return seen;
  seen.background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  for (const auto& [colour, n] : counts) {
    const double c = contrast(colour, seen.background);
    if (c > seen.ratio) {
      seen.ratio = c;
      seen.text = colour;
    }
  }
  return seen;
}

// Bodies are readable in both appearances, whether the appearance was set before the body was
// shown or changes while it is shown, for ordinary mail and for mail that sets its own colours.
TEST_F(ReaderWebTest, BodyTextStandsOutFromItsBackgroundInBothAppearances) {
  struct Case {
    const char* name;
    const char* html;
    bool dark;
    bool switched;  // the appearance changes while the body is shown
  };
  const char* plain = "<p><b>HHHH IIII MMMM</b> plain words of a message</p>";
  const char* ownColours = "<p style=\"color:#333333\"><b>HHHH IIII MMMM</b> text in the sender's colour</p>";
  const Case cases[] = {
      {"plain, light", plain, false, false},          {"plain, dark", plain, true, false},
      {"plain, to dark", plain, true, true},          {"plain, back to light", plain, false, true},
      {"own colours, light", ownColours, false, false}, {"own colours, dark", ownColours, true, false},
      {"own colours, to dark", ownColours, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml(c.html, false)}};
    Theme::setAppearance(Appearance{c.switched ? !c.dark : c.dark, false}, false);
    reader_->clear();
    showAndWait(testing::plainThread(1));
    if (c.switched) Theme::setAppearance(Appearance{c.dark, false}, false);
    const QString scheme = c.dark ? QStringLiteral("dark") : QString();
    EXPECT_TRUE(waitFor([&] {
      return runScript(reader_->current(), "document.documentElement.getAttribute('data-scheme') || ''").toString() ==
             scheme;
    }));
    BodyPixels seen;
    // The engine paints on its own schedule: the picture is taken again until the text shows.
    const bool readable = waitFor([&] {
      seen = measureBody(*reader_, reader_->current());
      return seen.ratio >= 4.5;
    }, std::chrono::seconds(10));
    EXPECT_TRUE(readable) << "contrast " << seen.ratio << " of text " << QColor(seen.text).name().toStdString()
                          << " on " << QColor(seen.background).name().toStdString();
  }
  Theme::setAppearance(Appearance{}, false);
}

// A box of the body that scrolls on its own draws its scroll bars in the reader's appearance: dark
// on the dark background (they stayed light, the engine's own scheme), light in the light one, and
// light on the white card of mail that sets its own colours.
TEST_F(ReaderWebTest, AScrollingBoxOfTheBodyHasScrollBarsOfTheAppearance) {
  struct Case {
    const char* name;
    const char* colour;  // the text's own colour, if any
    bool dark;
    bool darkBars;
  };
  const Case cases[] = {{"light", "", false, false},
                        {"dark", "", true, true},
                        {"own colours, dark", "color:#333333;", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = std::string("<div style=\"overflow:scroll;height:120px;width:320px;") + c.colour +
                             "\"><p>" + std::string(60, 'w') + " words in a box that scrolls</p></div>";
    bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml(html, false)}};
    Theme::setAppearance(Appearance{c.dark, false}, false);
    reader_->clear();
    showAndWait(testing::plainThread(1));
    // The box's vertical scroll bar, in the view's pixels.
    const auto edge = [&](const char* side) {
      return runScript(reader_->current(), QStringLiteral("(function(){var b=document.body.querySelector('div');"
                                                           "var r=b.getBoundingClientRect();return %1;})()")
                                                .arg(QString::fromLatin1(side)))
          .toDouble();
    };
    double luma = -1;
    const bool drawn = waitFor([&] {
      const double zoom = webOf(reader_->current())->page()->zoomFactor();
      const double right = edge("r.right") * zoom;
      const double bar = edge("b.offsetWidth-b.clientWidth") * zoom;
      const double top = edge("r.top") * zoom;
      const double bottom = edge("r.top+b.clientHeight") * zoom;
      if (bar < 4) return false;
      QWidget* web = webOf(reader_->current());
      const QImage picture = reader_->screen()->grabWindow(reader_->winId()).toImage();
      const double ratio = picture.devicePixelRatio();
      const QPoint at = web->mapTo(reader_.get(), QPoint(0, 0));
      const QRect strip(QPoint(static_cast<int>((at.x() + right - bar + 2) * ratio), static_cast<int>((at.y() + top + 20) * ratio)),
                        QPoint(static_cast<int>((at.x() + right - 3) * ratio), static_cast<int>((at.y() + bottom - 20) * ratio)));
      if (strip.width() < 2 || strip.height() < 10) return false;
      luma = luminance(commonestColour(picture, strip));
      return c.darkBars ? luma < 0.2 : luma > 0.5;
    }, std::chrono::seconds(10));
    EXPECT_TRUE(drawn) << "the scroll bar's luminance " << luma;
  }
  Theme::setAppearance(Appearance{}, false);
}

// A body's text is as large as the interface's: the page's base size, zoomed, is the pixel size
// of the interface's text at every text size.
TEST_F(ReaderWebTest, BodyTextIsTheSizeOfTheInterfacesText) {
  shell::testing::ThemeScope theme;
  bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml("<p>words</p>", false)}};
  for (const auto size : {Theme::TextSize::small, Theme::TextSize::medium, Theme::TextSize::large}) {
    SCOPED_TRACE(Theme::pointSize(size));
    theme.setTextSize(size);
    reader_->clear();
    showAndWait(testing::plainThread(1));
    const double base =
        runScript(reader_->current(), "parseFloat(getComputedStyle(document.body).fontSize)").toDouble();
    EXPECT_EQ(base, kBodyBasePixels);
    const double zoom = webOf(reader_->current())->page()->zoomFactor();
    const double interface = QFontInfo(Theme::font(13)).pixelSize();
    EXPECT_NEAR(base * zoom, interface, 1.0) << "zoom " << zoom;
  }
}

// Pictures of the reader in both appearances, taken from the screen so that the web view's
// pixels are in them: an Arabic thread with its summary, rows and attachments, a body with
// blocked images under the offer, and a body in the sender's own colours.
void screenshot(QWidget& widget, const QString& name, const std::function<void()>& prepare) {
  const QString folder = QStringLiteral(VELMORANT_SCREENSHOTS);
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const bool dark : {false, true}) {
    Theme::setAppearance(Appearance{dark, false}, false);
    prepare();
    settle(300ms);
    const QPixmap picture = widget.screen()->grabWindow(widget.winId());
    ASSERT_FALSE(picture.isNull());
    const QString file = folder + "/" + name + (dark ? "-dark.png" : "-light.png");
    ASSERT_TRUE(picture.save(file, "PNG")) << file.toStdString();
  }
  Theme::setAppearance(Appearance{}, false);
}

TEST_F(ReaderWebTest, Screenshots) {
  auto arabic = testing::thread({{.from = "ahmad@example.com", .name = "\u0623\u062d\u0645\u062f", .rtl = true},
                                 {.from = "sara@example.com", .name = "\u0633\u0627\u0631\u0629", .rtl = true}});
  arabic.subject = "\u062e\u0637\u0629 \u0627\u0644\u0623\u0633\u0628\u0648\u0639";
  arabic.summary = "\u064a\u0642\u062a\u0631\u062d \u0623\u062d\u0645\u062f \u062a\u0623\u062c\u064a\u0644 "
                   "\u0627\u0644\u0625\u0637\u0644\u0627\u0642 \u0623\u0633\u0628\u0648\u0639\u064b\u0627.";
  arabic.summaryRtl = true;
  bindings::AttachmentInfo file;
  file.id = 5;
  file.name = "\u062a\u0642\u0631\u064a\u0631.pdf";
  file.size = 240'000;
  file.state = bindings::AttachmentState{bindings::AttachmentState::Local{}};
  arabic.messages[1].attachments = {file};
  const auto body = bindings::sanitizeHtml(
      "<p>\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a "
      "\u0627\u0644\u0627\u062c\u062a\u0645\u0627\u0639 \u064a\u0648\u0645 \u0627\u0644\u062e\u0645\u064a\u0633.</p>",
      false);
  bodies_[900102] = bindings::BodyResult{bindings::BodyResult::Ready{body}};
  reader_->resize(900, 760);
  showAndWait(arabic);
  reader_->bar()->configure("Inbox", 3, 12);
  screenshot(*reader_, "reader-arabic-thread", [&] { renderAndWait(1); });

  bodies_[900103] = testing::ready(page("A newsletter with pictures that are not shown."), 3);
  showAndWait(testing::plainThread(3));
  ASSERT_TRUE(reader_->imagesBar()->isVisible());
  screenshot(*reader_, "reader-image-bar", [&] { renderAndWait(2); });

  // Mail that sets its own colours keeps them, on a light card in the dark appearance.
  bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml(
      "<p style=\"color:#333333\">Text in the sender's own colour, with <a href=\"https://example.com\">a link</a>.</p>",
      false)}};
  screenshot(*reader_, "reader-own-colours", [&] { showAndWait(testing::plainThread(1)); });

  // A box of the body that scrolls on its own, with its scroll bars.
  bodies_[900101] = bindings::BodyResult{bindings::BodyResult::Ready{bindings::sanitizeHtml(
      "<p>Before the box.</p><div style=\"overflow:scroll;height:120px;width:360px\"><pre>" + std::string(30, '-') +
          " a line wider than its box " + std::string(30, '-') + "\n1\n2\n3\n4\n5\n6\n7\n8</pre></div>",
      false)}};
  screenshot(*reader_, "reader-scrolling-box", [&] {
    reader_->clear();
    showAndWait(testing::plainThread(1));
  });
}

}  // namespace
}  // namespace velmorant::shell::reader
