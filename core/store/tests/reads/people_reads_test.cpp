#include "velmorant/store/reads/people_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "support/random_choices.hpp"
#include "velmorant/store/content/contact_match.hpp"
#include "velmorant/store/content/contacts.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::MailStore;

std::vector<std::string> emails(const std::vector<ContactMatchRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.email);
  return out;
}

class Suggestions : public ::testing::Test {
 protected:
  Suggestions() {
    acc_ = db_.add_account("me@x.org", false);
    other_ = db_.add_account("second@x.org", false);
    const std::string a = std::to_string(acc_);
    db_.exec("INSERT INTO contact(id, account_id, email, name, last_contacted_at, score, sent_score, source) VALUES"
             " (1, " + a + ", 'noreply@shop.com', 'Shop', NULL, 100, 50, 'mail'),"
             " (2, " + a + ", 'sam@a.com', 'Sam Smith', NULL, 1, 0, 'mail'),"
             " (3, " + a + ", 'sally@a.com', 'Sally', NULL, 1, 0, 'directory'),"
             " (4, " + a + ", 'sent@a.com', 'Sent To', NULL, NULL, 2, 'mail'),"
             " (5, " + a + ", 'Second@x.org', 'Second', NULL, 9, 9, 'mail'),"
             " (6, " + a + ", 'recent@a.com', 'Sr Recent', 500, 1, 0, 'mail'),"
             " (7, " + std::to_string(other_) + ", 'sue@a.com', 'Sue', NULL, 1, 0, 'mail'),"
             " (8, " + a + ", 'o\"brien@a.com', 'Seán O\"Brien', NULL, 0, 0, 'mail'),"
             " (9, " + a + ", 'NoReply-Sam@a.com', 'Sam Bot', NULL, 1000, 1000, 'mail'),"
             " (10, " + a + ", 'salma@b.com', 'سلمى', NULL, 0, 0, 'mail')");
  }
  std::vector<ContactMatchRow> suggest(std::string_view typed, std::vector<std::string> excluded = {},
                                       std::int64_t limit = 20) {
    auto r = read::contact_autocomplete(*db_.store().readers, acc_, typed, excluded, limit);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(std::vector<ContactMatchRow>{});
  }
  MailStore db_;
  std::int64_t acc_ = 0, other_ = 0;
};

