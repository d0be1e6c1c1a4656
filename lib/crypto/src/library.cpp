#include "library.hpp"

#include "velmorant/loader/shared_library.hpp"

namespace velmorant::crypto {

std::expected<Library, std::string> load(const char* soname) {
  return loader::SharedLibrary::table<Library>("digest library", soname, [](loader::SharedLibrary& so, Library& lib) {
    so.take(lib.md_ctx_new, "EVP_MD_CTX_new");
    so.take(lib.md_ctx_free, "EVP_MD_CTX_free");
    so.take(lib.digest_init, "EVP_DigestInit_ex");
    so.take(lib.digest_update, "EVP_DigestUpdate");
    so.take(lib.digest_final, "EVP_DigestFinal_ex");
    so.take(lib.sha256, "EVP_sha256");
  }, loader::SharedLibrary::Lookup::own_first);
}

std::expected<const Library*, std::string> library() {
  // never destroyed: digests may still run on the core's threads while the process exits
  static const auto& once = *new std::expected<Library, std::string>(load(VELMORANT_CRYPTO_SONAME));
  if (!once) return std::unexpected(once.error());
  return &*once;
}

}  // namespace velmorant::crypto
