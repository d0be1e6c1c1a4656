#include "velmorant/models/thread_names.hpp"

#include <gtest/gtest.h>

namespace velmorant::models {
namespace {

bindings::MailAddress address(std::optional<std::string> name, std::string email) {
  bindings::MailAddress a;
  a.name = std::move(name);
  a.email = std::move(email);
  return a;
}

bindings::MessageHeader from(std::optional<bindings::MailAddress> sender) {
  bindings::MessageHeader message;
  message.from = std::move(sender);
  return message;
}

TEST(ThreadNames, SenderNames) {
  const ThreadNames names("ann@example.com");
  struct Case {
    const char* name;
    std::optional<bindings::MailAddress> sender;
    const char* expected;
  };
  const Case cases[] = {
      {"own address in another case", address("Ann", "ANN@Example.com"), "Me"},
      {"display name", address("Bob Stone", "bob@example.com"), "Bob Stone"},
      {"name of spaces and tabs", address(" \t ", "bob@example.com"), "bob@example.com"},
      {"name kept with its spaces", address(" Bob ", "bob@example.com"), " Bob "},
      {"no name", address(std::nullopt, "bob@example.com"), "bob@example.com"},
      {"no sender", std::nullopt, "Unknown sender"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.displayName(from(c.sender)), c.expected);
  }
}

TEST(ThreadNames, WithoutOwnAddressNobodyIsMe) {
  const ThreadNames names("");
  EXPECT_EQ(names.displayName(from(address(std::nullopt, ""))), "");
  EXPECT_FALSE(names.isOwnAddress(std::string("")));
  EXPECT_FALSE(ThreadNames("a@b.c").isOwnAddress(std::nullopt));
  EXPECT_TRUE(ThreadNames("a@b.c").isOwnAddress(std::string("A@B.C")));
}

TEST(ThreadNames, Recipients) {
  const ThreadNames names("ann@example.com");
  bindings::MessageHeader message;
  EXPECT_EQ(names.recipientsText(message), "");
  message.to = {address("Ann", "carol@example.com"), address("Me Myself", "Ann@example.com"),
                address(std::nullopt, "dan@example.com")};
  EXPECT_EQ(names.recipientsText(message), "Ann, me, dan@example.com");
  EXPECT_EQ(ThreadNames::nameOrEmail(std::string("\n"), "x@y"), "\n");
}

}  // namespace
}  // namespace velmorant::models
