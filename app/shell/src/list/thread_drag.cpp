#include "velmorant/shell/list/thread_drag.hpp"

#include <QMimeData>

#include <charconv>
#include <string>

namespace velmorant::shell::list {
namespace {

// An optional single "+" or "-", then one or more ASCII digits and nothing else, in range.
std::optional<std::int64_t> number(QStringView piece) {
  const std::string text = piece.toString().toStdString();
  const bool plus = !text.empty() && text[0] == '+';
  const bool minus = !text.empty() && text[0] == '-';
  const std::size_t firstDigit = (plus || minus) ? 1 : 0;
  if (firstDigit >= text.size()) return std::nullopt;
  for (std::size_t i = firstDigit; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* begin = text.data() + (plus ? 1 : 0);  // from_chars reads "-" but not "+"
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

QString ThreadDrag::text(std::int64_t account, const std::vector<std::int64_t>& threads) {
  QString out = QString::number(account);
  for (const std::int64_t thread : threads) out += u',' + QString::number(thread);
  return out;
}

std::unique_ptr<QMimeData> ThreadDrag::makeItem(std::int64_t account, const std::vector<std::int64_t>& threads) {
  auto item = std::make_unique<QMimeData>();
  item->setData(QString::fromLatin1(pasteboardType), text(account, threads).toUtf8());
  return item;
}

std::optional<ThreadDrag::Payload> ThreadDrag::parse(QStringView text) {
  std::vector<std::int64_t> numbers;
  for (const QStringView piece : text.split(u',', Qt::SkipEmptyParts)) {
    if (const auto value = number(piece)) numbers.push_back(*value);
  }
  if (numbers.size() < 2) return std::nullopt;
  Payload payload;
  payload.account = numbers.front();
  payload.threads.assign(numbers.begin() + 1, numbers.end());
  return payload;
}

std::optional<ThreadDrag::Payload> ThreadDrag::payload(const QMimeData* data) {
  const QString type = QString::fromLatin1(pasteboardType);
  if (data == nullptr || !data->hasFormat(type)) return std::nullopt;
  return parse(QString::fromUtf8(data->data(type)));
}

}  // namespace velmorant::shell::list