// Suggestions read in ranking order (stopping at the first matches) equal the ranking of every
// full-text match, over a generated set of names and addresses in Latin and Arabic script with
// accents, articles, punctuation, no-reply addresses, missing scores and ties.
TEST(SuggestionsRanking, ReadingInRankOrderGivesTheFullRanking) {
  MailStore db;
  const std::int64_t acc = db.add_account("me@x.org", true);
  const std::int64_t other = db.add_account("other@x.org", true);
  mail_testing::RandomChoices rc(11);
  const std::vector<std::string> first = {"Sam", "Sara", "Sámi", "Salma", "Ṣalāḥ", "Ben", "O'Brien", "Jean-Luc",
                                          "SAMIR", "Zoë", "سارة", "سامي", "السيد", "الخطيب", "مريم", "Ali", "عليّ"};
  const std::vector<std::string> last = {"Smith", "Saleh", "al-Sayed", "Brown", "Núñez", "حداد", "الصالح", "Sa.mo",
                                         "ناصر", "Östberg"};
  const std::vector<std::string> local = {"sam", "sara.s", "noreply", "NoReply-bot", "no-reply", "do-not-reply",
                                          "donotreply", "s", "ali", "x"};
  std::string sql;
  for (int i = 1; i <= 3000; ++i) {
    const bool mine = !rc.chance(5);
    std::string name = "NULL";
    if (!rc.chance(10)) {
      name = "'";
      for (char c : rc.pick(first) + (rc.chance(70) ? " " + rc.pick(last) : "")) name += c == '\'' ? "''" : std::string(1, c);
      name += "'";
    }
    const std::string email = rc.pick(local) + std::to_string(i) + "@" + (rc.chance(50) ? "a.com" : "b.sa");
    const std::string score = rc.chance(15) ? "NULL" : std::to_string(rc.roll(5));
    const std::string contacted = rc.chance(30) ? "NULL" : std::to_string(rc.roll(4));
    const std::string sent = std::to_string(rc.chance(70) ? 0 : rc.roll(3));
    sql += sql.empty() ? "INSERT INTO contact(account_id, email, name, last_contacted_at, score, sent_score, source) VALUES "
                       : ", ";
    sql += "(" + std::to_string(mine ? acc : other) + ", '" + email + "', " + name + ", " + contacted + ", " + score +
           ", " + sent + ", '" + (rc.chance(10) ? "directory" : "mail") + "')";
  }
  db.exec(sql);

  const std::vector<std::string> typed = {"s", "S", "sa", "sam", "sá", "ṣ", "o'", "jean-l", "al", "al-s", "sa sm",
                                          "س", "سا", "سام", "ال", "الس", "الخ", "عل", "ö", "no", "x", "z", "sa.m", "-",
                                          "samir smith", "smith sam", "b ", "noreply1"};
  int walked = 0;
  int ranked_few = 0;
  for (const std::string& t : typed) {
    for (std::int64_t limit : {1, 20, 200}) {
      SCOPED_TRACE(t + " limit " + std::to_string(limit));
      const std::vector<std::string> excluded = {"SAM1@A.COM", "sara.s2@b.sa"};
      auto got = read::contact_autocomplete(*db.store().readers, acc, t, excluded, limit);
      ASSERT_TRUE(got.has_value()) << got.error().message;
      auto reference = db.read([&](db::Connection& c) {
        return queries::contact_suggestions(c, excluded, contacts::prefix_match_expression(t), limit, acc);
      });
      ASSERT_TRUE(reference.has_value()) << reference.error().message;
      ASSERT_EQ(emails(*got), emails(*reference));
      EXPECT_TRUE(*got == *reference);
      auto ranked = db.read([&](db::Connection& c) {
        return queries::ranked_contact_matches(c, acc, t, excluded, limit);
      });
      ASSERT_TRUE(ranked.has_value()) << ranked.error().message;
      if (*ranked) {
        ++walked;
        EXPECT_EQ(emails(**ranked), emails(*reference));
      }
      // Ranking the matches when they are few gives the same, and declines when they are not.
      for (std::int64_t at_most : {1, 40, 100000}) {
        auto few = db.read([&](db::Connection& c) {
          return queries::few_contact_suggestions(c, excluded, contacts::prefix_match_expression(t), limit, acc,
                                                  at_most);
        });
        ASSERT_TRUE(few.has_value()) << few.error().message;
        auto matching = db.read([&](db::Connection& c) {
          return queries::contact_match_count(c, contacts::prefix_match_expression(t), at_most);
        });
        ASSERT_TRUE(matching.has_value()) << matching.error().message;
        EXPECT_EQ(few->has_value(), *matching < at_most) << at_most;
        if (*few) {
          ++ranked_few;
          EXPECT_EQ(emails(**few), emails(*reference)) << at_most;
        }
      }
    }
  }
  // Most prefixes are answered by the ordered read, the rare ones by the full-text ranking.
  EXPECT_GT(walked, 40);
  EXPECT_LT(walked, static_cast<int>(typed.size() * 3));
  EXPECT_GT(ranked_few, static_cast<int>(typed.size() * 3));
  EXPECT_LT(ranked_few, static_cast<int>(typed.size() * 9));
}

// The quick look that skips contacts before the tokenizer never skips one the tokenizer matches:
// ASCII names and addresses with capitals, digits, punctuation, control characters and words that
// begin inside others, against Latin, Arabic, several-word and punctuated typed texts.
TEST(SuggestionsRanking, TheQuickLookNeverSkipsAMatch) {
  MailStore db;
  const std::vector<std::pair<std::string, std::string>> contacts = {
      {"Sam Smith", "sam@a.com"},         {"SAMIR", "x.samir-2@b.org"},      {"O'Brien", "o'brien@c.ie"},
      {"Jean-Luc Picard", "jl@d.fr"},     {"", "noreply+sam@shop.com"},      {"Ali\tBaba", "ali_baba@e.com"},
      {"x", "A1b2C3@f.g"},                {"Bella", "bella.samson@h.com"},   {"Seán Núñez", "sean@i.es"},
      {"سارة سالم", "sara@example.sa"},  {"Dr.Who", "who@tardis.uk"},        {"a b c", "abc@abc.abc"}};
  const std::vector<std::string> typed = {"s",  "sa",  "sam", "SAM",  "samson", "sam sm", "smith sam", "o'b", "o b",
                                          "jean-l", "luc", "ali", "baba", "ali_b", "1",   "a1b", "b2",  "c3@",
                                          "sean", "س",   "سا",   "sa.",  "who",  "dr.w", "tardis.uk", "a b", "bc",
                                          "noreply", "shop com", "x"};
  auto checked = db.read([&](db::Connection& conn) -> Result<int> {
    int skipped = 0;
    for (const std::string& t : typed) {
      auto matcher = contacts::PrefixMatcher::make(conn, t);
      if (!matcher) return std::unexpected(matcher.error());
      if (!*matcher) continue;
      for (const auto& [name, email] : contacts) {
        auto full = (*matcher)->matches(name.empty() ? std::nullopt : std::optional<std::string>(name), email);
        if (!full) return std::unexpected(full.error());
        const bool quick = (*matcher)->may_match(name, email);
        EXPECT_TRUE(quick || !*full) << "\"" << t << "\" skipped " << name << " <" << email << ">";
        if (!quick) ++skipped;
      }
    }
    return skipped;
  });
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  // It does skip: most pairs of a typed text and a contact do not match.
  EXPECT_GT(*checked, 150);
}

