// The catalogue changes the provider is asked to make and its answers: one label change at a time
// (a name travels with a recolour and a delete, as some services key labels by name) and folder
// creations. The provider contract takes and gives these records; the store builds the requests
// from its queued rows and settles the rows with the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmorant/store/accounts/mail_names.hpp"

namespace velmorant {

struct CreateLabel {
  std::string name;
  std::optional<LabelColour> colour;
  friend bool operator==(const CreateLabel&, const CreateLabel&) = default;
};
struct RenameLabel {
  std::string remote_id;
  std::string new_name;
  friend bool operator==(const RenameLabel&, const RenameLabel&) = default;
};
struct RecolourLabel {
  std::string remote_id;
  std::string name;
  std::optional<LabelColour> colour;
  friend bool operator==(const RecolourLabel&, const RecolourLabel&) = default;
};
struct DeleteLabel {
  std::string remote_id;
  std::string name;
  friend bool operator==(const DeleteLabel&, const DeleteLabel&) = default;
};
using LabelChange = std::variant<CreateLabel, RenameLabel, RecolourLabel, DeleteLabel>;

struct LabelChangeOutcome {
  enum class Kind : std::uint8_t { created, done, gone, retry, rejected };
  Kind kind = Kind::done;
  std::string text;  // created: the new remote id; retry, rejected: the reason

  static LabelChangeOutcome created(std::string remote_id) { return {Kind::created, std::move(remote_id)}; }
  static LabelChangeOutcome done() { return {Kind::done, {}}; }
  static LabelChangeOutcome gone() { return {Kind::gone, {}}; }
  static LabelChangeOutcome retry(std::string reason) { return {Kind::retry, std::move(reason)}; }
  static LabelChangeOutcome rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }
  friend bool operator==(const LabelChangeOutcome&, const LabelChangeOutcome&) = default;
};

struct FolderCreateOutcome {
  enum class Kind : std::uint8_t { created, retry, rejected };
  Kind kind = Kind::created;
  std::string text;  // created: the folder's remote id; retry, rejected: the reason

  static FolderCreateOutcome created(std::string remote_id) { return {Kind::created, std::move(remote_id)}; }
  static FolderCreateOutcome retry(std::string reason) { return {Kind::retry, std::move(reason)}; }
  static FolderCreateOutcome rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }
  friend bool operator==(const FolderCreateOutcome&, const FolderCreateOutcome&) = default;
};

}  // namespace velmorant
