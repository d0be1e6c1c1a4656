#include "velmorant/enchant/library.hpp"

#include "velmorant/loader/shared_library.hpp"

namespace velmorant::enchant {

std::expected<Library, std::string> load(const char* soname) {
  return loader::SharedLibrary::table<Library>("spelling library", soname, [](loader::SharedLibrary& so, Library& lib) {
    so.take(lib.broker_init, "enchant_broker_init");
    so.take(lib.broker_free, "enchant_broker_free");
    so.take(lib.broker_dict_exists, "enchant_broker_dict_exists");
    so.take(lib.broker_list_dicts, "enchant_broker_list_dicts");
    so.take(lib.broker_request_dict, "enchant_broker_request_dict");
    so.take(lib.broker_free_dict, "enchant_broker_free_dict");
    so.take(lib.dict_check, "enchant_dict_check");
  });
}

std::expected<const Library*, std::string> library() {
  static const std::expected<Library, std::string> once = load(VELMORANT_ENCHANT_SONAME);
  if (!once) return std::unexpected(once.error());
  return &*once;
}

}  // namespace velmorant::enchant
