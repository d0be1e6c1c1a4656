// Enchant's functions as the composer calls them, taken from the library the first time a
// composer asks for its dictionaries. A launch that composes nothing never loads Enchant nor the
// GLib module loader it brings, which the dynamic loader would otherwise map and relocate before
// the first frame.
#pragma once

#include <enchant.h>

#include <expected>
#include <string>

namespace velmorant::enchant {

struct Library {
  decltype(&::enchant_broker_init) broker_init = nullptr;
  decltype(&::enchant_broker_free) broker_free = nullptr;
  decltype(&::enchant_broker_dict_exists) broker_dict_exists = nullptr;
  decltype(&::enchant_broker_list_dicts) broker_list_dicts = nullptr;
  decltype(&::enchant_broker_request_dict) broker_request_dict = nullptr;
  decltype(&::enchant_broker_free_dict) broker_free_dict = nullptr;
  decltype(&::enchant_dict_check) dict_check = nullptr;
};

// Enchant by the soname the build found, loaded once for the process, whichever thread asks
// first. When it cannot be loaded, every call gives the same error: "the spelling library
// <soname> could not be loaded: " and the loader's reason.
[[nodiscard]] std::expected<const Library*, std::string> library();

// Loads the library named `soname` and takes every function above from it, without keeping it
// for `library()`: how a missing or wrong library is refused.
[[nodiscard]] std::expected<Library, std::string> load(const char* soname);

}  // namespace velmorant::enchant
