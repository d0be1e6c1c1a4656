/*
 * Checks how rule conditions are validated, matched and put into words, using tables of cases and
 * no database. A tree built by the small helpers goes either to the validator, which walks it with
 * a running node counter and returns the first problem it meets, or to the matcher, which compares
 * it with message facts that RuleFacts::make has already normalised. Validating and matching are
 * separate steps, so the matcher is also given trees that the validator refuses, such as empty
 * groups. The last two tests exercise text folding and the character and domain checks on their
 * own.
 */
#include "velmorant/store/rules/rule_conditions.hpp"

#include <gtest/gtest.h>

#include "velmorant/store/rules/rule_text.hpp"

namespace velmorant {
namespace {

using T = Condition::Type;

// Builds the leaf without validating it, so the tables below can hold values that are meant to be
// refused.
Condition leaf(T type, std::string value) { return Condition::test(type, std::move(value)); }
Condition sig(RuleSignal s) { return Condition::of_signal(s); }

// Turns the validator's result around so that it fits a table: nullopt means the tree is valid,
// otherwise the error is returned. Each call starts a fresh counter and puts the root at level 1,
// so cases can't use up each other's node budget.
std::optional<RuleSpecError> check(const Condition& c) {
  std::uint32_t counter = 0;
  auto r = rules::validate_condition(c, 1, counter);
  if (r) return std::nullopt;
  return r.error();
}

// An "all" of `n` leaves: 1 + n nodes on two levels.
Condition all_of_leaves(std::size_t n) {
  std::vector<Condition> members(n, sig(RuleSignal::HasInvite));
  return Condition::all(std::move(members));
}

// Each turn wraps the tree in one more "not", adding one node and one level. Three turns around a
// leaf give 4 nodes on 4 levels; a depth of 0 returns the inner tree unchanged.
Condition nested_nots(int depth, Condition inner) {
  for (int i = 0; i < depth; ++i) inner = Condition::negate(std::move(inner));
  return inner;
}

TEST(RuleConditions, TreeLimits) {
  struct Case {
    const char* name;
    Condition tree;
    std::optional<RuleSpecError> want;
  };
  // 16 nodes spread over groups: all(any(5 leaves), not(leaf), 7 leaves) = 1 + 6 + 2 + 7.
  auto sixteen = [](bool extra) {
    std::vector<Condition> top;
    top.push_back(Condition::any(std::vector<Condition>(5, sig(RuleSignal::InTo))));
    top.push_back(Condition::negate(sig(RuleSignal::InCc)));
    for (int i = 0; i < 7; ++i) top.push_back(sig(RuleSignal::HasAttachment));
    // Growing the nested group instead of the top one shows that nodes are counted over the whole
    // tree: neither group comes near 16 members by itself.
    if (extra) top[0].children.push_back(sig(RuleSignal::InTo));  // the 17th, inside the nested group
    return Condition::all(std::move(top));
  };
  // Two limits share the error TooManyConditions: 16 nodes and 4 levels. The "not" chains isolate
  // the depth limit, since four nots around a leaf are only 5 nodes but reach level 5. The rows
  // that break several rules at once fix the order of the walk: a node's level is checked before
  // its value, and members are taken from first to last, so the earliest problem decides the
  // error.
  const std::vector<Case> cases = {
      {"16 nodes", sixteen(false), std::nullopt},
      {"17 nodes", sixteen(true), RuleSpecError::TooManyConditions},
      {"all of 15 leaves", all_of_leaves(15), std::nullopt},
      {"all of 16 leaves", all_of_leaves(16), RuleSpecError::TooManyConditions},
      {"three nots: four levels", nested_nots(3, sig(RuleSignal::InTo)), std::nullopt},
      {"four nots: five levels", nested_nots(4, sig(RuleSignal::InTo)), RuleSpecError::TooManyConditions},
      {"empty all", Condition::all({}), RuleSpecError::EmptyGroup},
      {"empty any at root", Condition::any({}), RuleSpecError::EmptyGroup},
      // The empty group is met before the later members that break both limits.
      {"empty group before the limits",
       Condition::all({sig(RuleSignal::InTo), Condition::any({}), nested_nots(5, sig(RuleSignal::InTo)),
                       all_of_leaves(20)}),
       RuleSpecError::EmptyGroup},
      // A bad value is met before the too-deep member that follows it.
      {"bad value before depth",
       Condition::all({Condition::thread_len_at_least(1), nested_nots(5, sig(RuleSignal::InTo))}),
       RuleSpecError::BadValue},
      // Too deep is reported before the bad value deeper inside.
      {"depth before a bad value inside", nested_nots(4, Condition::thread_len_at_least(1)),
       RuleSpecError::TooManyConditions},
      {"not without its member", Condition{T::Not, {}, {}, {}, 0}, RuleSpecError::BadValue},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.tree), c.want) << c.name;
}

TEST(RuleConditions, TheCounterIsSharedAcrossTheWalk) {
  // Starting at 10 stands for a walk that has already seen ten nodes. The group adds 1 + 5 and
  // lands exactly on the limit of 16, which still passes; the single leaf after it would be the
  // 17th and is refused, although it is valid by itself.
  std::uint32_t counter = 10;
  EXPECT_TRUE(rules::validate_condition(all_of_leaves(5), 1, counter).has_value());
  EXPECT_EQ(counter, 16u);
  EXPECT_EQ(rules::validate_condition(sig(RuleSignal::InTo), 1, counter).error(), RuleSpecError::TooManyConditions);
}

TEST(RuleConditions, LeafValues) {
  // Both strings are 200 characters long, but the second takes 400 bytes. Accepting it while
  // refusing one more character shows that the length limit counts characters and not bytes.
  const std::string c200(200, 'a');
  std::string ar200;
  for (int i = 0; i < 200; ++i) ar200 += "\xd8\xb3";  // two bytes per character
  struct Case {
    T type;
    std::string value;
    bool ok;
  };
  // The address rows at the limit add up as 187 + 13 = 200, which passes, and 188 + 13 = 201,
  // which fails, "@shop.example" being 13 characters long. So the limit covers the whole address,
  // not just the part before the "@". Capitals are accepted in addresses and domains because case
  // is folded when matching. A list id is given bare, without angle brackets, and unlike a domain
  // it needs no dot to be valid.
  const std::vector<Case> cases = {
      {T::FromAddress, "ann@shop.example", true},
      {T::FromAddress, "a/b@shop.example", true},  // "/" only matters in the domain
      {T::FromAddress, "ANN@Shop.Example", true},
      {T::FromAddress, "shop.example", false},
      {T::FromAddress, "@shop.example", false},
      {T::FromAddress, "a@b@shop.example", false},
      {T::FromAddress, "a*@shop.example", false},
      {T::FromAddress, "<a@shop.example", false},
      {T::FromAddress, "a@shop.example>", false},
      {T::FromAddress, "a b@shop.example", false},
      {T::FromAddress, "a\t@shop.example", false},
      {T::FromAddress, "a@localhost", false},
      {T::FromAddress, "a@shop..example", false},
      {T::FromAddress, "a@shop.example/x", false},
      {T::FromAddress, c200.substr(0, 187) + "@shop.example", true},  // 200 characters
      {T::FromAddress, c200.substr(0, 188) + "@shop.example", false},
      {T::AddressedTo, "team@corp.io", true},
      {T::AddressedTo, "team", false},
      {T::FromDomain, "Shop.Example", true},
      {T::FromDomain, ".shop.example", false},
      {T::FromDomain, "shop.example.", false},
      {T::FromDomain, "example", false},
      {T::FromDomain, "a@shop.example", false},
      {T::FromDomain, "", false},
      {T::SubjectContains, "invoice", true},
      {T::SubjectContains, "   ", false},       // folds to nothing
      {T::SubjectContains, "in\tvoice", false},  // a control character
      {T::SubjectContains, "in\xc2\x85voice", false},  // U+0085
      {T::SubjectContains, c200, true},
      {T::SubjectContains, c200 + "a", false},
      {T::SubjectContains, ar200, true},
      {T::SubjectContains, ar200 + "\xd8\xb3", false},
      {T::FromNameContains, "Ann  Lee", true},
      {T::FromNameContains, "", false},
      {T::ListId, "news.shop.example", true},
      {T::ListId, "", false},
      {T::ListId, "<news.shop.example>", false},
      {T::ListId, "news>", false},
      {T::ListId, "news shop", false},
      {T::ListId, c200, true},
      {T::ListId, c200 + "x", false},
  };
  // A refused leaf yields BadValue whatever is wrong with it, be it empty, too long or malformed,
  // so a single flag per row is enough. The type name and the value are printed because the rows
  // have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(check(leaf(c.type, c.value)), c.ok ? std::nullopt : std::optional(RuleSpecError::BadValue))
        << rules::condition_name(c.type) << " " << c.value;
  }
  // The accepted range is 2 to 1000, both ends included. The values 1 and 1001 sit just outside
  // it, and 4000000000 doesn't fit a signed 32-bit integer.
  for (std::uint32_t n : {0u, 1u, 1001u, 4000000000u}) {
    EXPECT_EQ(check(Condition::thread_len_at_least(n)), RuleSpecError::BadValue) << n;
  }
  for (std::uint32_t n : {2u, 1000u}) EXPECT_EQ(check(Condition::thread_len_at_least(n)), std::nullopt) << n;
  // A signal leaf carries no text or number to check, so a single one passes.
  EXPECT_EQ(check(sig(RuleSignal::AutoSubmitted)), std::nullopt);
}

