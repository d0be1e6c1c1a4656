// Records of the core object's ai operations, in their fields' order (the order they cross the
// exported interface in). A message's AI reach and the progress of the index by meaning are the
// store's own records (`AiReach`, `SearchIndexProgress`).
#pragma once

#include <cstdint>
#include <string>

#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/ai/embedding_reads.hpp"

namespace velmorant {

// A model as the interface names it: its display name and its size on disk in bytes.
struct ModelFact {
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const ModelFact&, const ModelFact&) = default;
};

struct ModelDownload {
  std::string file_name;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const ModelDownload&, const ModelDownload&) = default;
};

struct AiModelFacts {
  ModelFact triage;
  ModelFact embedding;
  bool platform_generation = false;  // the application gave a generation port
  friend bool operator==(const AiModelFacts&, const AiModelFacts&) = default;
};

// The kind of machine the application runs on; a phone may download models on battery.
enum class DeviceKind : std::uint8_t { desktop, phone };

struct DeviceFacts {
  DeviceKind kind = DeviceKind::desktop;
  std::uint64_t physical_memory = 0;
  friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

}  // namespace velmorant
