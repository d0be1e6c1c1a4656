#include "velmorant/render/cid_scheme_handler.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace velmorant::render {
namespace {

constexpr QLatin1String kPrefix("vl-cid:");
constexpr QLatin1String kRetry("?vl-retry-");

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict percent-decoding: a '%' without two hex digits, or bytes that are not UTF-8, fail.
std::optional<QString> percentDecoded(const QString& text) {
  const QByteArray in = text.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.append(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hexValue(in[i + 1]);
    const int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  QString decoded = QString::fromUtf8(out);
  if (decoded.toUtf8() != out) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<CidAddress> parseCidAddress(const QUrl& url) {
  QString rest = QString::fromUtf8(url.toEncoded());
  if (!rest.startsWith(kPrefix, Qt::CaseInsensitive)) return std::nullopt;
  rest = rest.mid(kPrefix.size());
  if (const qsizetype retry = rest.indexOf(kRetry); retry >= 0) rest.truncate(retry);
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (slash < 0) return std::nullopt;
  const QString written = rest.mid(slash + 1);
  return CidAddress{rest.left(slash), percentDecoded(written).value_or(written)};
}

CidSchemeHandler::CidSchemeHandler(QObject* parent) : QObject(parent) {}

CidSchemeHandler::~CidSchemeHandler() = default;

void CidSchemeHandler::start(CidTask* task) {
  Q_ASSERT(QThread::currentThread() == thread());
  const std::uint64_t serial = ++serial_;
  live_[task] = serial;
  const std::optional<CidAddress> address = parseCidAddress(task->url());
  if (!address || !scope_ || scope_->token != address->token || !scope_->images) {
    finish(task, serial, std::nullopt);
    return;
  }
  // The lookup may block on the core: it runs on the pool and its answer comes back here. The
  // handler is held weakly; the resolver is kept alive by the lookup.
  QPointer<CidSchemeHandler> self(this);
  std::shared_ptr<CidResolver> images = scope_->images;
  QString cid = address->cid;
  QThreadPool::globalInstance()->start([self, images, cid, task, serial] {
    std::optional<bindings::InlineImage> image = images->image(cid);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, task, serial, image = std::move(image)] {
          if (self) self->finish(task, serial, image);
        },
        Qt::QueuedConnection);
  });
}

void CidSchemeHandler::stop(CidTask* task) {
  Q_ASSERT(QThread::currentThread() == thread());
  live_.erase(task);
}

void CidSchemeHandler::finish(CidTask* task, std::uint64_t serial,
                              const std::optional<bindings::InlineImage>& image) {
  // A task that was stopped meanwhile gets no answer: it may be gone, and a new task may have
  // been made at its address since (the serial tells them apart).
  const auto it = live_.find(task);
  if (it == live_.end() || it->second != serial) return;
  live_.erase(it);
  task->answer(image);
}

}  // namespace velmorant::render
