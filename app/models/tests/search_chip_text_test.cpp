#include "velmorant/models/search_chip_text.hpp"

#include <gtest/gtest.h>

#include "settings_env.hpp"

namespace velmorant::models {
namespace {

using bindings::PeopleField;
using bindings::PeopleNote;
using V = bindings::SearchChipValue;
using testing::ScopedDateSettings;
using testing::utcMs;

const std::vector<PeopleNote> kPeople = {
    {"ann", PeopleField::from, 1, {"Ann Lee"}},
    {"bob", PeopleField::to, 4, {"Bob A", "Bob B", "Bob C"}},
    {"bob", PeopleField::from, 2, {"Bob A", "Bob B"}},
    {"zed", PeopleField::from, 0, {}},
    {"cy", PeopleField::from, 1, {}},
};

TEST(SearchChipText, Titles) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  const std::int64_t now = utcMs(2025, 6, 15, 12, 0);
  struct Case {
    const char* name;
    V value;
    const char* expected;
  };
  const Case cases[] = {
      {"from one match", V{V::From{"ann"}}, "From: Ann Lee"},
      {"to several", V{V::To{"bob"}}, "To: bob · 4 people"},
      {"from note not for to", V{V::To{"ann"}}, "To: ann"},
      {"no one matched", V{V::From{"zed"}}, "From: zed"},
      {"one match without names", V{V::From{"cy"}}, "From: cy"},
      {"subject", V{V::Subject{"invoice"}}, "Subject: invoice"},
      {"attachment", V{V::HasAttachment{}}, "Has attachment"},
      {"file kind", V{V::FileKind{bindings::FileKind::pdf}}, "PDF"},
      {"spreadsheet", V{V::FileKind{bindings::FileKind::spreadsheet}}, "Spreadsheet"},
      {"any time", V{V::Date{}}, "Any time"},
      {"before", V{V::Date{std::nullopt, utcMs(2025, 3, 5, 0, 0)}}, "Before 5 Mar"},
      {"since last year", V{V::Date{utcMs(2024, 3, 5, 0, 0), std::nullopt}}, "Since 5 Mar 2024"},
      {"a month", V{V::Date{utcMs(2025, 3, 1, 0, 0), utcMs(2025, 4, 1, 0, 0)}}, "1 Mar \u2013 31 Mar"},
      {"role", V{V::FolderRole{bindings::ContainerRole::snoozed}}, "In Snoozed"},
      {"named folder", V{V::FolderNamed{"Receipts"}}, "In Receipts"},
      {"unread", V{V::Unread{}}, "Unread"},
      {"read", V{V::Read{}}, "Read"},
      {"flagged", V{V::Flagged{}}, "Flagged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SearchChipText::title(c.value, kPeople, now), c.expected);
  }
}

TEST(SearchChipText, PeopleNotes) {
  EXPECT_EQ(SearchChipText::peopleNote(V{V::To{"bob"}}, kPeople), "Bob A, Bob B, Bob C, and 1 more");
  EXPECT_EQ(SearchChipText::peopleNote(V{V::From{"bob"}}, kPeople), "Bob A, Bob B");
  EXPECT_EQ(SearchChipText::peopleNote(V{V::From{"zed"}}, kPeople),
            "No one by that name yet: searching the From and To lines for it");
  EXPECT_EQ(SearchChipText::peopleNote(V{V::To{"ann"}}, kPeople), std::nullopt);
  EXPECT_EQ(SearchChipText::peopleNote(V{V::Subject{"ann"}}, kPeople), std::nullopt);
}

}  // namespace
}  // namespace velmorant::models
