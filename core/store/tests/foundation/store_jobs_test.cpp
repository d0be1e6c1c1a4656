#include <gtest/gtest.h>

#include <string>

#include "support/mail_store.hpp"
#include "velmorant/store/reads/people_reads.hpp"
#include "velmorant/store/foundation/store_jobs.hpp"

namespace velmorant {
namespace {

TEST(SwipeSettingJob, StoresAvailableSwipesAndRefusesUnavailableOnes) {
  mail_testing::MailStore db;
  SwipeAvailability availability;
  const Swipes chosen{SwipeAction::Flag, SwipeAction::Trash, SwipeAction::Archive, SwipeAction::ReadUnread};
  ASSERT_TRUE(swipes::set_swipes(db.store(), chosen, availability));
  auto read = db.read([&](db::Connection& conn) { return swipes::load_swipes(conn, availability); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, chosen);

  availability.available[static_cast<std::size_t>(SwipeAction::Snooze)] = false;
  const Swipes refused{SwipeAction::Flag, SwipeAction::Trash, SwipeAction::Snooze, SwipeAction::ReadUnread};
  auto st = swipes::set_swipes(db.store(), refused, availability);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(st.error().message, "a swipe can't be set to Snooze yet");
  EXPECT_EQ(db.text_of("SELECT value FROM setting WHERE key = 'swipes'"), swipes::write_swipes(chosen));
}

}  // namespace
}  // namespace velmorant
