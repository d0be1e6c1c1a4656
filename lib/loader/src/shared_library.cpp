#include "velmorant/loader/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace velmorant::loader {

namespace {

// The sanitizers' runtimes refuse RTLD_DEEPBIND: the library would call around them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnFirstAllowed = false;
#else
constexpr bool kOwnFirstAllowed = true;
#endif

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view what, const char* soname, Lookup lookup) {
  std::string refusal = "the " + std::string(what) + " " + soname + " could not be loaded: ";
  int flags = RTLD_NOW | RTLD_LOCAL;
  if (lookup == Lookup::own_first && kOwnFirstAllowed) flags |= RTLD_DEEPBIND;
  void* handle = dlopen(soname, flags);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(refusal + (why != nullptr ? why : "not found"));
  }
  return SharedLibrary(std::move(refusal), handle);
}

void* SharedLibrary::find(const char* name) {
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr && missing_.empty()) missing_ = name;
  return symbol;
}

std::expected<void, std::string> SharedLibrary::complete() {
  if (missing_.empty()) return {};
  dlclose(handle_);
  handle_ = nullptr;
  return std::unexpected(refusal_ + "it has no " + missing_);
}

}  // namespace velmorant::loader