TEST(RuleConditions, ErrorTexts) {
  // The exact wording is compared, so changing a message means changing this test with it.
  EXPECT_EQ(rules::spec_error_text(RuleSpecError::NotARule), "not a rule");
  EXPECT_EQ(rules::spec_error_text(RuleSpecError::EmptyGroup), "a group of conditions is empty");
  EXPECT_EQ(rules::spec_error_text(RuleSpecError::TooManyConditions), "too many conditions");
  EXPECT_EQ(rules::spec_error_text(RuleSpecError::BadValue), "a condition has a value that can't be right");
}

// One message shared by the normalising and matching tests. Its texts deliberately mix capitals,
// double spaces, a tab and a line break, so a case can only match once both the facts and the
// condition's value have been folded. The optional arguments are, in order, sender address, sender
// name, subject and list id; swapping two of them would still compile.
RuleFacts sample_facts() {
  MessageFacts f;
  f.thread_len = 3;
  f.addressed = Addressed::Cc;
  f.bulk_header = true;
  return RuleFacts::make(f, "Ann@Mail.Shop.Example", "  Ann   LEE\t(Shop) ", "Your  Invoice\nfor MAY", "News.Shop",
                         {"Team@Corp.IO", "me@example.com"});
}

TEST(RuleConditions, FactsAreNormalised) {
  const RuleFacts f = sample_facts();
  // The name loses its outer spaces, the run of three spaces and the tab each become one space,
  // and capitals are lowered.
  EXPECT_EQ(f.sender_name, "ann lee (shop)");
  EXPECT_EQ(f.subject, "your invoice for may");
  EXPECT_EQ(f.sender_address, "ann@mail.shop.example");
  EXPECT_EQ(f.list_id, "news.shop");
  EXPECT_EQ(f.recipients, (std::vector<std::string>{"team@corp.io", "me@example.com"}));
  // The 250 entries are identical, so reaching the cap also shows that repeated recipients are
  // kept and not merged.
  const RuleFacts many = RuleFacts::make({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::vector<std::string>(250, "X@Y.Z"));
  EXPECT_EQ(many.recipients.size(), kMaxRuleRecipients);
  // Absent texts are not treated alike: a missing name becomes an empty string, while a missing
  // address stays an empty optional.
  EXPECT_EQ(many.sender_name, "");
  EXPECT_FALSE(many.sender_address.has_value());
}

TEST(RuleConditions, Matching) {
  const RuleFacts f = sample_facts();
  struct Case {
    const char* name;
    Condition c;
    bool want;
  };
  // Text pieces are folded before the search: "LEE  (shop" becomes "lee (shop", which is found in
  // "ann lee (shop)". A domain matches itself or a parent at a dot: "shop.example" fits
  // "mail.shop.example", but "p.example" doesn't, as the character before it is "o". List ids must
  // be equal as a whole, so "news" misses "news.shop". The empty groups follow the usual logic,
  // "all" being true and "any" false, even though validation refuses them.
  const std::vector<Case> cases = {
      {"address, any case", leaf(T::FromAddress, "ANN@mail.shop.example"), true},
      {"other address", leaf(T::FromAddress, "bob@mail.shop.example"), false},
      {"domain itself", leaf(T::FromDomain, "mail.shop.example"), true},
      {"parent domain, capitals", leaf(T::FromDomain, "SHOP.example"), true},
      {"same ending without a dot", leaf(T::FromDomain, "p.example"), false},
      {"longer than the domain", leaf(T::FromDomain, "x.mail.shop.example"), false},
      {"name contains", leaf(T::FromNameContains, "LEE  (shop"), true},
      {"name piece across words", leaf(T::FromNameContains, "ann lee (shop) x"), false},
      {"subject with double spaces", leaf(T::SubjectContains, "invoice  for"), true},
      {"subject across a line break", leaf(T::SubjectContains, "invoice for may"), true},
      {"subject mid-word", leaf(T::SubjectContains, "voice"), true},
      {"subject absent piece", leaf(T::SubjectContains, "receipt"), false},
      {"addressed to, any case", leaf(T::AddressedTo, "TEAM@corp.io"), true},
      {"addressed to someone else", leaf(T::AddressedTo, "boss@corp.io"), false},
      {"list id", leaf(T::ListId, "news.SHOP"), true},
      {"other list", leaf(T::ListId, "news"), false},
      {"bulk", sig(RuleSignal::BulkHeader), true},
      {"in cc", sig(RuleSignal::InCc), true},
      {"in to", sig(RuleSignal::InTo), false},
      {"invite", sig(RuleSignal::HasInvite), false},
      {"thread of 3 at least 3", Condition::thread_len_at_least(3), true},
      {"thread of 3 at least 4", Condition::thread_len_at_least(4), false},
      {"empty all", Condition::all({}), true},
      {"empty any", Condition::any({}), false},
      {"all with one false", Condition::all({sig(RuleSignal::BulkHeader), sig(RuleSignal::InTo)}), false},
      {"any with one true", Condition::any({sig(RuleSignal::InTo), sig(RuleSignal::BulkHeader)}), true},
      {"not", Condition::negate(sig(RuleSignal::InTo)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::condition_matches(c.c, f), c.want) << c.name;
}

TEST(RuleConditions, MissingFactsNeverMatch) {
  MessageFacts mf;
  mf.addressed = Addressed::To;
  // Only the addressing signal is set here; the texts and the recipients are absent.
  const RuleFacts bare = RuleFacts::make(mf, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
  EXPECT_FALSE(rules::condition_matches(leaf(T::FromAddress, "a@b.c"), bare));
  EXPECT_FALSE(rules::condition_matches(leaf(T::FromDomain, "b.c"), bare));
  EXPECT_FALSE(rules::condition_matches(leaf(T::ListId, "x"), bare));
  // An empty piece is contained in every string, so a value that folds to nothing has to be turned
  // down explicitly or it would match each message.
  EXPECT_FALSE(rules::condition_matches(leaf(T::SubjectContains, "   "), bare));  // folds to nothing
  EXPECT_TRUE(rules::condition_matches(sig(RuleSignal::InTo), bare));
  EXPECT_FALSE(rules::condition_matches(sig(RuleSignal::InCc), bare));
  // The domain is taken after the last "@"; an address without one has no domain.
  const RuleFacts odd = RuleFacts::make({}, "a@b@corp.io", std::nullopt, std::nullopt, std::nullopt, {});
  EXPECT_TRUE(rules::condition_matches(leaf(T::FromDomain, "corp.io"), odd));
  // The address text equals the wanted domain exactly and still must not match, because there is
  // no "@" to take a domain from.
  const RuleFacts no_at = RuleFacts::make({}, "corp.io", std::nullopt, std::nullopt, std::nullopt, {});
  EXPECT_FALSE(rules::condition_matches(leaf(T::FromDomain, "corp.io"), no_at));
}

TEST(RuleConditions, Descriptions) {
  const Condition a = leaf(T::FromDomain, "Shop.Example");
  const Condition b = sig(RuleSignal::BulkHeader);
  struct Case {
    Condition c;
    std::string want;
  };
  // Values are shown as the user typed them, with capitals and double spaces kept, although
  // matching folds them. A group inside another group or a "not" gets parentheses only when it has
  // at least two members, so any(all(a), not(not(b))) reads without them. A "not" needs none, and
  // two in a row simply print "not not". An empty group gives an empty text.
  const std::vector<Case> cases = {
      {leaf(T::FromAddress, "Ann@Shop.Example"), "from Ann@Shop.Example"},
      {a, "from anyone at Shop.Example"},
      {leaf(T::FromNameContains, "Ann  Lee"), "sender's name contains \"Ann  Lee\""},
      {leaf(T::SubjectContains, "Invoice"), "subject contains \"Invoice\""},
      {leaf(T::AddressedTo, "team@corp.io"), "addressed to team@corp.io"},
      {leaf(T::ListId, "News.Shop"), "sent through the list News.Shop"},
      {Condition::thread_len_at_least(12), "the conversation has at least 12 messages"},
      {sig(RuleSignal::WroteToSender), "you have written to the sender"},
      {sig(RuleSignal::RepliedInThread), "you replied in the thread"},
      {sig(RuleSignal::AutoSubmitted), "sent automatically"},
      {sig(RuleSignal::HasInvite), "has a calendar invitation"},
      {sig(RuleSignal::HasAttachment), "has an attachment"},
      {sig(RuleSignal::InTo), "you are in To"},
      {sig(RuleSignal::InCc), "you are in Cc"},
      {Condition::all({a, b}), "from anyone at Shop.Example and sent to a mailing list"},
      {Condition::any({a, b}), "from anyone at Shop.Example or sent to a mailing list"},
      {Condition::all({}), ""},
      {Condition::negate(b), "not sent to a mailing list"},
      {Condition::negate(Condition::all({a, b})), "not (from anyone at Shop.Example and sent to a mailing list)"},
      {Condition::all({Condition::any({a, b})}), "(from anyone at Shop.Example or sent to a mailing list)"},
      {Condition::any({Condition::all({a}), Condition::negate(Condition::negate(b))}),
       "from anyone at Shop.Example or not not sent to a mailing list"},
      {Condition::all({Condition::any({a, b}), sig(RuleSignal::InTo)}),
       "(from anyone at Shop.Example or sent to a mailing list) and you are in To"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::describe_condition(c.c), c.want);
  // An operand is worded as if it stood inside a larger sentence: the group of two gets its
  // parentheses even at the root, whereas describe_condition leaves them off there.
  EXPECT_EQ(rules::describe_operand(Condition::any({a, b})), "(from anyone at Shop.Example or sent to a mailing list)");
  EXPECT_EQ(rules::describe_operand(Condition::any({a})), "from anyone at Shop.Example");
  EXPECT_EQ(rules::describe_operand(Condition::negate(b)), "not sent to a mailing list");
}

TEST(RuleText, FoldWords) {
  struct Case {
    std::string in;
    std::string want;
  };
  // White space is recognised beyond ASCII: it is dropped at both ends and squeezed to one plain
  // space inside. The result can be shorter in bytes than the input, as the three-byte ideographic
  // space becomes a single byte, so offsets in one string don't carry over to the other.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\xe2\x80\x83 ", ""},  // includes U+2003
      {"  Hello\t\tWORLD \n", "hello world"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // Été -> été
      {"STRASSE\xe3\x80\x80Nord", "strasse nord"},  // ideographic space
      {"\xd8\xa3\xd8\xad\xd9\x85\xd8\xaf", "\xd8\xa7\xd8\xad\xd9\x85\xd8\xaf"},  // alef with hamza folds to alef
  };
  for (const Case& c : cases) EXPECT_EQ(text::fold_words(c.in), c.want) << c.in;
}

TEST(RuleText, SpaceOrControlAndDomains) {
  // Covers ASCII space and controls including 0x7F, the two-byte controls up to U+009F, the
  // no-break space U+00A0, the line separator U+2028 and two wider Unicode spaces.
  for (std::string_view s : {"a b", "a\tb", "a\x01", "a\x7f", "a\xc2\x9f", "a\xc2\xa0", "a\xe2\x80\xa8",
                             "a\xe3\x80\x80", "a\xe1\x9a\x80"}) {
    EXPECT_TRUE(text::has_space_or_control(s)) << s;
  }
  // U+00A1 directly follows the no-break space and shares its first byte, so a check of single
  // bytes instead of whole characters would wrongly flag it.
  for (std::string_view s : {"", "abc", "a.b@c", "\xc2\xa1", "\xe2\x80\x8b"}) {  // U+200B is not white space
    EXPECT_FALSE(text::has_space_or_control(s)) << s;
  }
  EXPECT_TRUE(rules::is_valid_domain("mail.example.org"));
  EXPECT_TRUE(rules::is_valid_domain("xn--bcher-kva.example"));
  // 196 characters plus ".com" make 200, the longest name accepted. The long first label passes,
  // so the length limit applies to the name as a whole and not to each label.
  std::string long_domain(196, 'a');
  EXPECT_TRUE(rules::is_valid_domain(long_domain + ".com"));   // 200
  EXPECT_FALSE(rules::is_valid_domain(long_domain + "a.com"));  // 201
  // A domain needs at least one dot and no empty label, which rules out a leading, trailing or
  // doubled dot. Characters that belong to addresses, patterns, paths or brackets are refused as
  // well.
  for (std::string_view s : {"", "example", ".example.org", "example.org.", "a..b", "a@b.c", "*.b.c", "a/b.c", "<a.b>",
                             "a b.c"}) {
    EXPECT_FALSE(rules::is_valid_domain(s)) << s;
  }
}

}  // namespace
}  // namespace velmorant
