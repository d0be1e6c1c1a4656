// What travels when threads are dragged from the list onto a folder or a label of the sidebar:
// one line of text under the program's own data type, the account and then the thread ids, every
// number a signed decimal joined by single commas ("7,1201,1187"). The list writes it, the sidebar
// reads it; this is the only definition of the format. Main thread only.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace velmorant::shell::list {

class ThreadDrag {
 public:
  struct Payload {
    std::int64_t account = 0;
    std::vector<std::int64_t> threads;  // in the order written
    friend bool operator==(const Payload&, const Payload&) = default;
  };

  // The data type of the drag's text.
  static constexpr const char* pasteboardType = "co.tevrin.velmorant.threads";

  ThreadDrag() = delete;

  // The wire text: the account, then each thread, in order.
  [[nodiscard]] static QString text(std::int64_t account, const std::vector<std::int64_t>& threads);
  // A new drag item holding that text under `pasteboardType` and nothing else.
  [[nodiscard]] static std::unique_ptr<QMimeData> makeItem(std::int64_t account,
                                                           const std::vector<std::int64_t>& threads);
  // Reads the text: pieces split at commas, empty ones dropped, each converted to a signed 64-bit
  // number (an optional single sign, ASCII digits, nothing else, in range) or skipped; fewer than
  // two numbers give nothing, else the first is the account and the rest the threads.
  [[nodiscard]] static std::optional<Payload> parse(QStringView text);
  // The payload of a drag's data: nothing without text under `pasteboardType`.
  [[nodiscard]] static std::optional<Payload> payload(const QMimeData* data);
};

}  // namespace velmorant::shell::list
