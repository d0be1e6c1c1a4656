// Serves the inline images of the page a mail view shows, at addresses
// "vl-cid:<render token>/<content id>". Only requests that carry the current render's token are
// answered with an image; the lookup runs off the main thread and its answer is sent on the main
// thread, unless the request was stopped meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QObject>
#include <QString>
#include <QUrl>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/render/cid_resolver.hpp"

namespace velmorant::render {

// One image request of the page: its address and its one answer (nothing: "not found").
class CidTask {
 public:
  virtual ~CidTask() = default;
  [[nodiscard]] virtual QUrl url() const = 0;
  virtual void answer(const std::optional<bindings::InlineImage>& image) = 0;
};

// The parts of an inline image address: the render token and the content id (percent-decoded,
// or as written when it does not decode). Nothing when the address has no slash after the
// scheme. A trailing "?vl-retry-<stamp>" is ignored.
struct CidAddress {
  QString token;
  QString cid;
  friend bool operator==(const CidAddress&, const CidAddress&) = default;
};
[[nodiscard]] std::optional<CidAddress> parseCidAddress(const QUrl& url);

class CidSchemeHandler : public QObject {
 public:
  struct Scope {
    QString token;
    std::shared_ptr<CidResolver> images;  // may be null: every image is "not found"
  };

  explicit CidSchemeHandler(QObject* parent = nullptr);
  ~CidSchemeHandler() override;

  void setScope(std::optional<Scope> scope) { scope_ = std::move(scope); }
  [[nodiscard]] const std::optional<Scope>& scope() const { return scope_; }

  // A task started; the handler answers it once unless it is stopped first. The task must stay
  // valid until it is answered or stopped.
  void start(CidTask* task);
  // The page no longer wants the task: no answer is ever sent for it.
  void stop(CidTask* task);

  [[nodiscard]] std::size_t liveCount() const { return live_.size(); }

 private:
  void finish(CidTask* task, std::uint64_t serial, const std::optional<bindings::InlineImage>& image);

  std::optional<Scope> scope_;
  std::unordered_map<CidTask*, std::uint64_t> live_;  // started, neither answered nor stopped
  std::uint64_t serial_ = 0;
};

}  // namespace velmorant::render
