// Randomised sequences of inserts, flag changes, moves, label changes, re-threading and removals:
// after every step the list index, the thread rows and the container counts must equal what a
// fresh count over the messages gives, and refreshing the touched threads again must change
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/random_choices.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

// Both times are in milliseconds, and a day is 86,400,000 of them.
constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// Each test parameter seeds the random choices, so a failing sequence can be run again under the
// same seed. Messages come in through the real insertion path, while flag changes and removals
// edit rows directly and leave the counts to the refresh that closes the step.
class ModelInvariant : public MailFixture,
                       public ::testing::WithParamInterface<unsigned>,
                       protected mail_testing::RandomChoices {
 protected:
  ModelInvariant() : RandomChoices(GetParam()) {}

  // Counts the messages generated so far and is not lowered by a removal, so the number built into
  // a remote id or Message-ID is not used twice in a run.
  int inserted_ = 0;
  std::vector<std::int64_t> ids_;  // messages still stored
  // Looks up the container ids for a random choice of folders. Every name in the list needs a
  // container row by then, because the lookup result is dereferenced; "Lbl" gets its row at the
  // start of the test, before the first step.
  std::set<std::int64_t> container_set() {
    static const std::vector<std::string> kRemote = {"INBOX", "ARCHIVE", "SENT", "DRAFTS", "TRASH", "JUNK", "Lbl"};
    std::set<std::int64_t> out;
    for (const auto& r : some(kRemote, 3)) {
      out.insert(*db_.int_of("SELECT id FROM container WHERE remote_id = '" + r + "'"));
    }
    return out;
  }

  RemoteMessage random_message() {
    static const std::vector<std::string> kSubjects = {"Budget", "Re: Budget", "Plan", "Fwd: Plan", "RE: lunch",
                                                       "lunch"};
    static const std::vector<std::string> kContainers = {"INBOX", "ARCHIVE", "SENT", "DRAFTS", "TRASH", "JUNK", "Lbl"};
    // The blank name is there because insertion has to skip it and store no label for it.
    static const std::vector<std::string> kLabels = {"A", "B", "C", "CATEGORY_X", " "};
    RemoteMessage m;
    const int n = inserted_++;
    // The running number keeps the id unique under either prefix, for example "local:12" or "r12".
    m.remote_id = (chance(10) ? "local:" : "r") + std::to_string(n);
    // Dates spread over about ninety days, so a reply-prefixed subject falls sometimes inside and
    // sometimes outside the thirty days in which a subject may join a thread.
    m.date = kT0 + roll(90) * kDay + roll(1000);
    m.subject = pick(kSubjects);
    m.snippet = "s" + std::to_string(n);
    m.message_id = "m" + std::to_string(n) + "@x";
    // References reach back and forward, so children often arrive before their parents.
    for (int i = roll(3); i > 0; --i) m.references.push_back("<m" + std::to_string(roll(n + 5)) + "@x>");
    // The range runs past the message's own number n, so the parent may be stored, already
    // removed, not yet inserted, or the message itself.
    if (chance(30)) m.in_reply_to = "m" + std::to_string(roll(n + 5)) + "@x";
    // Few distinct ids over many messages make several messages share one, which exercises joining
    // by provider thread.
    if (chance(20)) m.provider_thread_id = "p" + std::to_string(roll(6));
    m.containers = some(kContainers, 2);
    m.labels = some(kLabels, 3);
    m.read = chance(50);
    m.flag_state = roll(3);
    m.draft = chance(15);
    m.has_attachments = chance(20);
    m.sender = MailAddress{"s" + std::to_string(roll(4)) + "@example.com", std::string(chance(20) ? "نور" : "Nour")};
    return m;
  }

  // One random step, as one job that ends by refreshing what it touched.
  void step() {
    // An empty store forces an insertion, since the other kinds need a stored message to work on.
    // Kinds 0 to 3 insert and only 7 removes, so the store tends to grow over a run.
    const int kind = ids_.empty() ? 0 : roll(10);
    auto done = db_.write([&](WriteTx& tx) -> Status {
      // Collects the threads whose counts may have changed. Being a set, it has each thread
      // refreshed once, however often a step adds it.
      std::set<std::int64_t> touched;
      auto thread_of_message = [&](std::int64_t mid) -> Result<std::int64_t> {
        auto t = tx.conn.query_int64("SELECT thread_id FROM message WHERE id = ?1", mid);
        if (!t) return std::unexpected(t.error());
        return t->value_or(0);
      };
      // The 0 stands in only when nothing is stored, and then the kind is 0 too, which does not
      // read it.
      std::int64_t mid = ids_.empty() ? 0 : pick(ids_);
      switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3: {
          auto r = threading::insert_message(tx, account_, true, ThreadHint::HintOnly, random_message(), touched);
          if (!r) return std::unexpected(r.error());
          // The id is kept only after a successful insertion, so later steps pick from messages
          // that exist.
          ids_.push_back(r->message_id);
          break;
        }
        case 4: {  // read or flag change
          auto t = thread_of_message(mid);
          if (!t) return std::unexpected(t.error());
          // Flags do not move a message between threads, so its present thread is the only one to
          // refresh.
          touched.insert(*t);
          if (auto ran = tx.conn.execute("UPDATE message SET is_read = ?2, flag_state = ?3 WHERE id = ?1", mid,
                                         std::int64_t{chance(50)}, std::int64_t{roll(3)});
              !ran) {
            return ran;
          }
          break;
        }
        case 5: {  // move
          auto t = thread_of_message(mid);
          if (!t) return std::unexpected(t.error());
          touched.insert(*t);
          if (auto ok = containers::set_message_containers(tx, mid, container_set()); !ok) return ok;
          break;
        }
        case 6: {  // provider labels, and now and then a local label or a label pending deletion
          auto t = thread_of_message(mid);
          if (!t) return std::unexpected(t.error());
          touched.insert(*t);
          auto resolved = labels::resolve_remote_labels(tx, account_, some({"A", "B", "C", "CATEGORY_X"}, 3));
          if (!resolved) return std::unexpected(resolved.error());
          if (auto ok = labels::set_provider_labels(tx.conn, mid, *resolved); !ok) return std::unexpected(ok.error());
          // The local label is attached by a direct insert, and OR IGNORE lets a message that
          // already carries it pass through unchanged.
          if (chance(30)) {
            if (auto ran = tx.conn.execute("INSERT OR IGNORE INTO message_label(message_id, label_id) VALUES (?1, ?2)",
                                           mid, local_label_);
                !ran) {
              return ran;
            }
          }
          if (chance(10)) {
            // The CASE has no ELSE, so the column flips: NULL becomes 'delete', and 'delete'
            // becomes NULL again.
            if (auto ran = tx.conn.execute("UPDATE label SET pending = CASE WHEN pending IS NULL THEN 'delete' END"
                                           " WHERE id = ?1", local_label_);
                !ran) {
              return ran;
            }
            // The label's own state concerns every thread that carries it, not just the thread of
            // this message, so these are refreshed through the label instead of through the
            // touched set.
            auto all = labels::refresh_label_threads(tx, local_label_);
            if (!all) return all;
          }
          break;
        }
        case 7: {  // removal
          // The thread must be read before the deletions, because afterwards no message row is
          // left to name it.
          auto t = thread_of_message(mid);
          if (!t) return std::unexpected(t.error());
          touched.insert(*t);
          // Rows that belong to the message go first and the message row last, so no statement
          // leaves them pointing at a deleted message.
          for (const char* sql : {"DELETE FROM message_text WHERE id = ?1",
                                  "DELETE FROM message_container WHERE message_id = ?1",
                                  "DELETE FROM message_label WHERE message_id = ?1",
                                  "DELETE FROM message_ref WHERE message_id = ?1", "DELETE FROM message WHERE id = ?1"}) {
            if (auto ran = tx.conn.execute(sql, mid); !ran) return ran;
          }
          std::erase(ids_, mid);
          break;
        }
        case 8: {  // headers arrive late and link threads
          // These ids are bare, without the angle brackets that the generated references carry.
          // The set may come out empty, and a number equal to the insertion count names a message
          // that does not exist yet.
          std::set<std::string> refs;
          for (int i = roll(3); i > 0; --i) refs.insert("m" + std::to_string(roll(inserted_ + 1)) + "@x");
          auto r = threading::merge_by_references(tx.conn, account_, ThreadHint::HintOnly, mid, refs);
          if (!r) return std::unexpected(r.error());
          // A merge can involve several threads, so the list it returns is taken over whole
          // instead of looking up the message's thread.
          touched.insert(r->begin(), r->end());
          break;
        }
        default: {  // a provider thread id arrives
          auto r = threading::set_provider_thread_id(tx.conn, account_, mid, "p" + std::to_string(roll(6)));
          if (!r) return std::unexpected(r.error());
          touched.insert(r->begin(), r->end());
          break;
        }
      }
      // The refresh has to follow the change, since it derives the counts from the rows as the
      // step left them, and it runs in the same write.
      for (std::int64_t t : touched) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      // Set only once every refresh has succeeded. The test body reads it to refresh the same
      // threads a second time.
      touched_ = touched;
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t local_label_ = 0;
  std::set<std::int64_t> touched_;
};

TEST_P(ModelInvariant, CountsEqualACountOverTheRowsAfterEveryStep) {
  db_.add_container(account_, "Lbl");
  // The steps use this id for the local label, so it has to be set before the first one runs.
  local_label_ = db_.add_label(account_, "local", std::nullopt, "Mine", 1);
  for (int i = 0; i < 160; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    step();
    // A failed assertion inside the step returns from the step only, so the loop has to check for
    // it here.
    if (HasFatalFailure()) return;
    for (const auto& problem : mail_testing::index_disagreements(db_)) ADD_FAILURE() << problem;
    // A second refresh of what the step touched changes nothing.
    const auto before = db_.rows_of("SELECT * FROM thread ORDER BY id");
    std::string threads;
    for (std::int64_t t : touched_) threads += (threads.empty() ? "" : ",") + std::to_string(t);
    auto again = db_.write([&](WriteTx& tx) -> Status {
      for (std::int64_t t : touched_) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(again);
    // This looks at the second write alone: a refresh that finds the stored values already right
    // must report no change, beyond leaving the rows equal.
    EXPECT_TRUE(db_.last_changes.empty()) << "threads " << threads;
    EXPECT_EQ(db_.rows_of("SELECT * FROM thread ORDER BY id"), before);
    // Stops at the first bad step, because later ones would build on a state that is already wrong
    // and bury the cause.
    if (HasFailure()) return;
  }
  // Guards the test itself: a run that ended with hardly any messages would have proved little.
  EXPECT_GT(count("SELECT count(*) FROM message"), 20);
}

// Fixed seeds keep the runs repeatable, and each one drives its own sequence of 160 steps.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelInvariant, ::testing::Values(1u, 7u, 2024u));

}  // namespace
}  // namespace velmorant
