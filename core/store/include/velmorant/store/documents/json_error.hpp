// The error of reading or writing one stored JSON document.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant::json {

// Where reading stopped: 1-based line, and the column counted in bytes from the line's start.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct JsonError {
  std::string message;               // e.g. "missing field `label`"
  std::optional<Position> position;  // reading errors carry one, writing errors do not

  // The message, followed by " at line {} column {}" for a reading error.
  std::string text() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// CoreError::Store whose message is the error's text.
CoreError store_error_from_json(const JsonError& error);

}  // namespace velmorant::json
