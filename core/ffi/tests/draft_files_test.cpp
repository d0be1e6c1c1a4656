#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/synced_demo.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/content/blob_files.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
namespace fs = std::filesystem;

ComposeDoc paragraphs(std::vector<std::string> texts) {
  ComposeDoc doc;
  for (std::string& t : texts) {
    TextBlock b;
    b.spans.push_back(TextRun{std::move(t)});
    doc.blocks.emplace_back(std::move(b));
  }
  return doc;
}

class DraftFiles : public CoreFixture {
 protected:
  void SetUp() override {
    account_ = seed_demo();
    ASSERT_GT(account_, 0);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  ComposeDetail open(const ComposeSpec& spec) {
    auto got = core_->open_compose(spec);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(ComposeDetail{});
  }
  // The blob files in the store's blob folder.
  std::set<fs::path> blob_files() {
    std::set<fs::path> out;
    const fs::path folder = blobs::blob_folder(store().dir);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename().string().rfind("part.", 0) != 0) out.insert(it->path());
    }
    return out;
  }
  std::int64_t has_attachments(const ComposeDetail& d) {
    return count(fmt::format("SELECT has_attachments FROM message WHERE id = {}", d.message));
  }
  std::int64_t account_ = 0;
};

TEST_F(DraftFiles, TheSameFileTwiceGivesTwoAttachmentsOverOneBlob) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  const std::string path = file("report.txt", "the quarterly numbers");
  const auto before = blob_files();
  auto first = core_->add_attachment(d.id, path, "report.txt", std::string("text/plain"));
  ASSERT_TRUE(first) << first.error().message;
  auto second = core_->add_attachment(d.id, path, "copy.txt", std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(blob_files().size(), before.size() + 1);
  EXPECT_EQ(count(fmt::format("SELECT count(DISTINCT sha256) FROM draft_attachment WHERE draft_id = {}", d.id)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM blob b JOIN draft_attachment a ON a.sha256 = b.sha256 WHERE b.size = 21"), 2);

  const ComposeDetail now = core_->draft(d.id).value();
  ASSERT_EQ(now.attachments.size(), 2u);
  EXPECT_EQ(now.attachments[0], (ComposeAttachment{*first, "report.txt", 21, "pending"}));
  EXPECT_EQ(now.attachments[1].filename, "copy.txt");
  EXPECT_EQ(has_attachments(now), 1);
  // The upload is due at once.
  EXPECT_EQ(count("SELECT not_before FROM pending_mutation WHERE kind = 'draft_save'"), core_testing::kNow);

  ASSERT_TRUE(core_->remove_draft_attachment(*first));
  ASSERT_TRUE(core_->remove_draft_attachment(*second));
  EXPECT_EQ(has_attachments(now), 0);
  EXPECT_EQ(blob_files().size(), before.size() + 1);  // the blob stays
  // An id that does not exist changes nothing.
  ASSERT_TRUE(core_->remove_draft_attachment(987654));
}

TEST_F(DraftFiles, AFileThatCannotBeReadOrADraftThatDoesNotExistIsRefused) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  auto missing = core_->add_attachment(d.id, (dir_.path() / "absent.txt").string(), "absent.txt", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(missing.error().message, "couldn't read the file: No such file or directory");
  auto folder = core_->add_attachment(d.id, dir_.path().string(), "folder", std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "couldn't read the file: Is a directory");
  EXPECT_EQ(core_->draft(d.id).value(), d);

  const auto before = blob_files();
  auto nowhere = core_->add_attachment(987654, file("a.txt", "bytes for nobody"), "a.txt", std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(blob_files().size(), before.size() + 1);  // written before the job, named by its content
  EXPECT_EQ(count("SELECT count(*) FROM draft_attachment"), 0);
}

TEST_F(DraftFiles, TheNewFileIsPinnedUntilItsRowHasCommitted) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  const std::string path = file("pinned.txt", "bytes an account removal must not take");
  const auto before = blob_files();
  // Hold the writer so that the attachment's job waits in the queue.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  auto held = holding.get_future();
  ASSERT_TRUE(writer::submit(*store().writer.queue, false, [released, &holding](db::Connection&) mutable {
    holding.set_value();
    released.wait();
  }));
  held.wait();
  auto added = std::async(std::launch::async, [&] { return core_->add_attachment(d.id, path, "pinned.txt", {}); });

  // The file is written, then pinned, before its job is queued behind the held writer.
  std::optional<fs::path> written;
  for (int i = 0; i < 6000 && !written; ++i) {
    for (const fs::path& p : blob_files()) {
      if (!before.contains(p) && blobs::is_pinned(p)) written = p;
    }
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(added.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_TRUE(written);
  auto id = added.get();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_FALSE(blobs::is_pinned(*written));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM draft_attachment WHERE id = {} AND sha256 = '{}'", *id,
                              written->filename().string())),
            1);
}

TEST_F(DraftFiles, CarriedFilesComeOffAForwardBeingEdited) {
  const std::int64_t source = count(fmt::format(
      "SELECT m.id FROM message m WHERE m.account_id = {} AND m.is_draft = 0 AND EXISTS(SELECT 1 FROM attachment a "
      "WHERE a.message_id = m.id AND a.is_inline = 0) ORDER BY m.id LIMIT 1",
      account_));
  ASSERT_GT(source, 0);
  const ComposeDetail forward = open(ComposeSpec::forward(source));
  ASSERT_FALSE(forward.carried.empty());
  const std::int64_t carried = forward.carried.front().id;

  ASSERT_TRUE(core_->remove_carried_file(forward.id, 987654));  // not carried: nothing changes
  EXPECT_EQ(core_->draft(forward.id).value(), forward);
  ASSERT_TRUE(core_->remove_carried_file(forward.id, carried));
  const ComposeDetail after = core_->draft(forward.id).value();
  EXPECT_EQ(after.carried.size(), forward.carried.size() - 1);
  for (const CarriedFile& f : after.carried) EXPECT_NE(f.id, carried);
  ASSERT_TRUE(core_->remove_carried_file(forward.id, carried));  // already off: nothing changes
  EXPECT_EQ(core_->draft(forward.id).value(), after);

  // The forward's own last file comes off while the source's files are not listed: the paperclip stays.
  auto unfetched = core_->write(
      [&](WriteTx& tx) { return tx.conn.execute("UPDATE message SET body_state = 0 WHERE id = ?1", source); });
  ASSERT_TRUE(unfetched);
  auto own = core_->add_attachment(forward.id, file("own.txt", "mine"), "own.txt", std::nullopt);
  ASSERT_TRUE(own) << own.error().message;
  ASSERT_TRUE(core_->remove_draft_attachment(*own));
  EXPECT_TRUE(core_->draft(forward.id)->carried_unlisted);
  EXPECT_EQ(has_attachments(forward), 1);

  ComposeEdit edit;
  edit.to.push_back(Address{std::nullopt, "ana@example.com"});
  ASSERT_TRUE(core_->send_draft(forward.id, edit, false));
  auto refused = core_->remove_carried_file(forward.id, carried);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this draft is no longer being edited");
}

TEST_F(DraftFiles, SignaturesAndTheOfferToWriteOne) {
  EXPECT_EQ(core_->signature(account_).value(), std::nullopt);
  EXPECT_EQ(core_->signature(987654).error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(core_->take_signature_offer(account_).value(), true);
  EXPECT_EQ(core_->take_signature_offer(account_).value(), false);
  EXPECT_EQ(core_->take_signature_offer(987654).error().kind, CoreError::Kind::NotFound);

  const ComposeDoc sig = paragraphs({"Ana", "Velmorant"});
  const std::int64_t other = core_testing::add_bare_account(*core_, account_, "other@example.com");
  EXPECT_EQ(core_->take_signature_offer(other).value(), true);

  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  EXPECT_EQ(d.signature, std::nullopt);
  ASSERT_TRUE(core_->set_signature(account_, sig, d.id));
  EXPECT_EQ(core_->signature(account_).value(), sig);
  EXPECT_EQ(core_->draft(d.id)->signature, sig);
  // A draft of another account is left alone; only the account changes.
  ASSERT_TRUE(core_->set_signature(other, paragraphs({"Other"}), d.id));
  EXPECT_EQ(core_->draft(d.id)->signature, sig);
  EXPECT_EQ(core_->signature(other).value(), paragraphs({"Other"}));
  // A blank document stores no signature.
  ASSERT_TRUE(core_->set_signature(account_, paragraphs({"  ", ""}), std::nullopt));
  EXPECT_EQ(core_->signature(account_).value(), std::nullopt);
  EXPECT_EQ(core_->draft(d.id)->signature, sig);
  EXPECT_EQ(core_->set_signature(987654, sig, std::nullopt).error().kind, CoreError::Kind::NotFound);
}

TEST_F(DraftFiles, SettingASignatureTakesTheOffer) {
  ASSERT_TRUE(core_->set_signature(account_, paragraphs({"Ana"}), std::nullopt));
  EXPECT_EQ(core_->take_signature_offer(account_).value(), false);
}

}  // namespace
}  // namespace velmorant
