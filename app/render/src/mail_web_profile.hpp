// The shared browsing profile of mail views: off the record, no cache, no cookies, page scripts
// off, and the handlers of the two mail schemes. The "vl-mail" handler serves the page registered
// under a render's token; the "vl-cid" handler hands each image request to the mail view whose
// current token it carries (anything else is "not found").
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace velmorant::render {

class CidSchemeHandler;

class MailWebProfile : public QWebEngineUrlSchemeHandler {
 public:
  MailWebProfile();
  ~MailWebProfile() override;

  [[nodiscard]] QWebEngineProfile* profile() const { return profile_; }

  // The page of a render, served at "vl-mail:<token>" until withdrawn.
  void publish(const QString& token, const QByteArray& page, CidSchemeHandler* images);
  void withdraw(const QString& token);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  class CidRouter;
  struct Published {
    QByteArray page;
    CidSchemeHandler* images = nullptr;
  };

  void cidRequested(QWebEngineUrlRequestJob* job);

  QWebEngineProfile* profile_ = nullptr;
  CidRouter* cidRouter_ = nullptr;
  QHash<QString, Published> published_;
};

}  // namespace velmorant::render
