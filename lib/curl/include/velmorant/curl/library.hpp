// libcurl's functions as the program calls them, taken from the library the first time something
// is sent. A launch that sends nothing never loads libcurl nor the libraries it brings (TLS,
// HTTP/2, IDN, LDAP, Kerberos...), which the dynamic loader would otherwise map and relocate
// before the first frame.
//
// Every caller asks `library()` before it makes its first handle and turns its error into its
// own; `api()` is for code that already holds a handle, so the library is there.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace velmorant::curl {

struct Library {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

// libcurl by the soname the build found, loaded and started (`curl_global_init`) once for the
// process, whichever thread asks first. When it cannot be loaded, every call gives the same
// error: "the HTTP library <soname> could not be loaded: " and the loader's reason.
[[nodiscard]] std::expected<const Library*, std::string> library();

// The loaded library. Only after `library()` succeeded (a handle in hand means it did).
[[nodiscard]] const Library& api();

// Loads the library named `soname` and takes every function above from it, without starting it
// or keeping it for `library()`: how a missing or wrong library is refused.
[[nodiscard]] std::expected<Library, std::string> load(const char* soname);

}  // namespace velmorant::curl
