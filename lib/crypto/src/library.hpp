// libcrypto's digest functions as the SHA-256 code calls them, taken from the library the first
// time a digest starts.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <string>

namespace velmorant::crypto {

struct Library {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
};

// libcrypto by the soname the build found, loaded once for the process, whichever thread asks
// first; when it cannot be, every call gives the same error.
[[nodiscard]] std::expected<const Library*, std::string> library();

// Loads `soname` and takes every function above from it, without keeping it for `library()`.
[[nodiscard]] std::expected<Library, std::string> load(const char* soname);

}  // namespace velmorant::crypto
