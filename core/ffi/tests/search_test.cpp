/*
 * Runs a search session through its first query and its refinements, over the seeded demo account.
 * Each refinement reads a text into words and chips and installs a new list, and the tests compare
 * the returned reading with what the session's snapshot and view then report. A model's reading
 * enters through adopt_model_reading with the generation of the snapshot it was made for; later
 * refinements of the same text carry it along, and another text drops it. The tests in the
 * ModelReading suite need neither core nor store: they build the value by hand and check which
 * chips it keeps and which query those chips give.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/ffi/search/search_session.hpp"
#include "velmorant/store/search/parse.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

class SearchTest : public CoreFixture {
 protected:
  void SetUp() override { account_ = seed_demo(); }

  // Uses EXPECT and a null result because ASSERT returns without a value and so can't stand in a
  // function that returns one. The same holds for the two helpers below, which hand back an empty
  // reading or list after recording the failure.
  std::shared_ptr<SearchSession> open(const std::string& text = "") {
    auto session = core_->search(account_, text, {}, 0);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    return session ? *session : nullptr;
  }
  // `disabled` names chips by their start, not by their place in the list, and is the whole set
  // for this run: a call that leaves it out switches every chip back on.
  static SearchReading refine(SearchSession& session, const std::string& text,
                              const std::vector<std::uint32_t>& disabled = {}) {
    auto reading = session.refine(text, disabled, 0);
    EXPECT_TRUE(reading) << (reading ? "" : reading.error().message);
    return reading ? *reading : SearchReading{};
  }
  // Asks the session for its view at each call and returns the ids as a vector of their own, so a
  // list taken before a refinement can still be compared with the one after it.
  static std::vector<std::int64_t> listed(SearchSession& session) {
    auto ids = session.view()->thread_ids();
    EXPECT_TRUE(ids);
    return ids ? ids->ids : std::vector<std::int64_t>{};
  }
  static std::vector<std::uint32_t> starts(const SearchReading& reading) {
    std::vector<std::uint32_t> out;
    for (const auto& c : reading.chips) out.push_back(c.start);
    return out;
  }
  // The model's reading of a text, as the model operation hands it over.
  static SearchQuery model_query(std::vector<std::string> words, std::vector<std::string> from, bool flagged) {
    SearchQuery q;
    for (auto& w : words) q.words.push_back({SearchTerm::Kind::Word, std::move(w)});
    q.from = std::move(from);
    q.flagged = flagged;
    return q;
  }

  std::int64_t account_ = 0;
};

// Runs on the plain fixture, as it needs no account id. The demo account is seeded all the same,
// so the miss comes from the id and not from an empty store.
TEST_F(CoreFixture, ASearchOfAnAccountThatDoesNotExistIsNotFound) {
  seed_demo();
  auto session = core_->search(987654, "contract", {}, 0);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, CoreError::Kind::NotFound);
}

TEST_F(SearchTest, AnEmptyTextReadsNothingAndListsNothing) {
  auto session = open();
  const auto reading = refine(*session, "");
  EXPECT_EQ(reading, SearchReading{});
  EXPECT_EQ(session->view()->count(), 0u);
  EXPECT_EQ(session->view(), session->view());
}

TEST_F(SearchTest, AChipSwitchedOffLeavesTheQueryAndComesBackWhenSwitchedOn) {
  auto session = open();
  const std::string text = "redlines from:layla";
  const auto on = refine(*session, text);
  // "redlines" takes offsets 0 to 7 and the space 8, so the chip starts at 9. That number is also
  // the handle that switches it off below.
  ASSERT_EQ(starts(on), (std::vector<std::uint32_t>{9}));
  // A search without results would make the comparison of the lists at the end hold for two empty
  // ones.
  ASSERT_GT(on.total, 0u);
  const auto with_chip = listed(*session);
  EXPECT_EQ(session->snapshot().query.from, (std::vector<std::string>{"layla"}));

  const auto off = refine(*session, text, {9});
  EXPECT_TRUE(off.chips.empty());
  EXPECT_TRUE(session->snapshot().query.from.empty());
  // The chip has left the reading and the query, but its value stays in the snapshot, in the form
  // ModelReading::from_query takes for chips the user switched off.
  EXPECT_EQ(session->snapshot().disabled_values, (std::vector<SearchChipValue>{chip::From{"layla"}}));

  const auto back = refine(*session, text, {});
  EXPECT_EQ(starts(back), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(listed(*session), with_chip);
  EXPECT_TRUE(session->snapshot().disabled_values.empty());
}

TEST_F(SearchTest, ASwitchedOffDateChipKeepsTheTextItCovers) {
  auto session = open();
  // The Arabic word has five letters but ten bytes in UTF-8. The test therefore takes the chip's
  // start from the reading instead of writing a number, and a covered text cut out at the wrong
  // offset would not equal the one expected below.
  const std::string text = "رسالة before:2024-06-01";
  const auto on = refine(*session, text);
  ASSERT_EQ(on.chips.size(), 1u);
  refine(*session, text, {on.chips[0].start});
  EXPECT_EQ(session->snapshot().disabled_dates, (std::vector<std::string>{"before:2024-06-01"}));
}

TEST_F(SearchTest, ARunOvertakenByANewerOneChangesNothing) {
  auto session = open();
  refine(*session, "contract");
  // Taken before the next refinement, so that its generation, query and chips belong to a run the
  // session has since left behind.
  const auto older = session->snapshot();
  const auto older_list = listed(*session);
  ASSERT_FALSE(older_list.empty());

  const auto newer = refine(*session, "parcel");
  const auto newer_list = listed(*session);
  // If both texts gave the same threads, the last check could not tell whether the late run had
  // replaced the list.
  ASSERT_NE(newer_list, older_list);
  // The older run comes back late with its own results.
  search::run::SearchResults late;
  late.threads = older_list;
  late.related_start = static_cast<std::uint32_t>(older_list.size());
  // The generation passed in is behind the session's, so the late results are not installed. The
  // caller still gets a reading rather than an error: it is marked superseded and carries the
  // total of the newer run.
  auto reading = session->current_reading(older.generation, older.query, older.chips, late);
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->superseded);
  EXPECT_FALSE(reading->has_meaning);
  EXPECT_EQ(reading->total, newer.total);
  EXPECT_EQ(listed(*session), newer_list);
}

TEST_F(SearchTest, RacingRefinementsLeaveTheListOfTheLastInstalledRun) {
  auto session = open();
  const std::vector<std::string> texts{"contract", "parcel", "lamps", "budget", "offsite", "receipt"};
  std::vector<std::thread> threads;
  std::atomic<int> superseded{0};
  for (int t = 0; t < 3; ++t) {
    // `t` is captured by copy because the loop goes on changing it while the thread runs. With it
    // each thread starts at another text: at i = 0 they ask for "contract", "parcel" and "lamps".
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto reading = session->refine(texts[(t + i) % texts.size()], {}, 0);
        if (reading && reading->superseded) superseded.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Whatever interleaving happened, the list is the one of the session's latest query.
  const auto last = session->snapshot();
  // The expected list comes from running the session's final query once more, so the test needs no
  // guess about which thread was last. A list left over from another thread's query would show up
  // as a difference.
  auto run = read::search_messages_local(*store().readers, account_, last.query, kRelatedSimilarity, kWantRelated);
  ASSERT_TRUE(run);
  EXPECT_EQ(listed(*session), run->threads);
}

TEST_F(SearchTest, AModelReadingIsKeptForItsTextAndDroppedWithAnyOther) {
  auto session = open();
  const std::string text = "contract tom sent before";
  const auto typed = refine(*session, text);
  EXPECT_TRUE(typed.wants_model);
  EXPECT_FALSE(typed.read_by_model);

  // The generation is read at the moment of adoption, with no refinement in between, so the
  // reading counts as made for the text the session holds now.
  auto adopted = session->adopt_model_reading(session->snapshot().generation, model_query({"contract"}, {"tom"}, true));
  ASSERT_TRUE(adopted) << adopted.error().message;
  EXPECT_TRUE(adopted->read_by_model);
  EXPECT_FALSE(adopted->wants_model);
  // Model chips cover no typed text, so their start is kModelChipBase plus their index: 0 for the
  // sender, 1 for the flag. The word "contract" is no chip.
  EXPECT_EQ(starts(*adopted), (std::vector<std::uint32_t>{kModelChipBase, kModelChipBase + 1}));

  // The same text with the first model chip off: the reading is refined, not asked again.
  const auto refined = refine(*session, text, {kModelChipBase});
  EXPECT_TRUE(refined.read_by_model);
  EXPECT_EQ(starts(refined), (std::vector<std::uint32_t>{kModelChipBase + 1}));
  EXPECT_TRUE(session->snapshot().query.from.empty());
  EXPECT_TRUE(session->snapshot().query.flagged);
  // The snapshot stores the bare index, with the base taken off: kModelChipBase becomes 0.
  EXPECT_EQ(session->snapshot().model_reading->switched_off, (std::vector<std::uint32_t>{0}));

  // Back on.
  EXPECT_EQ(starts(refine(*session, text)), (std::vector<std::uint32_t>{kModelChipBase, kModelChipBase + 1}));

  // One more word makes it another text, which drops the reading for good: typing the first text
  // again, as the last line does, doesn't bring it back.
  const auto other = refine(*session, text + " x");
  EXPECT_FALSE(other.read_by_model);
  EXPECT_FALSE(session->snapshot().model_reading);
  EXPECT_FALSE(refine(*session, text).read_by_model);
}

TEST_F(SearchTest, SwitchingOffEveryModelChipWithoutFreeWordsFallsBackToTheTypedParse) {
  auto session = open();
  const std::string text = "mail from:tom sent last week";
  const auto typed = refine(*session, text);
  // This reading has no words and a single chip, so switching that chip off leaves nothing to
  // search for. The session then drops the reading and shows the chips of the typed text again.
  ASSERT_TRUE(session->adopt_model_reading(session->snapshot().generation, model_query({}, {"tom"}, false)));
  const auto fallback = refine(*session, text, {kModelChipBase});
  EXPECT_FALSE(fallback.read_by_model);
  EXPECT_EQ(fallback.chips, typed.chips);
  EXPECT_FALSE(session->snapshot().model_reading);
}

TEST_F(SearchTest, AModelReadingOfNothingIsRefusedAndChangesNothing) {
  auto session = open();
  refine(*session, "contract");
  const auto before = session->snapshot();
  auto refused = session->adopt_model_reading(before.generation, SearchQuery{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(refused.error().message, "the model read nothing the rules hadn't");
  // An unchanged generation shows that the refusal came before any new run was installed.
  EXPECT_EQ(session->snapshot().generation, before.generation);
}

TEST_F(SearchTest, RelatedResultsSurviveAModelChipSwitchButNotTypedText) {
  auto session = open();
  const std::string text = "contract tom sent before";
  refine(*session, text);
  ASSERT_TRUE(session->adopt_model_reading(session->snapshot().generation, model_query({"contract"}, {"tom"}, true)));
  const auto at = session->snapshot();
  // This is a message id, the highest in the store, whatever the variable's name says. The test
  // only looks for it again in related_ids.
  const auto other_thread = count("SELECT max(id) FROM message");
  session->keep_related(at.generation, at.query, {other_thread});

  refine(*session, text, {kModelChipBase + 1});  // the flag chip off: the terms are the same
  EXPECT_EQ(session->snapshot().related_ids, (std::vector<std::int64_t>{other_thread}));
  // The added space brings no new word, yet it makes the text a different one, and that alone
  // clears the related ids.
  refine(*session, text + " ");  // typed text again
  EXPECT_TRUE(session->snapshot().related_ids.empty());
}

TEST_F(SearchTest, MeaningAndModelAreOfferedByTheTextTheyWouldRead) {
  auto session = open();
  struct Case {
    const char* text;
    bool wants_meaning;
    bool wants_model;
  };
  // Two letters are too few for a search by meaning and three are enough, but an excluded word
  // such as "-abc" gives it nothing to look for. The number of words doesn't decide about the
  // model: "alpha beta gamma" has as many as "invoices tom sent" and is not offered one.
  const Case cases[] = {
      {"ab", false, false},
      {"abc", true, false},
      {"-abc", false, false},
      {"invoices tom sent", true, true},
      {"invoices before tom", true, true},
      {"alpha beta gamma", true, false},
  };
  // All rows share one session, so each refinement replaces the one before it; as they run one
  // after another, none is superseded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = refine(*session, c.text);
    EXPECT_EQ(reading.wants_meaning, c.wants_meaning);
    EXPECT_EQ(reading.wants_model, c.wants_model);
    EXPECT_FALSE(reading.superseded);
  }
}

TEST(ModelReading, LeavesOutWhatTheUserSwitchedOffAndBuildsItsQueryInChipOrder) {
  SearchQuery model;
  model.words = {{SearchTerm::Kind::Word, "Budget"}, {SearchTerm::Kind::Word, "draft"}};
  model.subject = {{SearchTerm::Kind::Word, "Q1"}, {SearchTerm::Kind::Phrase, "plan review"}};
  model.from = {"Tom", "Layla"};
  model.to = {"omar"};
  model.has_attachment = true;
  model.file_kind = FileKind::pdf;
  model.dates = DateRange{100, 900};
  model.folder = FolderRef{ContainerRole::inbox};
  model.unread = false;
  model.flagged = true;
  SearchQuery typed;
  typed.words = {{SearchTerm::Kind::Exclude, "DRAFT"}, {SearchTerm::Kind::Word, "budget"}};

  // "Tom" goes because the user switched off "tom", whatever the case, and the word "draft"
  // because the typed query excludes "DRAFT". The switched-off image kind doesn't touch the
  // model's pdf, as the values differ. A word that was merely typed, like "budget", stays in the
  // model's words.
  auto reading = ModelReading::from_query(model, {chip::From{"tom"}, chip::OfFileKind{FileKind::image}}, typed);
  // The order matters, since a chip's index is its identity: 0 is the sender, 2 the subject, 5 the
  // date and 8 the flag. Moving one would make stored switched_off indexes point at other chips.
  const std::vector<SearchChipValue> expected{chip::From{"Layla"},       chip::To{"omar"},
                                              chip::Subject{"Q1 plan review"}, chip::HasAttachment{},
                                              chip::OfFileKind{FileKind::pdf}, chip::Date{100, 900},
                                              chip::Folder{FolderRef{ContainerRole::inbox}}, chip::Read{},
                                              chip::Flagged{}};
  EXPECT_EQ(reading.chip_values, expected);
  EXPECT_EQ(reading.model_query.words, (std::vector<SearchTerm>{{SearchTerm::Kind::Word, "Budget"}}));
  EXPECT_TRUE(reading.switched_off.empty());

  // extra_terms are appended to the model's own words, while 0 and 5 take out the sender "Layla"
  // and the date range.
  reading.extra_terms = {{SearchTerm::Kind::Word, "extra"}};
  reading.switched_off = {0, 5};
  const SearchQuery q = reading.query();
  EXPECT_EQ(q.words, (std::vector<SearchTerm>{{SearchTerm::Kind::Word, "Budget"}, {SearchTerm::Kind::Word, "extra"}}));
  EXPECT_TRUE(q.from.empty());
  EXPECT_EQ(q.to, (std::vector<std::string>{"omar"}));
  EXPECT_EQ(q.subject, (std::vector<SearchTerm>{{SearchTerm::Kind::Word, "Q1"},
                                                {SearchTerm::Kind::Word, "plan"},
                                                {SearchTerm::Kind::Word, "review"}}));
  EXPECT_FALSE(q.dates);
  // False is a condition of its own, read messages only, and differs from an empty optional, which
  // sets none.
  EXPECT_EQ(q.unread, std::optional<bool>(false));
  const auto chips = reading.chips();
  // Nine chips less the two switched off. The rest keep their first indexes, so the list runs from
  // base + 1 to base + 8 with a gap at 5, and a chip's start equals its end because it covers no
  // text.
  ASSERT_EQ(chips.size(), 7u);
  EXPECT_EQ(chips.front().start, kModelChipBase + 1);
  EXPECT_EQ(chips.front().end, kModelChipBase + 1);
  EXPECT_EQ(chips.back().start, kModelChipBase + 8);
}

TEST(ModelReading, DateChipsNarrowEachOther) {
  ModelReading reading;
  reading.chip_values = {chip::Date{100, 900}, chip::Date{300, std::nullopt}, chip::Date{std::nullopt, 500}};
  // The range is the overlap of all three: the latest start, 300, and the earliest end, 500. A
  // missing bound narrows nothing.
  EXPECT_EQ(reading.query().dates, (DateRange{300, 500}));
}

// The typed chips' rule and a model reading's agree on every chip but the subject: a model's
// subject chip joins several terms with spaces, so it gives them back a word a piece.
TEST(ModelReading, ItsChipsAddWhatTypedChipsAddButASubjectGivesAWordAPiece) {
  using Kind = SearchTerm::Kind;
  auto folder = [](SearchQuery q, FolderRef f) {
    q.folder = std::move(f);
    return q;
  };
  auto kind = [](FileKind k) {
    SearchQuery q;
    q.file_kind = k;
    return q;
  };
  auto subject = [](std::vector<SearchTerm> terms) {
    SearchQuery q;
    q.subject = std::move(terms);
    return q;
  };
  // Each row applies the same chips by both rules. For a typed chip, quotes around the text make a
  // phrase and white space is kept. For a model's chip the text is split at white space, including
  // the wide space U+3000 and the tab; quotes stay part of the words, and a blank text gives no
  // term at all. In the last row the bytes C0 A0 would come out as a plain space if decoded
  // without checks, so the splitter has to leave them inside the word.
  const struct Case {
    const char* name;
    std::vector<SearchChipValue> chips;
    SearchQuery typed;
    SearchQuery model;
  } cases[] = {
      {"two folders: the first stays",
       {chip::Folder{FolderRef{ContainerRole::inbox}}, chip::Folder{FolderRef{std::string("Projects")}}},
       folder({}, FolderRef{ContainerRole::inbox}),
       folder({}, FolderRef{ContainerRole::inbox})},
      {"two file kinds: the first stays",
       {chip::OfFileKind{FileKind::pdf}, chip::OfFileKind{FileKind::image}},
       kind(FileKind::pdf),
       kind(FileKind::pdf)},
      {"words with spaces",
       {chip::Subject{"Q1 plan review"}},
       subject({{Kind::Word, "Q1 plan review"}}),
       subject({{Kind::Word, "Q1"}, {Kind::Word, "plan"}, {Kind::Word, "review"}})},
      {"words between other white space",
       {chip::Subject{"plan\u3000review\tnotes"}},
       subject({{Kind::Word, "plan\u3000review\tnotes"}}),
       subject({{Kind::Word, "plan"}, {Kind::Word, "review"}, {Kind::Word, "notes"}})},
      {"a quoted text with a space",
       {chip::Subject{"\"plan review\""}},
       subject({{Kind::Phrase, "plan review"}}),
       subject({{Kind::Word, "\"plan"}, {Kind::Word, "review\""}})},
      {"a quoted word",
       {chip::Subject{"\"plan\""}},
       subject({{Kind::Phrase, "plan"}}),
       subject({{Kind::Word, "\"plan\""}})},
      {"white space only", {chip::Subject{" \t "}}, subject({{Kind::Word, " \t "}}), SearchQuery{}},
      {"an ill-formed byte pair that would decode to a space",
       {chip::Subject{"plan\xC0\xA0review"}},
       subject({{Kind::Word, "plan\xC0\xA0review"}}),
       subject({{Kind::Word, "plan\xC0\xA0review"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchQuery typed;
    // The chips add up in one query, so in the rows with two folders or two file kinds the second
    // call finds the field taken and leaves it.
    for (const auto& v : c.chips) search::parse::apply_chip(typed, v);
    EXPECT_EQ(typed, c.typed);
    ModelReading reading;
    reading.chip_values = c.chips;
    EXPECT_EQ(reading.query(), c.model);
  }
}

// A subject chip the user switched off stays off when a model reading gives the same words, in
// any case and whether or not the typed one was quoted; other words come back on.
TEST(ModelReading, ASubjectSwitchedOffStaysOffWhenTheModelReadsTheSameWords) {
  using Kind = SearchTerm::Kind;
  // The words are compared as one whole sequence, without case or quotes. "Plan" and "Review" as
  // two terms equal the quoted "plan review", while a part of it, another order or a longer text
  // counts as a new subject.
  const struct Case {
    const char* name;
    const char* typed;
    std::vector<SearchTerm> model_subject;
    bool stays_off;
  } cases[] = {
      {"a quoted phrase, the model's phrase", "subject:\"plan review\"", {{Kind::Phrase, "plan review"}}, true},
      {"a quoted phrase, the model's words", "subject:\"plan review\"", {{Kind::Word, "Plan"}, {Kind::Word, "Review"}},
       true},
      {"a quoted phrase in capitals", "subject:\"PLAN REVIEW\"", {{Kind::Phrase, "plan review"}}, true},
      {"one word", "subject:plan", {{Kind::Word, "plan"}}, true},
      {"a quoted word", "subject:\"plan\"", {{Kind::Word, "plan"}}, true},
      {"other words", "subject:\"plan review\"", {{Kind::Phrase, "plan"}}, false},
      {"the words in another order", "subject:\"plan review\"", {{Kind::Phrase, "review plan"}}, false},
      {"the words as part of more", "subject:\"plan review\"", {{Kind::Phrase, "plan review notes"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switched-off value comes from the parser itself, so the quotes look just as they do in a
    // real typed chip. The two assertions below guard the access to chips[0] and make sure it is a
    // subject.
    const auto typed = search::parse::parse_query(c.typed, 0, 0, {});
    ASSERT_EQ(typed.chips.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<chip::Subject>(typed.chips[0].value));
    SearchQuery model;
    model.subject = c.model_subject;
    const auto reading = ModelReading::from_query(model, {typed.chips[0].value}, typed.query);
    // The model gives nothing but a subject, so an empty chip list means exactly that the subject
    // was left out.
    EXPECT_EQ(reading.chip_values.empty(), c.stays_off);
  }
}

}  // namespace
}  // namespace velmorant
