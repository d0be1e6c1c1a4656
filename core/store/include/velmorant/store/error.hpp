// The error every store, core-service and interface operation reports.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace velmorant {

struct CoreError {
  enum class Kind : std::uint8_t {
    Store,             // database, JSON and writer failures; `message` carries the text
    InvalidArgument,   // `message` says which argument and why
    NotConfigured,     // `message` names the feature
    UnsyncedChanges,   // `count` local changes not yet sent
    NotFound,          // a row that must exist does not
  };

  Kind kind = Kind::Store;
  std::string message;
  std::uint64_t count = 0;

  static CoreError store(std::string message) { return {Kind::Store, std::move(message), 0}; }
  static CoreError invalid_argument(std::string message) {
    return {Kind::InvalidArgument, std::move(message), 0};
  }
  static CoreError not_configured(std::string feature) {
    return {Kind::NotConfigured, std::move(feature), 0};
  }
  static CoreError unsynced_changes(std::uint64_t count) { return {Kind::UnsyncedChanges, {}, count}; }
  static CoreError not_found() { return {Kind::NotFound, {}, 0}; }

  bool is_store() const { return kind == Kind::Store; }
  bool is_not_found() const { return kind == Kind::NotFound; }

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> store_error(std::string message) {
  return std::unexpected(CoreError::store(std::move(message)));
}
inline std::unexpected<CoreError> not_found() { return std::unexpected(CoreError::not_found()); }

}  // namespace velmorant
