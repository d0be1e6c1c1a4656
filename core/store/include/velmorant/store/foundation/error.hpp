// The error every store, core-service and interface operation reports.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

namespace velmorant {

// What a database failure means for the caller: wait and try again (`Busy`), free space (`Full`),
// give up on the file (`Corrupt`), or anything else (`Other`). Store errors that do not come from
// SQLite are `Other`.
enum class StoreFailure : std::uint8_t { Other, Busy, Full, Corrupt };

// The declaration order of `Kind` is not the interface's: `wire_tag` gives the tags that the
// exported interface carries (Store 1, InvalidArgument 2, NotConfigured 3, NotFound 4,
// UnsyncedChanges 5).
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
  StoreFailure failure = StoreFailure::Other;  // for Kind::Store

  static CoreError store(std::string message, StoreFailure failure = StoreFailure::Other) {
    return {Kind::Store, std::move(message), 0, failure};
  }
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
  bool is_busy() const { return kind == Kind::Store && failure == StoreFailure::Busy; }
  bool is_full() const { return kind == Kind::Store && failure == StoreFailure::Full; }
  bool is_corrupt() const { return kind == Kind::Store && failure == StoreFailure::Corrupt; }

  // What the user and the error reports are shown: "store error: {}", "invalid argument: {}",
  // "not configured: {}" with the message, "not found", "{} change(s) have not reached the
  // server yet" with the count.
  [[nodiscard]] std::string display_text() const;
  // Appends the display text to `out`.
  void fmt(std::string& out) const;

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

// Writes the display text.
std::ostream& operator<<(std::ostream& out, const CoreError& error);

// The interface tag of a kind, 1 to 5.
[[nodiscard]] constexpr std::uint8_t wire_tag(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Store: return 1;
    case CoreError::Kind::InvalidArgument: return 2;
    case CoreError::Kind::NotConfigured: return 3;
    case CoreError::Kind::NotFound: return 4;
    case CoreError::Kind::UnsyncedChanges: return 5;
  }
  return 1;
}

// The kind of an interface tag; none outside 1 to 5.
[[nodiscard]] constexpr std::optional<CoreError::Kind> kind_from_wire_tag(std::uint8_t tag) {
  switch (tag) {
    case 1: return CoreError::Kind::Store;
    case 2: return CoreError::Kind::InvalidArgument;
    case 3: return CoreError::Kind::NotConfigured;
    case 4: return CoreError::Kind::NotFound;
    case 5: return CoreError::Kind::UnsyncedChanges;
    default: return std::nullopt;
  }
}

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> store_error(std::string message) {
  return std::unexpected(CoreError::store(std::move(message)));
}
inline std::unexpected<CoreError> not_found() { return std::unexpected(CoreError::not_found()); }

}  // namespace velmorant
