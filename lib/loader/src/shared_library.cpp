#include "velmorant/loader/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace velmorant::loader {

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view what, const char* soname) {
  std::string refusal = "the " + std::string(what) + " " + soname + " could not be loaded: ";
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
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
