/*
 * Checks how a new message is stored and which thread it joins. Tests build a message, insert it
 * and read back the rows, the reported flags and the thread. The evidence is tried in turn:
 * Message-ID links, a reply-prefixed subject close in time, the provider's hint, and then a new
 * thread. Accounts with reliable provider threading put the provider's id first and do not merge.
 * The later tests cover id reuse, folders, headers and refused insertions.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/mail_fixture.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'690'000'000'000;

class ThreadingInsert : public MailFixture {};

TEST_F(ThreadingInsert, WritesTheMessageRowsAndReportsWhatItSet) {
  RemoteMessage m = message("r1", kT0, "Quarterly report");
  m.message_id = " <Root@Example.com> ";
  // The empty "<>" is dropped. The repeated a@x stays in the stored header text, "a@x a@x b@x",
  // while the reference rows hold it once.
  m.references = {"<a@x>", "<>", "<a@x>", "b@x"};
  m.in_reply_to = "<b@x>";
  // The blank name is skipped and the repeated one counts once, so a single label row results.
  m.labels = {"Work", "  ", "Work"};
  m.recipients = {{"to@example.com", std::string("To Person")}, {"bare@example.com", std::nullopt}};
  m.sender = MailAddress{"from@example.com", std::nullopt};
  m.flag_state = 2;
  m.text_body = "body text";
  m.focused = true;
  const auto got = insert(m);

  EXPECT_EQ(db_.rows_of("SELECT rfc_message_id, in_reply_to, references_, sender, body_state, focused, flag_state"
                        " FROM message"),
            std::vector<std::string>{"Root@Example.com|b@x|a@x a@x b@x|from@example.com|1|1|2"});
  // b@x comes from both the references and In-Reply-To and still gets one row.
  EXPECT_EQ(db_.rows_of("SELECT ref_id FROM message_ref ORDER BY ref_id"), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(db_.rows_of("SELECT subject, from_, to_, body FROM message_text"),
            std::vector<std::string>{
                "Quarterly report| from@example.com|To Person to@example.com,  bare@example.com|body text"});
  const auto work = db_.int_of("SELECT id FROM label WHERE remote_id = 'Work' AND scope = 'server'");
  ASSERT_TRUE(work);
  EXPECT_EQ(got.flags.containers, (std::set<std::int64_t>{inbox_}));
  EXPECT_EQ(got.flags.labels, (std::set<std::int64_t>{*work}));
  EXPECT_EQ(got.flags.read, false);
  EXPECT_EQ(got.flags.flagged, std::nullopt);  // complete is not reported back
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 1);
  // The sender became the account's contact and the message points at it.
  EXPECT_EQ(db_.rows_of("SELECT c.email FROM message m JOIN contact c ON c.id = m.from_contact_id"),
            std::vector<std::string>{"from@example.com"});
  expect_index_consistent();
}

// The parent names no other message. It finds the thread because its own Message-ID is already
// recorded as a reference of the stored child.
TEST_F(ThreadingInsert, AChildStoredBeforeItsParentLeadsTheParentIntoItsThread) {
  RemoteMessage child = message("child", kT0 + kDay, "Re: plan");
  child.message_id = "<child@x>";
  child.in_reply_to = "<parent@x>";
  const auto c = insert(child);
  RemoteMessage parent = message("parent", kT0, "plan");
  parent.message_id = "<parent@x>";
  const auto p = insert(parent);
  EXPECT_EQ(thread_of(p.message_id), thread_of(c.message_id));
  EXPECT_EQ(count("SELECT msg_count FROM thread"), 2);
  expect_index_consistent();
}

TEST_F(ThreadingInsert, AReferenceToTwoThreadsMergesThemIntoTheSmallerId) {
  RemoteMessage a = message("a", kT0, "first");
  a.message_id = "a@x";
  RemoteMessage b = message("b", kT0 + 1, "second", {"ARCHIVE"});
  b.message_id = "b@x";
  const auto ia = insert(a);
  const auto ib = insert(b);
  // Neither message refers to the other and the subjects differ, so two threads exist until the
  // third message links them.
  const std::int64_t small = thread_of(ia.message_id);
  const std::int64_t large = thread_of(ib.message_id);
  ASSERT_LT(small, large);
  // The larger thread's seen mark is later, so the survivor takes it.
  db_.exec("UPDATE thread SET seen_date = 5, seen_message = 9 WHERE id = " + std::to_string(large));
  // Both marks have date 5, so the message id decides and 9 beats 3. The survivor starts with the
  // lower mark, so the final row shows whether it was carried over.
  db_.exec("UPDATE thread SET seen_date = 5, seen_message = 3 WHERE id = " + std::to_string(small));

  RemoteMessage c = message("c", kT0 + 2, "joins both");
  c.references = {"b@x", "a@x"};
  // Calls the insertion directly because the test needs the set of touched threads.
  const auto ic = db_.write([&](WriteTx& tx) -> Result<std::set<std::int64_t>> {
    std::set<std::int64_t> touched;
    auto r = threading::insert_message(tx, account_, true, ThreadHint::HintOnly, c, touched);
    if (!r) return std::unexpected(r.error());
    for (std::int64_t t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
    }
    return touched;
  });
  ASSERT_TRUE(ic) << ic.error().message;
  // The thread that was merged away is not reported, so the caller refreshes only a thread that
  // still exists.
  EXPECT_EQ(*ic, (std::set<std::int64_t>{small}));
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 1);
  EXPECT_EQ(db_.rows_of("SELECT id, seen_date, seen_message, msg_count FROM thread"),
            std::vector<std::string>{std::to_string(small) + "|5|9|3"});
  EXPECT_EQ(count("SELECT count(DISTINCT thread_id) FROM message"), 1);
  EXPECT_EQ(count("SELECT total_count FROM container WHERE id = " + std::to_string(archive_)), 1);
  expect_index_consistent();
}

// A subject joins only with a reply prefix, compared without regard to case, and only within
// thirty days of the thread's last message. The limit itself is included: 30 * 86,400,000 =
// 2,592,000,000 ms still joins, and one millisecond more does not. The same window applies
// backwards, for older mail stored later.
TEST_F(ThreadingInsert, SubjectJoinsOnlyReplyPrefixedMailWithinThirtyDaysEitherWay) {
  struct Case {
    const char* name;
    const char* subject;
    std::int64_t offset;  // of the reply against the thread's last message
    bool joins;
  };
  const Case cases[] = {
      {"reply a day later", "Re: Budget", kDay, true},
      {"reply exactly thirty days later", "RE: budget", 30 * kDay, true},
      {"reply thirty days and a moment later", "Re: Budget", 30 * kDay + 1, false},
      {"old reply reached by a backfill", "Re: Budget", -30 * kDay, true},
      {"reply from long before the thread", "Re: Budget", -31 * kDay, false},
      {"no prefix never joins by subject", "Budget", kDay, false},
  };
  std::int64_t base = kT0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The offsets reach 31 days at most, so steps of 400 days keep every earlier "Budget" thread
    // out of reach.
    base += 400 * kDay;  // keeps the cases' windows apart
    const auto root = insert(message("root" + std::to_string(n), base, "Budget"));
    const auto reply = insert(message("reply" + std::to_string(n), base + c.offset, c.subject));
    ++n;
    EXPECT_EQ(thread_of(reply.message_id) == thread_of(root.message_id), c.joins);
  }
  expect_index_consistent();
}

// The same subject a day later would join if the message named no parent. Naming one that is not
// stored rules the subject out, so the reply gets a thread of its own.
TEST_F(ThreadingInsert, AnUnknownParentNeverFallsBackToTheSubject) {
  const auto root = insert(message("root", kT0, "Budget"));
  RemoteMessage reply = message("reply", kT0 + kDay, "Re: Budget");
  reply.in_reply_to = "<missing@x>";
  const auto r = insert(reply);
  EXPECT_NE(thread_of(r.message_id), thread_of(root.message_id));
}

// The first two messages share neither references nor subject, so only the common provider id can
// bring them together.
TEST_F(ThreadingInsert, TheProviderHintIsTheLastEvidenceBeforeANewThread) {
  RemoteMessage a = message("a", kT0, "one");
  a.provider_thread_id = "conv-1";
  RemoteMessage b = message("b", kT0 + 1, "two");
  b.provider_thread_id = "conv-1";
  const auto ia = insert(a);
  const auto ib = insert(b);
  EXPECT_EQ(thread_of(ib.message_id), thread_of(ia.message_id));
  // Stronger evidence wins over the hint: a reference to another thread.
  RemoteMessage other = message("o", kT0, "other");
  other.message_id = "o@x";
  const auto io = insert(other);
  // The two kinds of evidence disagree here: the hint points at the thread of a, the reference at
  // the thread of o.
  RemoteMessage c = message("c", kT0 + 2, "three");
  c.provider_thread_id = "conv-1";
  c.references = {"o@x"};
  EXPECT_EQ(thread_of(insert(c).message_id), thread_of(io.message_id));
}

TEST_F(ThreadingInsert, AThreadTakesTheFirstHintOfAMessageJoiningItAndKeepsIt) {
  RemoteMessage root = message("r", kT0, "root");
  root.message_id = "r@x";
  const auto thread = thread_of(insert(root).message_id);
  // A thread without a hint reads as "-", which keeps a NULL apart from a failed or empty lookup.
  const auto hint = [&] {
    return db_.text_of("SELECT coalesce(provider_hint, '-') FROM thread WHERE id = " + std::to_string(thread));
  };
  EXPECT_EQ(hint(), "-");
  // The order matters. j1 has no hint and leaves the thread without one, j2 sets conv-9, j3 must
  // not replace it with conv-7, j4 must not clear it, and j5 repeats it.
  const struct {
    const char* remote_id;
    const char* provider_thread_id;
  } joins[] = {{"j1", nullptr}, {"j2", "conv-9"}, {"j3", "conv-7"}, {"j4", nullptr}, {"j5", "conv-9"}};
  for (std::size_t i = 0; i < std::size(joins); ++i) {
    SCOPED_TRACE(joins[i].remote_id);
    RemoteMessage reply = message(joins[i].remote_id, kT0 + 1 + static_cast<std::int64_t>(i), "Re: root");
    // The reference decides the thread for every reply, even for j3 with its different provider
    // id, so the loop tests the hint alone.
    reply.references = {"r@x"};
    if (joins[i].provider_thread_id) reply.provider_thread_id = joins[i].provider_thread_id;
    EXPECT_EQ(thread_of(insert(reply).message_id), thread);
    EXPECT_EQ(hint(), i == 0 ? "-" : "conv-9");
  }
  // The kept hint leads a later message of that conversation into the thread.
  RemoteMessage later = message("l", kT0 + 9, "unrelated");
  later.provider_thread_id = "conv-9";
  EXPECT_EQ(thread_of(insert(later).message_id), thread);
}

// SQLite may hand out the highest rowid again once its row is deleted. A training label still
// naming that id would then attach itself to an unrelated new message, so ids must keep rising.
TEST_F(ThreadingInsert, MessageIdsAreNeverHandedOutTwice) {
  const auto first = insert(message("a", kT0));
  const auto second = insert(message("b", kT0 + 1));
  ASSERT_GT(second.message_id, first.message_id);
  // A correction left a training label naming the newest message, which then goes away.
  db_.exec("INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (" +
           std::to_string(second.message_id) + ", 'act', 5.0, 'correction', 1)");
  // Text and folder rows go before the message row that they belong to.
  db_.exec("DELETE FROM message_text WHERE id = " + std::to_string(second.message_id) +
           "; DELETE FROM message_container WHERE message_id = " + std::to_string(second.message_id) +
           "; DELETE FROM message WHERE id = " + std::to_string(second.message_id));
  const auto third = insert(message("c", kT0 + 2));
  EXPECT_GT(third.message_id, second.message_id);
  // This round clears the training labels as well, so no leftover row can be what keeps the id
  // from coming back.
  db_.exec("DELETE FROM training_label; DELETE FROM message_text WHERE id = " + std::to_string(third.message_id) +
           "; DELETE FROM message_container WHERE message_id = " + std::to_string(third.message_id) +
           "; DELETE FROM message WHERE id = " + std::to_string(third.message_id));
  EXPECT_GT(insert(message("d", kT0 + 3)).message_id, third.message_id);
}

TEST_F(ThreadingInsert, ContainersAreFoundOrCreatedAsPlaceholders) {
  RemoteMessage m = message("a", kT0, "x", {"INBOX", "Label_7", "Label_7"});
  const auto got = insert(m);
  ASSERT_TRUE(got.flags.containers);
  // INBOX and Label_7 make two, because the repeated name counts once.
  EXPECT_EQ(got.flags.containers->size(), 2u);
  // A folder known only by its remote id gets an empty name and a NULL role.
  EXPECT_EQ(db_.rows_of("SELECT remote_id, name, role FROM container WHERE remote_id = 'Label_7'"),
            std::vector<std::string>{"Label_7||NULL"});
  EXPECT_EQ(count("SELECT count(*) FROM message_container"), 2);
  // A multi account may store a message in no container.
  EXPECT_EQ(insert(message("b", kT0, "x", {})).flags.containers, std::set<std::int64_t>{});
}

TEST_F(ThreadingInsert, AnOwnIdAmongTheReferencesLinksToNothingButIsStillRecorded) {
  RemoteMessage other = message("other", kT0, "unrelated");
  other.message_id = "self@x";  // a stored copy with the same Message-ID
  const auto copy = insert(other);
  // The subject has a reply prefix but matches no stored thread, so it cannot explain the join.
  RemoteMessage m = message("self", kT0 + 1, "Re: something");
  m.message_id = "<self@x>";
  m.references = {"<self@x>"};
  const auto got = insert(m);
  // Only the own-id lookups apply: the copy's thread is joined through them, and the
  // reference row is still written.
  EXPECT_EQ(thread_of(got.message_id), thread_of(copy.message_id));
  EXPECT_EQ(db_.rows_of("SELECT ref_id FROM message_ref WHERE message_id = " + std::to_string(got.message_id)),
            std::vector<std::string>{"self@x"});
}

// The references are set only in the headers, not on the message itself, so joining the parent's
// thread shows that the headers were applied during insertion.
TEST_F(ThreadingInsert, HeadersThatCameWithTheRecordAreApplied) {
  RemoteMessage parent = message("parent", kT0, "News");
  parent.message_id = "p@x";
  const auto p = insert(parent);
  RemoteMessage m = message("m", kT0 + 1, "Weekly news");
  MessageHeaders h;
  // The list id is taken from inside the brackets and put in lower case. It is the only list
  // information given, and the message is marked as bulk.
  h.list_id = "Weekly <Weekly.Example.com>";
  h.to = {{"reader@example.com", std::nullopt}};
  h.references = {"<p@x>"};
  m.headers = h;
  const auto got = insert(m);
  EXPECT_EQ(db_.rows_of("SELECT headers_state, bulk_header, list_id FROM message WHERE id = " +
                        std::to_string(got.message_id)),
            std::vector<std::string>{"2|1|weekly.example.com"});
  // The headers' references join the parent's thread.
  EXPECT_EQ(thread_of(got.message_id), thread_of(p.message_id));
  expect_index_consistent();
}

// The lookups treat an unknown id differently: one returns an empty result, one a store error, and
// the account lookup a not-found error.
TEST_F(ThreadingInsert, LookupsByRemoteIdAndMembership) {
  const auto got = insert(message("known", kT0));
  auto found = db_.write([&](WriteTx& tx) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    auto hit = messages::find_by_remote_id(tx.conn, account_, "known");
    auto miss = messages::find_by_remote_id(tx.conn, account_, "unknown");
    auto required = messages::id_by_remote_id(tx.conn, account_, "unknown");
    auto multi = accounts::membership(tx.conn, account_);
    auto missing = accounts::membership(tx.conn, account_ + 50);
    // Only these three have to succeed. The other two are expected to fail, and their errors are
    // turned into text below.
    if (!hit || !miss || !multi) return std::unexpected(CoreError::store("lookup failed"));
    out.push_back(std::to_string(hit->value_or(0)));
    out.push_back(miss->has_value() ? "found" : "none");
    out.push_back(required ? "found" : (required.error().is_store() ? "store error" : "other"));
    out.push_back(*multi ? "multi" : "exclusive");
    out.push_back(missing ? "found" : (missing.error().is_not_found() ? "not found" : "other"));
    return out;
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{std::to_string(got.message_id), "none", "store error", "multi",
                                              "not found"}));
  // The same remote id again violates the account's uniqueness and writes nothing.
  auto again = db_.write([&](WriteTx& tx) {
    std::set<std::int64_t> touched;
    return threading::insert_message(tx, account_, true, ThreadHint::None, message("known", kT0 + 1), touched);
  });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, CoreError::Kind::Store);
  // The refused insertion must not leave an empty thread behind either.
  EXPECT_EQ(count("SELECT count(*) FROM message"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 1);
}

// The account allows one folder per message, and the flag passed to the insertion below has to
// agree with that.
class ExclusiveInsert : public MailFixture {
 protected:
  ExclusiveInsert() : MailFixture(false, ThreadHint::None) {}
};

TEST_F(ExclusiveInsert, NeedsExactlyOneContainerAndWritesNothingOtherwise) {
  struct Case {
    std::vector<std::string> containers;
    const char* error;
  };
  // Folders are counted after duplicates are removed, so INBOX given twice is one folder and is
  // accepted.
  const Case cases[] = {
      {{}, "an exclusive-folder account needs exactly one container, got 0"},
      {{"INBOX", "ARCHIVE"}, "an exclusive-folder account needs exactly one container, got 2"},
      {{"INBOX", "INBOX"}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto before = count("SELECT count(*) FROM message");
    auto got = db_.write([&](WriteTx& tx) {
      std::set<std::int64_t> touched;
      return threading::insert_message(tx, account_, false, ThreadHint::None,
                                       message("m" + std::to_string(n++), kT0, "x", c.containers), touched);
    });
    if (c.error == nullptr) {
      EXPECT_TRUE(got);
      EXPECT_EQ(count("SELECT count(*) FROM message"), before + 1);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, CoreError::Kind::InvalidArgument);
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(count("SELECT count(*) FROM message"), before);
      // The message count can stand in for the thread count because both refused cases run first,
      // while the store is empty and both are 0.
      EXPECT_EQ(count("SELECT count(*) FROM thread"), before);
    }
  }
}

class ReliableInsert : public MailFixture {
 protected:
  ReliableInsert() : MailFixture(true, ThreadHint::Reliable) {}
};

// The provider's id outranks references, and even a message without one joins a single thread
// instead of linking two. With the other hint kind, the same pair of references would merge the
// threads.
TEST_F(ReliableInsert, TheProviderThreadIdDecidesAndNothingMerges) {
  RemoteMessage a = message("a", kT0, "one");
  a.message_id = "a@x";
  a.provider_thread_id = "T1";
  RemoteMessage b = message("b", kT0, "two");
  b.message_id = "b@x";
  b.provider_thread_id = "T2";
  const auto ia = insert(a);
  const auto ib = insert(b);
  // References name both threads, but the provider's thread id wins.
  RemoteMessage c = message("c", kT0 + 1, "Re: one");
  c.references = {"a@x", "b@x"};
  c.provider_thread_id = "T2";
  EXPECT_EQ(thread_of(insert(c).message_id), thread_of(ib.message_id));
  // The thread that lost out keeps its own hint, so the references left no trace on it.
  EXPECT_EQ(db_.text_of("SELECT provider_hint FROM thread WHERE id = " + std::to_string(thread_of(ia.message_id))),
            "T1");
  // Without a provider thread id the smallest candidate is joined and nothing merges.
  RemoteMessage d = message("d", kT0 + 2, "both");
  d.references = {"a@x", "b@x"};
  // The smaller id belongs to the thread of a, which was inserted first.
  EXPECT_EQ(thread_of(insert(d).message_id), thread_of(ia.message_id));
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 2);
  expect_index_consistent();
}

}  // namespace
}  // namespace velmorant
