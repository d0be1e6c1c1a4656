#include "velmorant/shell/text/failure_reason.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/fake_journal.hpp"

namespace velmorant::shell {
namespace {

using bindings::BindingError;
using bindings::CoreError;
using Failure = bindings::Failure<CoreError>;

Failure store(std::string message) { return Failure(CoreError{CoreError::Store{std::move(message)}}); }
Failure missing(std::string feature) { return Failure(CoreError{CoreError::NotConfigured{std::move(feature)}}); }
Failure binding(BindingError e) { return Failure(std::move(e)); }

// Words of the program's insides that a person never reads: identifiers in snake_case or
// camelCase, the interface's type names, a lock's state, a binding's wording.
bool readsAsInternal(const std::string& shown) {
  static const std::regex identifier(R"([a-z0-9]+_[a-z0-9_]+|[a-z]+[A-Z][A-Za-z]*|velmorant\.|VelmorantCore|CoreError|BindingError)");
  static const std::regex words(R"(poison|enum|pointer|buffer|handle|status code|panic|the core\b)", std::regex::icase);
  return std::regex_search(shown, identifier) || std::regex_search(shown, words);
}

// Each fault the core or the binding layer can report, fed into the wording: the person reads a
// plain clause that says what happened and what to do, and the log line carries the fault's own
// text (the store's message, the feature's identifier, the binding's case and description).
TEST(FailureReason, EachInternalFaultReadsPlainlyAndItsDetailsGoToTheLog) {
  const std::string damaged =
      "/home/ann/.local/share/velmorant/velmorant.sqlite: the mail store is damaged (page 3 is unreadable). Nothing "
      "more is written to it, and its files are left as they are.";
  struct Case {
    const char* name;
    Failure failure;
    std::string shown;
    std::vector<std::string> logged;  // each is in the log line's message
  };
  const std::string tryAgain = "; try again, or restart Velmorant";
  const Case cases[] = {
      {"a poisoned lock", store("store lock poisoned"), "the mail store failed" + tryAgain,
       {"store lock poisoned"}},
      {"a closed store", store("store is closed"), "the mail store failed" + tryAgain,
       {"store is closed"}},
      {"SQLite's own words", store("NOT NULL constraint failed: item.label"),
       "the mail store failed" + tryAgain, {"NOT NULL constraint failed: item.label"}},
      {"a row that is gone", store("Query returned no rows"), "it no longer exists", {"Query returned no rows"}},
      {"a busy store", store("database is locked"), "the mail store is busy; try again in a moment",
       {"database is locked"}},
      {"a full disk", store("database or disk is full"), "the disk is full; free some space, then try again",
       {"database or disk is full"}},
      {"a store already open", store("/home/ann/.local/share/velmorant: the data directory is already open"),
       "another copy of Velmorant is using the mail store; quit it, then try again", {"already open"}},
      {"a newer store", store("database version 35 is newer than this build (34)"),
       "the mail store was written by a newer version of Velmorant; install that version to open it",
       {"database version 35"}},
      {"a damaged store says which file and what to do", store(damaged), damaged, {"page 3 is unreadable"}},
      {"no token provider", missing("token_provider"), "sign-in isn't set up on this computer", {"token_provider"}},
      {"no data directory", missing("store (no data directory)"), "the mail store isn't open; restart Velmorant",
       {"store (no data directory)"}},
      {"an account kind this build lacks", missing("mail provider graph"),
       "a part of Velmorant it needs isn't available" + tryAgain, {"mail provider graph"}},
      {"a feature named in words", missing("drafts folder"), "drafts folder isn't set up", {"drafts folder"}},
      {"an unknown enum case", binding(BindingError::unexpectedEnumCase()),
       "something went wrong in Velmorant" + tryAgain,
       {"unexpectedEnumCase", "Raw enum value doesn't match any cases"}},
      {"a dropped handle", binding(BindingError::unexpectedStaleHandle()),
       "something went wrong in Velmorant" + tryAgain, {"unexpectedStaleHandle"}},
      {"a status code past the known ones", binding(BindingError::unexpectedCallStatusCode()),
       "something went wrong in Velmorant" + tryAgain, {"unexpectedCallStatusCode"}},
      {"a core panic", binding(BindingError::corePanic("index 3 out of range in thread_rows")),
       "something went wrong in Velmorant" + tryAgain, {"corePanic", "index 3 out of range in thread_rows"}},
      {"a cancelled call", binding(BindingError::cancelled()), "it was stopped before it finished; try again",
       {"cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeJournal journal;
    const std::string shown = failureReason(c.failure, "Window");
    EXPECT_EQ(shown, c.shown);
    if (shown != damaged) EXPECT_FALSE(readsAsInternal(shown)) << shown;
    const auto fields = journal.receive();
    ASSERT_TRUE(fields.has_value()) << "the details are logged";
    EXPECT_EQ(fields->find("VELMORANT_CATEGORY")->second, "Window");
    EXPECT_EQ(fields->find("PRIORITY")->second, "3");
    const std::string& message = fields->find("MESSAGE")->second;
    for (const auto& detail : c.logged) EXPECT_NE(message.find(detail), std::string::npos) << message;
    EXPECT_FALSE(journal.receive(std::chrono::milliseconds(50))) << "one line";
  }
}

// An invalid argument's message is already worded for the person (it is about what they typed):
// shown as it stands and not written to the log, where it could carry their input.
TEST(FailureReason, AnInvalidArgumentIsShownAsWrittenAndNotLogged) {
  platform::testing::FakeJournal journal;
  const std::string shown =
      failureReason(Failure(CoreError{CoreError::InvalidArgument{"A label can't be named “ann@example.com”"}}));
  EXPECT_EQ(shown, "A label can't be named “ann@example.com”");
  EXPECT_FALSE(journal.receive(std::chrono::milliseconds(100)));
}

// The checker itself: what today's descriptions read as is caught.
TEST(FailureReason, TheInternalWordsCheckCatchesTheOldTexts) {
  for (const std::string old : {"token_provider isn't set up", "the mail store failed (store lock poisoned)",
                                "Raw enum value doesn't match any cases", "The core did not start",
                                "VelmorantCore.CoreError.NotFound", "unexpectedStaleHandle"})
    EXPECT_TRUE(readsAsInternal(old)) << old;
  EXPECT_FALSE(readsAsInternal(std::string(kMailNotOpened)));
  EXPECT_FALSE(readsAsInternal(std::string(kMailNotOpenedToast)));
  EXPECT_FALSE(readsAsInternal(std::string(kCoreNotStartedReason)));
}

}  // namespace
}  // namespace velmorant::shell
