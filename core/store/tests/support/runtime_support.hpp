// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes.
#pragma once

#include <filesystem>

namespace velmorant::runtime_testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmorant::runtime_testing

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::runtime_testing {

// A small stand-in schema for exercising the writer and the readers without the real one:
// `container(id, account_id)`, `item(id, label, at)` and `link(id, item_id)`, whose reference to
// `item` is checked only at COMMIT.
std::unique_ptr<db::Connection> open_scratch_db(const std::string& path);

// A writer over a scratch database that records every summary its notifier receives.
class ScratchWriter {
 public:
  explicit ScratchWriter(Clock clock = nullptr);
  ~ScratchWriter();

  Writer writer;
  std::string db_path;
  // Summaries received by the notifier, in order.
  std::vector<ChangeSummary> notified();
  // Reads one integer on a fresh connection of its own (sees committed data only).
  std::int64_t count(const std::string& sql);
  // Called by the notifier before it records a summary (on the writer thread).
  std::function<void(const ChangeSummary&)> on_notify;

 private:
  TempDir dir_;
  std::mutex lock_;
  std::vector<ChangeSummary> notified_;
};

}  // namespace velmorant::runtime_testing
