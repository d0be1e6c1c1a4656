#include "velmorant/store/foundation/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmorant {
namespace {

TEST(CoreErrorText, DisplayTextsAndInterfaceTags) {
  struct Case {
    CoreError error;
    const char* text;
    std::uint8_t tag;
  };
  const Case cases[] = {
      {CoreError::store("disk I/O error"), "store error: disk I/O error", 1},
      {CoreError::store("busy", StoreFailure::Busy), "store error: busy", 1},
      {CoreError::invalid_argument("this label is managed by the provider"),
       "invalid argument: this label is managed by the provider", 2},
      {CoreError::not_configured("token_provider"), "not configured: token_provider", 3},
      {CoreError::not_found(), "not found", 4},
      {CoreError::unsynced_changes(3), "3 change(s) have not reached the server yet", 5},
      {CoreError::unsynced_changes(0), "0 change(s) have not reached the server yet", 5},
      {CoreError::store(""), "store error: ", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.text);
    std::string appended = "> ";
    c.error.fmt(appended);
    EXPECT_EQ(appended, std::string("> ") + c.text);
    std::ostringstream streamed;
    streamed << c.error;
    EXPECT_EQ(streamed.str(), c.text);
    EXPECT_EQ(wire_tag(c.error.kind), c.tag) << c.text;
    EXPECT_EQ(kind_from_wire_tag(c.tag), c.error.kind) << c.text;
  }
  EXPECT_EQ(kind_from_wire_tag(0), std::nullopt);
  EXPECT_EQ(kind_from_wire_tag(6), std::nullopt);
}

}  // namespace
}  // namespace velmorant
