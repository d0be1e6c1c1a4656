// A journal socket of the test's own: binds a datagram socket in a temporary folder, points the
// log layer at it and reads back each line's fields (also lines sent as a memory file).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace velmorant::platform::testing {

using JournalFields = std::multimap<std::string, std::string>;

class FakeJournal {
 public:
  FakeJournal();
  ~FakeJournal();
  FakeJournal(const FakeJournal&) = delete;
  FakeJournal& operator=(const FakeJournal&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The next line's fields, or none within `wait`.
  [[nodiscard]] std::optional<JournalFields> receive(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The fields of a native datagram, or none when it is malformed.
  [[nodiscard]] static std::optional<JournalFields> parse(const std::string& bytes);

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace velmorant::platform::testing
