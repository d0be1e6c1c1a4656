// Randomised pages of provider changes (new messages, changed ones, state-only changes, moves,
// label changes and removals) applied one after the other: after every page the list index, the
// thread rows and the container counts equal a fresh count over the messages, and applying the
// same page a second time writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/random_choices.hpp"
#include "velmorant/store/sync/folder_changes.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// The test parameter feeds RandomChoices, giving each instance its own run of pages. known_ is the
// model the store is compared with, so every change put in a page must also be made there.
class PageInvariant : public MailFixture,
                      public ::testing::WithParamInterface<unsigned>,
                      protected mail_testing::RandomChoices {
 protected:
  PageInvariant() : RandomChoices(GetParam()) {}

  int created_ = 0;
  std::vector<RemoteMessage> known_;  // what the provider last said of each stored message

  // Redraws the state fields every time but the text fields only now and then, so a changed
  // message often differs in state alone. Identity, date and references are left as they were.
  void vary(RemoteMessage& m) {
    static const std::vector<std::string> kContainers = {"INBOX", "ARCHIVE", "SENT", "TRASH", "JUNK", "Extra"};
    static const std::vector<std::string> kLabels = {"A", "B", "C"};
    m.containers = some(kContainers, 2);
    m.labels = some(kLabels, 2);
    m.read = chance(50);
    m.flag_state = roll(3);
    m.focused = chance(30) ? std::optional<bool>(chance(50)) : std::nullopt;
    if (chance(20)) m.subject = "Changed " + std::to_string(roll(3));
    if (chance(20)) m.snippet = "snippet " + std::to_string(roll(3));
    if (chance(20)) m.text_body = "body " + std::to_string(roll(3));
  }

  RemoteMessage fresh() {
    static const std::vector<std::string> kSubjects = {"Budget", "Re: Budget", "Plan", "Fwd: Plan", "lunch"};
    RemoteMessage m;
    // created_ never goes down, so the remote id of a removed message is not used again.
    const int n = created_++;
    m.remote_id = "r" + std::to_string(n);
    m.date = kT0 + roll(60) * kDay + roll(1000);
    m.subject = pick(kSubjects);
    m.snippet = "s" + std::to_string(n);
    m.message_id = "<m" + std::to_string(n) + "@x>";
    // The range reaches past n, so a message may refer to itself or to one not created yet:
    // message 4 can name <m6@x>.
    for (int i = roll(3); i > 0; --i) m.references.push_back("<m" + std::to_string(roll(n + 3)) + "@x>");
    if (chance(30)) {
      MessageHeaders h;
      h.references = m.references;
      h.to = {{"me@example.com", std::nullopt}};
      if (chance(50)) h.cc = {{"cc" + std::to_string(roll(3)) + "@x", std::string("Cc")}};
      h.list_id = chance(30) ? std::optional<std::string>("<list.x>") : std::nullopt;
      m.headers = std::move(h);
    }
    // Drawn from a small pool so that separate messages can share a provider thread.
    if (chance(20)) m.provider_thread_id = "p" + std::to_string(roll(5));
    m.sender = MailAddress{"s" + std::to_string(roll(4)) + "@example.com", std::string("Sender")};
    vary(m);
    return m;
  }

  // A page in which every remote id appears once.
  FolderChanges random_page() {
    FolderChanges page;
    page.account = account_;
    std::vector<std::size_t> order(known_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), engine());
    // Shared by the three loops below, so each known message is used at most once per page. With
    // order {2, 0, 1}, message 2 may be changed, 0 get a state change and 1 be removed.
    std::size_t next = 0;
    std::vector<std::size_t> removed;
    for (int i = roll(4); i > 0 && next < order.size(); --i) {
      RemoteMessage& m = known_[order[next++]];
      vary(m);
      page.messages.push_back(m);
    }
    for (int i = roll(3); i > 0 && next < order.size(); --i) {
      RemoteMessage& m = known_[order[next++]];
      FlagChange f;
      f.remote_id = m.remote_id;
      // Page and model take the same value in one assignment. A field left empty in the page
      // leaves the model's value alone.
      if (chance(50)) f.read = m.read = chance(50);
      if (chance(50)) {
        f.flagged = chance(50);
        m.flag_state = *f.flagged ? kFlagFlagged : kFlagNone;
      }
      if (chance(40)) f.labels = m.labels = some({"A", "B", "C"}, 2);
      if (chance(40)) f.containers = m.containers = some({"INBOX", "ARCHIVE", "TRASH"}, 2);
      page.flag_changes.push_back(std::move(f));
    }
    for (int i = roll(2); i > 0 && next < order.size(); --i) {
      // Only the index is noted here, because erasing now would shift the positions that order
      // still refers to. The new messages added below go at the end and disturb no index.
      removed.push_back(order[next]);
      page.removed.push_back(known_[order[next++]].remote_id);
    }
    for (int i = roll(4); i > 0; --i) {
      known_.push_back(fresh());
      page.messages.push_back(known_.back());
    }
    if (chance(30)) page.resync_scope = "walk";
    // Highest index first, so each erase leaves the remaining ones valid. Erasing 1 before 4 would
    // take out the element that began at 5.
    std::sort(removed.rbegin(), removed.rend());
    for (std::size_t r : removed) known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(r));
    return page;
  }

  std::int64_t apply(const FolderChanges& page) {
    return rows_changed_by([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
  }
};

TEST_P(PageInvariant, CountsMatchTheRowsAndAnIdenticalPageWritesNothing) {
  // The store is not reset between steps, so each page meets the rows left by all earlier ones.
  for (int step = 0; step < 30; ++step) {
    const FolderChanges page = random_page();
    apply(page);
    expect_index_consistent();
    EXPECT_EQ(apply(page), 0) << "step " << step;
    EXPECT_EQ(count("SELECT count(*) FROM message"), static_cast<std::int64_t>(known_.size())) << "step " << step;
    // EXPECT does not stop the test, so this ends the run at the first bad page before later steps
    // bury it in follow-on failures.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PageInvariant, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace velmorant
