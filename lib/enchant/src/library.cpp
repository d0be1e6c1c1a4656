#include "velmorant/enchant/library.hpp"

#include "velmorant/loader/shared_library.hpp"

namespace velmorant::enchant {

std::expected<Library, std::string> load(const char* soname) {
  auto opened = loader::SharedLibrary::open("spelling library", soname);
  if (!opened) return std::unexpected(opened.error());
  loader::SharedLibrary& so = *opened;
  Library lib;
  so.take(lib.broker_init, "enchant_broker_init");
  so.take(lib.broker_free, "enchant_broker_free");
  so.take(lib.broker_dict_exists, "enchant_broker_dict_exists");
  so.take(lib.broker_request_dict, "enchant_broker_request_dict");
  so.take(lib.broker_free_dict, "enchant_broker_free_dict");
  so.take(lib.dict_check, "enchant_dict_check");
  if (auto done = so.complete(); !done) return std::unexpected(done.error());
  return lib;
}

std::expected<const Library*, std::string> library() {
  static const std::expected<Library, std::string> once = load(VELMORANT_ENCHANT_SONAME);
  if (!once) return std::unexpected(once.error());
  return &*once;
}

}  // namespace velmorant::enchant
