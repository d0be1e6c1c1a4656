// Where a shown message's inline images (its cid: parts) come from.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::render {

// Answers the bytes and type of one inline image by content id (without "cid:"), or nothing.
// Called off the main thread; it may block.
class CidResolver {
 public:
  virtual ~CidResolver() = default;
  [[nodiscard]] virtual std::optional<bindings::InlineImage> image(const QString& cid) = 0;
};

// The core's stored inline images of one message. Any failure of the core yields no image.
class CoreInlineImages final : public CidResolver {
 public:
  CoreInlineImages(bindings::Core core, std::int64_t message);
  [[nodiscard]] std::optional<bindings::InlineImage> image(const QString& cid) override;

 private:
  bindings::Core core_;
  std::int64_t message_;
};

}  // namespace velmorant::render