TEST_F(Suggestions, RanksWrittenToFirstThenScoresThenTimeThenIdWithNoReplyLast) {
  // "s" matches every contact of the account through some name or address word.
  EXPECT_EQ(emails(suggest("s")),
            (std::vector<std::string>{"sent@a.com", "recent@a.com", "sam@a.com", "sally@a.com", "o\"brien@a.com",
                                      "salma@b.com", "NoReply-Sam@a.com", "noreply@shop.com"}));
  EXPECT_EQ(suggest("s", {}, 2).size(), 2u);
  EXPECT_TRUE(suggest("s", {}, 0).empty());
}

TEST_F(Suggestions, MatchesEveryWordAsAPrefixAfterFolding) {
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"sam sm", {"sam@a.com"}},
      {"SALLY", {"sally@a.com"}},
      {"sean", {"o\"brien@a.com"}},         // diacritics removed
      {"o\"b", {"o\"brien@a.com"}},         // a quote in the typed text does not break the statement
      {"سل", {"salma@b.com"}},
      {"   ", {}},
      {"", {}},
      {"zzz", {}},
      {"sue", {}},                          // another account's contact
      {"second", {}},                       // one of the user's own addresses, in other case
  };
  for (const auto& c : cases) EXPECT_EQ(emails(suggest(c.typed)), c.want) << c.typed;
}

TEST_F(Suggestions, LeavesOutChosenAddressesInAnyCaseAndFlagsDirectoryPeople) {
  auto rows = suggest("sa", {"SAM@A.COM"});
  EXPECT_EQ(emails(rows), (std::vector<std::string>{"sally@a.com", "salma@b.com", "NoReply-Sam@a.com"}));
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].from_directory);
  EXPECT_EQ(rows[0].name, "Sally");
  EXPECT_FALSE(rows[1].from_directory);
}

TEST(SuggestionExpression, QuotesEachWordAsAPrefix) {
  EXPECT_EQ(contacts::prefix_match_expression("  ab \t c\"d\n"), "\"ab\"* \"c\"\"d\"*");
  EXPECT_EQ(contacts::prefix_match_expression(" \n"), "");
}

TEST(SuggestionQuery, ARejectedMatchExpressionIsAStoreError) {
  MailStore s;
  const auto acc = s.add_account("me@x", false);
  auto r = s.read([&](db::Connection& c) { return queries::contact_suggestions(c, {}, "\"unclosed", 5, acc); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_store());
}

TEST(RowCollectors, PeopleAndVectorRowsStopAtTheFirstBadRow) {
  MailStore s;
  auto people = s.read([](db::Connection& c) -> Result<std::vector<PersonRow>> {
    auto st = c.prepare_uncached("SELECT 1, NULL, 'a@x' UNION ALL SELECT 2, 'B', 'b@x' ORDER BY 1");
    if (!st) return std::unexpected(st.error());
    return db::collect_contact_rows(*st);
  });
  ASSERT_TRUE(people) << people.error().message;
  EXPECT_EQ(*people, (std::vector<PersonRow>{{1, std::nullopt, "a@x"}, {2, "B", "b@x"}}));

  auto hits = s.read([](db::Connection& c) -> Result<std::vector<VectorHitRow>> {
    auto st = c.prepare_uncached("SELECT 1, 2, 3 UNION ALL SELECT 4, 5, 0.5 ORDER BY 1");
    if (!st) return std::unexpected(st.error());
    return db::collect_vector_hits(*st);
  });
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_EQ(*hits, (std::vector<VectorHitRow>{{1, 2, 3.0}, {4, 5, 0.5}}));

  auto bad = s.read([](db::Connection& c) -> Result<std::vector<VectorHitRow>> {
    auto st = c.prepare_uncached("SELECT 1, 2, 3 UNION ALL SELECT 4, NULL, 0.5 ORDER BY 1");
    if (!st) return std::unexpected(st.error());
    return db::collect_vector_hits(*st);
  });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_store());
}

