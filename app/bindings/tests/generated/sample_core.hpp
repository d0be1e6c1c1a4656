#pragma once

// The test double behind the sample definition's exports: shelves of notes that the generated
// bindings call, and that call the application's Clock and Watcher objects back through their
// registered tables. It decodes and encodes with the application's own converters; the tests
// check the bytes themselves where the format matters.

#include <velmorant/velmorant.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmorant::bindings::testing {

struct SampleCore {
  std::mutex mutex;
  std::vector<std::string> registered;        // table registrations, in order
  const VelmorantVtableClock* clockTable = nullptr;
  const VelmorantVtableWatcher* watcherTable = nullptr;
  std::map<std::uint64_t, int> references;    // live shelves: handle -> references
  int shelvesMade = 0;
  std::atomic<int> shelvesAlive{0};
  std::vector<std::vector<std::uint8_t>> argumentBytes;  // what put() received, as bytes
  std::atomic<std::uint64_t> lastDropped{0};  // the dropped callback's data of the last abandoned task
};

SampleCore& sampleCore();

// The last status a callback entry reported to the core, and its text or bytes.
struct EntryReport {
  std::int8_t code = 0;
  std::string text;
};

// Calls the registered Watcher entries directly, as the core's threads do.
EntryReport callDescribe(std::uint64_t handle, std::int64_t id, bool flag);
EntryReport callCheck(std::uint64_t handle, const std::string& title);
void callRelease(std::uint64_t handle);
std::uint64_t callClone(std::uint64_t handle);

}  // namespace velmorant::bindings::testing

extern std::atomic<int> gChecksumShift;
