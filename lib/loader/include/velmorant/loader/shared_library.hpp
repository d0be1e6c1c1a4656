// A shared library opened by its soname when the program first needs it, instead of by the dynamic
// loader at start, and the functions taken from it. The soname always comes from the build, never
// from input.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmorant::loader {

class SharedLibrary {
 public:
  // Opens `soname` with every symbol bound now, its own symbols kept out of the global scope.
  // Fails with "the <what> <soname> could not be loaded: " and the loader's reason.
  [[nodiscard]] static std::expected<SharedLibrary, std::string> open(std::string_view what, const char* soname);

  // Opens `soname` and fills a `Table` of its functions through `fill(library, table)` (its
  // `take`s): the table, the library kept open for the rest of the process, or the first refusal
  // (`open`'s, or the first function the library lacks, the library closed again).
  template <class Table, class Fill>
  [[nodiscard]] static std::expected<Table, std::string> table(std::string_view what, const char* soname, Fill&& fill) {
    auto opened = open(what, soname);
    if (!opened) return std::unexpected(opened.error());
    Table functions;
    fill(*opened, functions);
    if (auto done = opened->complete(); !done) return std::unexpected(done.error());
    return functions;
  }

  // Takes the function `name` into `slot` (nothing when the library lacks it: `complete` says so).
  template <class Function>
  void take(Function*& slot, const char* name) {
    // POSIX guarantees that a function's address survives the trip through void*.
    slot = reinterpret_cast<Function*>(find(name));
  }

  // After the last `take`: the library kept open for the rest of the process (what was taken from
  // it is used until the end), or the error naming the first function it lacked, the library
  // closed again.
  [[nodiscard]] std::expected<void, std::string> complete();

 private:
  SharedLibrary(std::string refusal, void* handle) : refusal_(std::move(refusal)), handle_(handle) {}
  void* find(const char* name);

  std::string refusal_;  // "the <what> <soname> could not be loaded: "
  void* handle_ = nullptr;
  std::string missing_;
};

}  // namespace velmorant::loader
