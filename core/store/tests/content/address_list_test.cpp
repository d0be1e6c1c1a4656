/*
 * Runs tables of stored address text through parse_list and first_address. Both split items at a
 * comma followed by two spaces, while a comma with one space, as in "Lee, Ann", stays part of the
 * name.
 */
#include "velmorant/store/content/address_list.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(ParseList, ReadsBackTheStoredAddressText) {
  using A = std::vector<Address>;
  struct Case {
    const char* text;
    A want;
  };
  const Case cases[] = {
      {"Ann Lee ann@x.com,  bob@y.com", A{{"Ann Lee", "ann@x.com"}, {std::nullopt, "bob@y.com"}}},
      {" solo@x.com", A{{std::nullopt, "solo@x.com"}}},
      {"ann@x.com ann@x.com", A{{"ann@x.com", "ann@x.com"}}},
      {"Ann@X.com ann@x.com", A{{"Ann@X.com", "Ann@X.com"}}},
      {" ann@x.com,  ann@x.com", A{{std::nullopt, "ann@x.com"}, {std::nullopt, "ann@x.com"}}},
      {"Lee, Ann ann@x.com", A{{"Lee, Ann", "ann@x.com"}}},
      {"no addresses here", A{}},
      {"a@x.com trailing words", A{{std::nullopt, "a@x.com"}}},
      {"", A{}},
  };
  for (const Case& c : cases) EXPECT_EQ(addresses::parse_list(c.text), c.want) << c.text;
}

TEST(FirstAddress, TakesTheFirstItemOrNone) {
  struct Case {
    const char* text;
    std::optional<Address> want;
  };
  const Case cases[] = {
      {"Ann Lee ann@x.com,  bob@y.com", Address{"Ann Lee", "ann@x.com"}},
      {"Lee, Ann ann@x.com", Address{"Lee, Ann", "ann@x.com"}},
      {"no addresses here", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(addresses::first_address(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velmorant
