// The tiny models the build writes, and the pins a model table gives them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "velmorant/build_paths.h"
#include "velmorant/crypto/sha256.hpp"

namespace velmorant::ai_testing {

#ifdef VELMORANT_TINY_MODELS_DIR
inline std::filesystem::path tiny(const char* name) { return std::filesystem::path(VELMORANT_TINY_MODELS_DIR) / name; }
#endif

// The SHA-256 of a file as 64 lowercase hexadecimal characters.
inline std::string sha256_of(const std::filesystem::path& p) {
  // Read whole: a character at a time is slow under the sanitizers (the embedding model is 12 MB).
  std::string data(std::filesystem::file_size(p), '\0');
  std::ifstream(p, std::ios::binary).read(data.data(), static_cast<std::streamsize>(data.size()));
  return crypto::hex(crypto::sha256(data));
}

}  // namespace velmorant::ai_testing
