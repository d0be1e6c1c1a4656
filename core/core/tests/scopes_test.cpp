#include "velmorant/core/scopes.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

constexpr const char* kGraph = "https://graph.microsoft.com";

TEST(Scopes, Matching) {
  const std::string qualified = std::string(kGraph) + "/Mail.ReadWrite";
  struct Case {
    std::string granted;
    std::string wanted;
    bool matches;
  };
  const Case cases[] = {
      {"mail.readwrite", "Mail.ReadWrite", true},
      {"Mail.ReadWrite", qualified, true},
      {"mail.READWRITE", qualified, true},
      {qualified, "Mail.ReadWrite", false},
      {"ReadWrite", "Mail.ReadWrite", false},
      {"Mail.ReadWrite", "xMail.ReadWrite", false},
      {"", "Mail.Send", false},
      {"Mail.Send", "Mail.ReadWrite", false},
      {"a/b", "x/a/b", false},
      // A cut inside a multi-byte character never matches.
      {"\x80" "b", "/\xc3\x80" "b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(provider::scope_matches(c.granted, c.wanted), c.matches) << c.granted << " / " << c.wanted;
  }
}

TEST(Scopes, AllGranted) {
  const std::vector<std::string> granted = {"Mail.ReadWrite", "Mail.Send"};
  EXPECT_EQ(provider::all_scopes_granted(WritePermit::Change, granted, {}), std::nullopt);
  EXPECT_EQ(provider::all_scopes_granted(WritePermit::Change, {}, {"Mail.ReadWrite"}), std::nullopt);
  EXPECT_EQ(provider::all_scopes_granted(WritePermit::Send, granted, {std::string(kGraph) + "/Mail.Send"}),
            WritePermit::Send);
  EXPECT_EQ(provider::all_scopes_granted(WritePermit::Change, granted, {"Mail.ReadWrite", "User.Read"}), std::nullopt);
  EXPECT_EQ(scopes::if_all_granted(42, granted, {"mail.send"}), 42);
}

}  // namespace
}  // namespace velmorant
