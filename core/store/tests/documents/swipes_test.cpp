#include "velmorant/store/documents/swipes.hpp"

#include <gtest/gtest.h>

namespace velmorant::swipes {
namespace {

using A = SwipeAction;

SwipeAvailability without(std::initializer_list<A> missing) {
  SwipeAvailability a;
  for (A m : missing) a.available[static_cast<std::size_t>(m)] = false;
  return a;
}

TEST(SwipeSettings, WritesTheFixedFormAndReadsItBack) {
  const Swipes s{A::Move, A::Flag, A::ReadUnread, A::Archive};
  EXPECT_EQ(write_swipes(s), R"({"leading_short":"move","leading_long":"flag","trailing_short":"read_unread","trailing_long":"archive"})");
  EXPECT_EQ(read_swipes(write_swipes(s), SwipeAvailability{}), s);
  for (int i = 0; i < 6; ++i) {
    const Swipes each{static_cast<A>(i), static_cast<A>((i + 1) % 6), static_cast<A>((i + 2) % 6), static_cast<A>((i + 3) % 6)};
    EXPECT_EQ(*parse_swipes(write_swipes(each)), each);
  }
  EXPECT_EQ(action_title(A::ReadUnread), "ReadUnread");
  EXPECT_EQ(action_name(A::ReadUnread), "read_unread");
}

TEST(SwipeSettings, DamagedOrAbsentValuesGiveTheDefaults) {
  const Swipes defaults{A::ReadUnread, A::Archive, A::Snooze, A::Trash};
  const Swipes custom{A::Flag, A::Move, A::Trash, A::Archive};
  struct Case {
    const char* name;
    std::optional<std::string_view> stored;
    Swipes expected;
  };
  const Case cases[] = {
      {"no row", std::nullopt, defaults},
      {"missing member", R"({"leading_short":"flag","leading_long":"move","trailing_short":"trash"})", defaults},
      {"capital name", R"({"leading_short":"Archive","leading_long":"move","trailing_short":"trash","trailing_long":"archive"})", defaults},
      {"doubled member", R"({"leading_short":"flag","leading_short":"flag","leading_long":"move","trailing_short":"trash","trailing_long":"archive"})", defaults},
      {"trailing text", R"({"leading_short":"flag","leading_long":"move","trailing_short":"trash","trailing_long":"archive"}x)", defaults},
      {"not json", "swipes", defaults},
      {"null-object form and unknown member",
       R"({"x":1,"leading_short":{"flag":null},"leading_long":"move","trailing_short":"trash","trailing_long":"archive"})", custom},
      {"array form", R"(["flag","move","trash","archive"])", custom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_swipes(c.stored, SwipeAvailability{}), c.expected) << c.name;
  }
  auto err = parse_swipes(R"({"leading_short":"flag"})");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "missing field `leading_long`");
  err = parse_swipes(R"(["flag"])");
  EXPECT_EQ(err.error().message, "invalid length 1, expected struct Swipes with 4 elements");
  err = parse_swipes(R"({"leading_short":"fling"})");
  EXPECT_EQ(err.error().message,
            "unknown variant `fling`, expected one of `read_unread`, `archive`, `snooze`, `trash`, `flag`, `move`");
}

TEST(SwipeSettings, UnavailableActionsFallBackSlotBySlot) {
  const SwipeAvailability no_snooze = without({A::Snooze});
  EXPECT_EQ(Swipes::defaults(no_snooze), (Swipes{A::ReadUnread, A::Archive, A::Flag, A::Trash}));
  // A stored snooze becomes that slot's default; the other slots keep their stored actions.
  const Swipes stored{A::Move, A::Snooze, A::Snooze, A::Flag};
  EXPECT_EQ(read_swipes(write_swipes(stored), no_snooze), (Swipes{A::Move, A::Archive, A::Flag, A::Flag}));
  EXPECT_EQ(first_unavailable(stored, no_snooze), std::optional<A>(A::Snooze));
  EXPECT_EQ(first_unavailable(stored, SwipeAvailability{}), std::nullopt);
  EXPECT_EQ(first_unavailable(stored, without({A::Flag, A::Move})), std::optional<A>(A::Move));
  EXPECT_TRUE(check_settable(stored, SwipeAvailability{}).has_value());
  auto refused = check_settable(stored, no_snooze);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CoreError::invalid_argument("a swipe can't be set to Snooze yet"));
}

TEST(SwipeSettings, StoredInTheSettingRow) {
  auto c = db::Connection::open("", db::OpenMode::Memory);
  ASSERT_TRUE(c.has_value());
  auto& conn = **c;
  ASSERT_TRUE(conn.exec("CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)").has_value());
  EXPECT_EQ(*load_swipes(conn, SwipeAvailability{}), Swipes::defaults(SwipeAvailability{}));
  const Swipes first{A::Flag, A::Move, A::Trash, A::Archive};
  const Swipes second{A::Archive, A::Archive, A::Archive, A::Archive};
  ASSERT_TRUE(save_swipes(conn, first).has_value());
  EXPECT_EQ(*load_swipes(conn, SwipeAvailability{}), first);
  ASSERT_TRUE(save_swipes(conn, second).has_value());
  EXPECT_EQ(*load_swipes(conn, SwipeAvailability{}), second);
  EXPECT_EQ(*conn.query_int64("SELECT count(*) FROM setting"), std::optional<std::int64_t>(1));
  ASSERT_TRUE(conn.exec("UPDATE setting SET value = 42").has_value());
  EXPECT_EQ(*load_swipes(conn, SwipeAvailability{}), Swipes::defaults(SwipeAvailability{}));
}

}  // namespace
}  // namespace velmorant::swipes
