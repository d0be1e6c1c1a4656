// How a thread names people: the account's own address is "Me" ("me" among recipients), a
// person with a display name is shown by it, anyone else by their address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

class ThreadNames {
 public:
  explicit ThreadNames(std::string ownAddress = {}) : ownAddress_(std::move(ownAddress)) {}

  const std::string& ownAddress() const { return ownAddress_; }

  bool isOwnAddress(const std::optional<std::string>& address) const;
  // The sender of a message as this thread names it.
  std::string displayName(const bindings::MessageHeader& message) const;
  // The recipients of a message joined by ", ".
  std::string recipientsText(const bindings::MessageHeader& message) const;
  // The name when it has a character other than a space or tab, else the address.
  static std::string nameOrEmail(const std::optional<std::string>& name, const std::string& email);

 private:
  bool isOwn(std::string_view email) const;
  std::string ownAddress_;
};

}  // namespace velmorant::models
