// What a mail render can fail with, and what a render's caller gets back.
#pragma once

#include <expected>
#include <variant>

#include <QString>

namespace velmorant::render {

struct RenderingError {
  enum class Kind {
    navigationFailed,          // `description` is the failed load's own text
    rulesDidNotCompile,        // a content-rule list is not valid
    contentProcessTerminated,  // the page's render process ended during the render
  };
  Kind kind = Kind::navigationFailed;
  QString description;

  friend bool operator==(const RenderingError&, const RenderingError&) = default;
};

// A later render or a reset took over; owners treat it as no failure.
struct RenderCancelled {
  friend bool operator==(const RenderCancelled&, const RenderCancelled&) = default;
};

using RenderFailure = std::variant<RenderingError, RenderCancelled>;
using RenderResult = std::expected<void, RenderFailure>;

}  // namespace velmorant::render
