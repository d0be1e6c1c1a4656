#include "velmorant/core/names/vocabulary.hpp"

#include <gtest/gtest.h>

#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant {
namespace {

TEST(Names, LabelColoursInOrderAndByStoredName) {
  const std::vector<LabelColour> colours = api::label_colours();
  const std::vector<std::string_view> names = {"red",  "orange", "amber", "lime", "green", "mint",  "cyan",
                                               "sky",  "indigo", "violet", "pink", "brown", "slate", "grey"};
  ASSERT_EQ(colours.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(colours[i]), i);
    EXPECT_EQ(label_colour_name(colours[i]), names[i]);
    EXPECT_EQ(label_colour_from_name(names[i]), colours[i]) << names[i];
  }
}

TEST(Names, UnknownStoredNames) {
  struct LabelCase {
    const char* name;
    LabelColour colour;
  };
  for (const LabelCase& c : {LabelCase{"Red", LabelColour::grey}, LabelCase{"", LabelColour::grey},
                             LabelCase{" red", LabelColour::grey}, LabelCase{"grey", LabelColour::grey},
                             LabelCase{"gray", LabelColour::grey}, LabelCase{"slate", LabelColour::slate}}) {
    EXPECT_EQ(label_colour_from_name(c.name), c.colour) << c.name;
  }
  struct AccountCase {
    const char* name;
    AccountColour colour;
  };
  for (const AccountCase& c : {AccountCase{"plum", AccountColour::plum}, AccountCase{"Plum", AccountColour::teal},
                               AccountCase{"", AccountColour::teal}, AccountCase{"graphite", AccountColour::graphite}}) {
    EXPECT_EQ(account_colour::from_name(c.name), c.colour) << c.name;
  }
  struct RoleCase {
    const char* name;
    std::optional<ContainerRole> role;
  };
  for (const RoleCase& c : {RoleCase{"inbox", ContainerRole::inbox}, RoleCase{"Inbox", std::nullopt},
                            RoleCase{"snoozed", ContainerRole::snoozed}, RoleCase{"", std::nullopt},
                            RoleCase{"spam", std::nullopt}}) {
    EXPECT_EQ(role_from_name(c.name), c.role) << c.name;
  }
}

TEST(Names, AccentColourForANewAccount) {
  using enum AccountColour;
  struct Case {
    const char* name;
    std::vector<AccountColour> in_use;
    AccountColour expected;
  };
  const Case cases[] = {
      {"no accounts", {}, teal},
      {"teal, teal, blue", {teal, teal, blue}, plum},
      {"one of each of the first four", {teal, blue, plum, green}, graphite},
      {"a tie goes to the earlier colour", {teal, blue, plum, green, graphite}, teal},
      {"only a later colour is strictly fewer", {graphite, graphite, teal, blue, plum, green}, teal},
  };
  for (const Case& c : cases) EXPECT_EQ(account_colour::least_used(c.in_use), c.expected) << c.name;
}

TEST(Names, SwipeActionsInOrder) {
  EXPECT_EQ(api::swipe_actions(), (std::vector<SwipeAction>{SwipeAction::ReadUnread, SwipeAction::Archive,
                                                            SwipeAction::Snooze, SwipeAction::Trash,
                                                            SwipeAction::Flag, SwipeAction::Move}));
}

TEST(Names, SwipesAgainstTheCatalogue) {
  using A = SwipeAction;
  // Snooze is not available yet, so the trailing short swipe defaults to flag.
  EXPECT_EQ(api::default_swipes(), (Swipes{A::ReadUnread, A::Archive, A::Flag, A::Trash}));
  struct Case {
    const char* name;
    Swipes stored;
    Swipes read;
    std::optional<A> refused;
  };
  const Case cases[] = {
      {"snooze on the leading long swipe", {A::ReadUnread, A::Snooze, A::Flag, A::Trash},
       {A::ReadUnread, A::Archive, A::Flag, A::Trash}, A::Snooze},
      {"snooze everywhere", {A::Snooze, A::Snooze, A::Snooze, A::Snooze}, {A::ReadUnread, A::Archive, A::Flag, A::Trash},
       A::Snooze},
      {"available actions stay", {A::Move, A::Flag, A::Trash, A::Archive}, {A::Move, A::Flag, A::Trash, A::Archive},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(swipes::available_or_default(c.stored), c.read) << c.name;
    EXPECT_EQ(swipes::first_unavailable(c.stored), c.refused) << c.name;
  }
}

TEST(Names, ShownName) {
  EXPECT_EQ((MailAddress{"ann@x.org", "Ann"}).shown_name(), "Ann");
  EXPECT_EQ((MailAddress{"ann@x.org", ""}).shown_name(), "ann@x.org");
  EXPECT_EQ((MailAddress{"ann@x.org", std::nullopt}).shown_name(), "ann@x.org");
  EXPECT_EQ((MailAddress{"ann@x.org", " "}).shown_name(), " ");
}

}  // namespace
}  // namespace velmorant