class RemoteImages : public MailFixture {
 protected:
  std::int64_t from(const std::string& remote_id, const std::string& sender, std::vector<std::string> containers,
                    std::int64_t account) {
    auto m = mail_testing::message(remote_id, 1000, "Hi", std::move(containers));
    m.sender = MailAddress{sender, std::nullopt};
    if (account == account_) return insert(m).message_id;
    auto got = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
      std::set<std::int64_t> touched;
      auto r = threading::insert_message(tx, account, true, ThreadHint::None, m, touched);
      if (!r) return std::unexpected(r.error());
      return r->message_id;
    });
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(0);
  }
  Result<ImageDecision> decide(std::int64_t message) { return read::remote_images_policy(*db_.store().readers, message); }
};

TEST_F(RemoteImages, TrustIsPerAccountCaseBlindAndJunkComesFirst) {
  const auto second = db_.add_account("other@example.com", true);
  db_.add_container(second, "INBOX", "inbox");
  const std::string a = std::to_string(account_);
  db_.exec("INSERT INTO image_sender(account_id, email) VALUES (" + a + ", 'Friend@Pals.org'), (" + a +
           ", 'alice@b.org'), (" + a + ", 'bob@c.org')");

  const auto trusted = from("m1", "friend@pals.org", {"INBOX"}, account_);
  const auto junk = from("m2", "friend@pals.org", {"JUNK"}, account_);
  const auto stranger = from("m3", "who@else.org", {"INBOX"}, account_);
  const auto elsewhere = from("m4", "friend@pals.org", {"INBOX"}, second);

  auto facts = db_.read([&](db::Connection& c) { return queries::remote_images_facts(c, junk); });
  ASSERT_TRUE(facts) << facts.error().message;
  ASSERT_TRUE(facts->has_value());
  EXPECT_EQ(**facts, (RemoteImagesFacts{"ask", true, true}));

  struct Case {
    std::int64_t message;
    ImageDecision want;
  };
  for (const Case& c : {Case{trusted, ImageDecision::Show}, Case{junk, ImageDecision::Never},
                        Case{stranger, ImageDecision::Ask}, Case{elsewhere, ImageDecision::Ask}}) {
    auto d = decide(c.message);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(*d, c.want) << c.message;
  }
  db_.exec("UPDATE account SET images = 'always' WHERE id = " + a);
  EXPECT_EQ(decide(stranger).value_or(ImageDecision::Ask), ImageDecision::Show);
  EXPECT_EQ(decide(junk).value_or(ImageDecision::Show), ImageDecision::Never);

  auto none = db_.read([&](db::Connection& c) { return queries::remote_images_facts(c, 999999); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto missing = decide(999999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);

  auto list = read::image_senders(*db_.store().readers, account_);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"alice@b.org", "bob@c.org", "Friend@Pals.org"}));
  auto empty = read::image_senders(*db_.store().readers, second);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SwipesSetting, StoredChoicesWithUnavailableActionsReplaced) {
  MailStore s;
  SwipeAvailability no_snooze;
  no_snooze.available[static_cast<std::size_t>(SwipeAction::Snooze)] = false;
  struct Case {
    std::optional<std::string> stored;
    Swipes want;
  };
  const Swipes defaults{SwipeAction::ReadUnread, SwipeAction::Archive, SwipeAction::Flag, SwipeAction::Trash};
  const std::vector<Case> cases = {
      {std::nullopt, defaults},
      {R"({"leading_short":"flag","leading_long":"snooze","trailing_short":"move","trailing_long":"archive","x":1})",
       {SwipeAction::Flag, SwipeAction::Archive, SwipeAction::Move, SwipeAction::Archive}},
      {R"({"leading_short":"flag","leading_long":"trash","trailing_short":"move"})", defaults},
      {"{\"leading_short\":\"flag\",\"leading_long\":\"trash\",\"trailing_short\":\"move\",\"trailing_long\":\"trash\"}\n",
       {SwipeAction::Flag, SwipeAction::Trash, SwipeAction::Move, SwipeAction::Trash}},
      {"{\"leading_short\":\"flag\",\"leading_long\":\"trash\",\"trailing_short\":\"move\",\"trailing_long\":\"trash\"}x",
       defaults},
  };
  for (const auto& c : cases) {
    s.exec("DELETE FROM setting WHERE key = 'swipes'");
    if (c.stored) {
      auto put = s.write([&](WriteTx& tx) {
        return tx.conn.execute("INSERT INTO setting(key, value) VALUES ('swipes', ?1)", *c.stored);
      });
      ASSERT_TRUE(put);
    }
    auto got = s.read([&](db::Connection& conn) { return queries::swipes_setting(conn, no_snooze); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want) << c.stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace velmorant
