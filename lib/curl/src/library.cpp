#include "velmorant/curl/library.hpp"

#include "velmorant/loader/shared_library.hpp"

#include <cstdlib>

namespace velmorant::curl {
namespace {

constexpr std::string_view kWhat = "HTTP library";

// What the first call to `library()` leaves for every later one.
const std::expected<Library, std::string>& loaded() {
  static const std::expected<Library, std::string> once = []() -> std::expected<Library, std::string> {
    auto lib = load(VELMORANT_CURL_SONAME);
    if (!lib) return lib;
    if (const CURLcode started = lib->global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK) {
      return std::unexpected("the " + std::string(kWhat) + " " + VELMORANT_CURL_SONAME +
                             " could not be started: " + lib->easy_strerror(started));
    }
    return lib;
  }();
  return once;
}

}  // namespace

std::expected<Library, std::string> load(const char* soname) {
  return loader::SharedLibrary::table<Library>(kWhat, soname, [](loader::SharedLibrary& so, Library& lib) {
    so.take(lib.global_init, "curl_global_init");
    so.take(lib.free, "curl_free");
    so.take(lib.easy_init, "curl_easy_init");
    so.take(lib.easy_setopt, "curl_easy_setopt");
    so.take(lib.easy_getinfo, "curl_easy_getinfo");
    so.take(lib.easy_strerror, "curl_easy_strerror");
    so.take(lib.easy_cleanup, "curl_easy_cleanup");
    so.take(lib.slist_append, "curl_slist_append");
    so.take(lib.slist_free_all, "curl_slist_free_all");
    so.take(lib.multi_init, "curl_multi_init");
    so.take(lib.multi_setopt, "curl_multi_setopt");
    so.take(lib.multi_add_handle, "curl_multi_add_handle");
    so.take(lib.multi_remove_handle, "curl_multi_remove_handle");
    so.take(lib.multi_perform, "curl_multi_perform");
    so.take(lib.multi_socket_action, "curl_multi_socket_action");
    so.take(lib.multi_poll, "curl_multi_poll");
    so.take(lib.multi_wakeup, "curl_multi_wakeup");
    so.take(lib.multi_info_read, "curl_multi_info_read");
    so.take(lib.multi_cleanup, "curl_multi_cleanup");
    so.take(lib.url, "curl_url");
    so.take(lib.url_set, "curl_url_set");
    so.take(lib.url_get, "curl_url_get");
    so.take(lib.url_cleanup, "curl_url_cleanup");
  });
}

std::expected<const Library*, std::string> library() {
  const auto& lib = loaded();
  if (!lib) return std::unexpected(lib.error());
  return &*lib;
}

const Library& api() {
  const auto& lib = loaded();
  // Unreachable while callers keep to `library()` first: no handle exists without it.
  if (!lib) std::abort();
  return *lib;
}

}  // namespace velmorant::curl
