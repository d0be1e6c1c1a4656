/*
 * Checks how header values and sender addresses become facts about a message: bulk, automatic, its
 * list id, or sent by a machine. Header rows pass through one helper that fills four optional
 * fields, while address rows are plain strings. No state is shared between rows.
 */
#include "velmorant/store/content/header_facts.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// A nullopt argument stands for an absent header, which differs from one that is present but
// blank.
MessageHeaders with(std::optional<std::string> unsubscribe, std::optional<std::string> list,
                    std::optional<std::string> automatic, std::optional<std::string> precedence) {
  MessageHeaders h;
  h.list_unsubscribe = std::move(unsubscribe);
  h.list_id = std::move(list);
  h.auto_submitted = std::move(automatic);
  h.precedence = std::move(precedence);
  return h;
}

TEST(HeaderFacts, BulkAutomaticAndListId) {
  // Three spaces are present yet blank, so they must not count as an unsubscribe header.
  EXPECT_FALSE(headers::bulk_header(with("   ", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_TRUE(headers::bulk_header(with("<mailto:u@x>", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_TRUE(headers::bulk_header(with(std::nullopt, "News", std::nullopt, std::nullopt)));

  struct Auto {
    std::optional<std::string> value;
    std::optional<std::string> precedence;
    bool automatic;
  };
  // Case and surrounding spaces are ignored, so " NO " means not automatic. Precedence still
  // decides after a "no": " junk " makes the last row automatic.
  const Auto autos[] = {{" NO ", std::nullopt, false}, {"auto-generated", std::nullopt, true},
                        {"", std::nullopt, false},      {std::nullopt, "Bulk", true},
                        {std::nullopt, "first-class", false}, {"no", " junk ", true}};
  for (const Auto& a : autos) {
    EXPECT_EQ(headers::auto_submitted(with(std::nullopt, std::nullopt, a.value, a.precedence)), a.automatic)
        << a.value.value_or("-") << " / " << a.precedence.value_or("-");
  }

  struct List {
    const char* value;
    std::optional<std::string> id;
  };
  // The id is the lower-cased text inside the brackets, or the whole trimmed value when no bracket
  // closes. Blank brackets give nothing rather than falling back to the name.
  const List lists[] = {{"Team News <News.Example.COM>", "news.example.com"},
                        {" Plain-List ", "plain-list"},
                        {"name <   >", std::nullopt},
                        {"broken <no-close", "broken <no-close"},
                        {"ÄRZTE <Ärzte.Liste>", "ärzte.liste"}};
  for (const List& l : lists) {
    EXPECT_EQ(headers::list_id(with(std::nullopt, l.value, std::nullopt, std::nullopt)), l.id) << l.value;
  }
  EXPECT_EQ(headers::list_id(MessageHeaders{}), std::nullopt);
}

TEST(LooksAutomated, LocalPartsThatBeginWithTheWords) {
  struct Case {
    const char* email;
    bool automated;
  };
  // An address without "@" is matched whole, as "noreply123" shows.
  const Case cases[] = {{"no-reply@x.com", true},      {"do_not_reply@x.com", true},  {"Notifications@x.com", true},
                        {"mailer-daemon@x.com", true}, {"Postmaster@x.com", true},    {"noreply123", true},
                        {"notifications-eu@x", true},  {"info@x.com", false},         {"no.reply@x.com", true},
                        {"reply@x.com", false},        {"noreply@", true},            {"", false}};
  for (const Case& c : cases) EXPECT_EQ(sender::looks_automated(c.email), c.automated) << c.email;
}

}  // namespace
}  // namespace velmorant
