#include "mail_web_profile.hpp"

#include <QBuffer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>

#include "velmorant/render/cid_scheme_handler.hpp"
#include "velmorant/render/mail_schemes.hpp"
#include "velmorant/render/mail_web_engine.hpp"

namespace velmorant::render {
namespace {

// One image request of the page, living as long as the engine's job (a child of it).
class JobTask final : public QObject, public CidTask {
 public:
  explicit JobTask(QWebEngineUrlRequestJob* job) : QObject(job), job_(job) {}
  [[nodiscard]] QUrl url() const override { return job_->requestUrl(); }
  void answer(const std::optional<bindings::InlineImage>& image) override {
    if (!image) {
      job_->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* body = new QBuffer(job_);
    body->setData(reinterpret_cast<const char*>(image->data.data()),
                  static_cast<qsizetype>(image->data.size()));
    body->open(QIODevice::ReadOnly);
    job_->reply(QByteArray::fromStdString(image->mime), body);
  }

 private:
  QWebEngineUrlRequestJob* job_;
};

QString tokenOf(const QUrl& url, bool image) {
  QString rest = url.path();
  if (image) rest = rest.section(QLatin1Char('/'), 0, 0);
  return rest;
}

}  // namespace

class MailWebProfile::CidRouter final : public QWebEngineUrlSchemeHandler {
 public:
  explicit CidRouter(MailWebProfile& owner) : QWebEngineUrlSchemeHandler(&owner), owner_(owner) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override { owner_.cidRequested(job); }

 private:
  MailWebProfile& owner_;
};

MailWebProfile::MailWebProfile() {
  // The schemes and the shared drawing context exist before the first profile.
  prepareWebEngine();
  // A profile without a storage name is off the record: nothing reaches the disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
  profile_->setSpellCheckEnabled(false);
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });

  QWebEngineSettings* settings = profile_->settings();
  // Page scripts never run; the program's own scripts run in the application world.
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);

  cidRouter_ = new CidRouter(*this);
  profile_->installUrlSchemeHandler(kMailScheme, this);
  profile_->installUrlSchemeHandler(kCidScheme, cidRouter_);
}

MailWebProfile::~MailWebProfile() {
  profile_->removeAllUrlSchemeHandlers();
  delete profile_;
}

void MailWebProfile::publish(const QString& token, const QByteArray& page, CidSchemeHandler* images) {
  published_.insert(token, Published{page, images});
}

void MailWebProfile::withdraw(const QString& token) { published_.remove(token); }

void MailWebProfile::requestStarted(QWebEngineUrlRequestJob* job) {
  const auto it = published_.constFind(tokenOf(job->requestUrl(), false));
  if (it == published_.constEnd()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(it->page);
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

void MailWebProfile::cidRequested(QWebEngineUrlRequestJob* job) {
  const auto it = published_.constFind(tokenOf(job->requestUrl(), true));
  if (it == published_.constEnd() || it->images == nullptr) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  CidSchemeHandler* handler = it->images;
  auto* task = new JobTask(job);
  // A job the engine drops (navigation away, view reset) is stopped: it is never answered.
  QObject::connect(job, &QObject::destroyed, handler, [handler, task] { handler->stop(task); });
  handler->start(task);
}

}  // namespace velmorant::render
