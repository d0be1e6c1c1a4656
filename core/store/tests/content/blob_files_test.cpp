/*
 * Exercises blob files on disk, from writing them by digest to linking, opening and deleting them.
 * Bytes go in at once or through a BlobWriter, which collects them in a part file and gives the
 * file its digest name on commit. Storing for an attachment then links the row, and an unlinked
 * file stays only while something still refers to it. BlobPin protects a path from deletion in the
 * meantime, as the account removal test shows. The BlobFiles tests need just a temporary folder or
 * none, while the BlobStore tests use a full mail store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/content/attachments.hpp"
#include "velmorant/store/content/blob_files.hpp"

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;
// The digest that write_blob_file returns for zero bytes; it also serves as the well-formed
// example in DigestCheck.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
// Gives an empty string when the file can't be opened, so a missing file fails a comparison with
// real text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Lists unfinished files, recognised by the part. prefix, at any depth. The early return is needed
// because the directory iterator throws when the folder doesn't exist.
std::vector<std::string> part_files(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("part.")) out.push_back(e.path().string());
  }
  return out;
}
// Keeps the permission bits and masks off the file type, so the result compares directly with
// values such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(BlobFiles, WritesByDigestAndReplacesWithoutLeftovers) {
  runtime_testing::TempDir dir;
  const auto folder = dir.path() / "blobs";
  auto empty = blobs::write_blob_file(folder, {});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, kEmptyDigest);
  // A file lives in a subfolder named after the first two characters of its digest, here e3.
  EXPECT_TRUE(fs::exists(folder / "e3" / kEmptyDigest));

  const auto data = bytes_of("hello attachment");
  // Writing the same bytes again succeeds, gives the same digest and leaves one complete file.
  auto first = blobs::write_blob_file(folder, data);
  auto second = blobs::write_blob_file(folder, data);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_file(blobs::blob_path(folder, *first)), "hello attachment");
  EXPECT_TRUE(part_files(folder).empty());

  // A name too short to supply two characters falls back to the subfolder 00.
  EXPECT_EQ(blobs::blob_path(folder, "a"), folder / "00" / "a");
}

TEST(BlobFiles, AStreamedFileIsTheWholeFileOrNothing) {
  runtime_testing::TempDir dir;
  const auto folder = dir.path() / "blobs";
  const std::string text = "bytes that arrive in pieces";
  auto whole = blobs::write_blob_file(folder, bytes_of(text));
  ASSERT_TRUE(whole);
  // The first write was only needed for its digest. With its file gone, the one found after commit
  // must come from the writer.
  fs::remove(blobs::blob_path(folder, *whole));

  // Pieces after a restart make the same file as the bytes at once.
  {
    auto writer = blobs::BlobWriter::open(folder);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE(writer->write(bytes_of("an attempt cut short")));
    // Restart throws away the bytes written so far but keeps the writer usable; size() below
    // counts just the bytes after it.
    ASSERT_TRUE(writer->restart());
    // The 27 characters go in as five pieces of 5 and a last one of 2.
    for (std::size_t i = 0; i < text.size(); i += 5) ASSERT_TRUE(writer->write(bytes_of(text.substr(i, 5))));
    EXPECT_EQ(writer->size(), text.size());
    // Until commit there is exactly one part file, so the restart left no second one.
    EXPECT_EQ(part_files(folder).size(), 1u);
    auto digest = writer->commit();
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, *whole);
    EXPECT_EQ(read_file(blobs::blob_path(folder, *digest)), text);
    // A committed writer takes no more bytes, since its file already carries the digest of its
    // contents.
    EXPECT_FALSE(writer->write(bytes_of("more")));
  }
  EXPECT_TRUE(part_files(folder).empty());
  // Removed again so that the last check below can tell whether the abandoned writer made a file.
  fs::remove(blobs::blob_path(folder, *whole));

  // A writer given up (a transfer that failed) leaves nothing behind.
  {
    auto writer = blobs::BlobWriter::open(folder);
    ASSERT_TRUE(writer);
    // Leaving the scope without a commit runs the destructor, which deletes the part file.
    ASSERT_TRUE(writer->write(bytes_of(text.substr(0, 10))));
  }
  EXPECT_TRUE(part_files(folder).empty());
  EXPECT_FALSE(fs::exists(blobs::blob_path(folder, *whole)));
}

TEST(BlobFiles, MovingAPinOntoAnotherReleasesTheOldFileOnce) {
  // Paths past the small-string buffer, as real blob paths are.
  const fs::path a = fs::path("/nonexistent/blobs/aa") / std::string(62, 'a');
  // Neither file exists; pinning works on the path alone.
  const fs::path b = fs::path("/nonexistent/blobs/bb") / std::string(62, 'b');
  {
    // A pin holds its path from construction until it is destroyed or assigned over.
    blobs::BlobPin pa(a, std::string(64, 'a'));
    blobs::BlobPin pb(b, std::string(64, 'b'));
    // Assignment has to let go of a before taking over b. Afterwards pb holds nothing, so its
    // destructor must not release b a second time.
    pa = std::move(pb);
    EXPECT_FALSE(blobs::is_pinned(a));
    EXPECT_TRUE(blobs::is_pinned(b));
    EXPECT_EQ(pa.digest(), std::string(64, 'b'));
    // Going through a reference makes this a move of pa onto itself, which has to leave b pinned.
    blobs::BlobPin& alias = pa;
    pa = std::move(alias);
    EXPECT_TRUE(blobs::is_pinned(b));
    blobs::BlobPin empty;
    // Moving in an empty pin is a way to release the path early.
    pa = std::move(empty);
    EXPECT_FALSE(blobs::is_pinned(b));
    pa = blobs::BlobPin(a, std::string(64, 'a'));
    EXPECT_TRUE(blobs::is_pinned(a));
  }
  // At the end of the scope pa gives up a; b was released earlier and stays so.
  EXPECT_FALSE(blobs::is_pinned(a));
  EXPECT_FALSE(blobs::is_pinned(b));
}

TEST(BlobFiles, DigestCheck) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A digest is exactly 64 lowercase hex characters. The cases are one too short, uppercase, the
  // right length (3 + 61) but with dots and a slash, and one too long.
  const Case cases[] = {{kEmptyDigest, true},
                        {std::string(63, 'a'), false},
                        {std::string(64, 'A'), false},
                        {"../" + std::string(61, 'a'), false},
                        {std::string(65, 'a'), false}};
  for (const auto& c : cases) EXPECT_EQ(blobs::is_digest(c.text), c.ok) << c.text;
}

class BlobStore : public MailFixture {
 protected:
  void SetUp() override { message_ = insert(message("m1", kT0)).message_id; }

  // Returns the row id by looking up the remote id without the message, so remote ids must be
  // unique within a test. Here count simply reads one integer.
  std::int64_t add_attachment(std::int64_t message_id, const std::string& remote, const std::string& name,
                              const std::string& mime = "application/pdf") {
    auto st = db_.write([&](WriteTx& tx) {
      return messages::apply_attachments(
          tx.conn, message_id, {RemoteAttachment{remote, name, mime, 10, std::nullopt, false}});
    });
    EXPECT_TRUE(st);
    return count("SELECT id FROM attachment WHERE remote_id = '" + remote + "'");
  }
  fs::path folder() { return blobs::blob_folder(db_.store().dir); }

  std::int64_t message_ = 0;
};

TEST_F(BlobStore, StoredBytesAreLinkedOrDeletedWhenNothingRefersToThem) {
  const auto a1 = add_attachment(message_, "a1", "report.pdf");
  auto digest = blobs::store_attachment_bytes(db_.store(), a1, "m1", "a1", bytes_of("pdf bytes"));
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), *digest)));
  EXPECT_EQ(db_.text_of("SELECT sha256 FROM attachment WHERE id = " + std::to_string(a1)), *digest);
  // "pdf bytes" is 9 bytes long.
  EXPECT_EQ(count("SELECT size FROM blob"), 9);

  // A download whose row has changed: the same known bytes stay, unknown bytes go.
  auto known = blobs::store_attachment_bytes(db_.store(), a1, "m1", "gone", bytes_of("pdf bytes"));
  // The remote id no longer matches, so nothing is linked, but a1's row still refers to this
  // digest and the file has to stay.
  ASSERT_TRUE(known);
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), *known)));
  auto orphan = blobs::store_attachment_bytes(db_.store(), a1 + 50, "m1", "a1", bytes_of("other bytes"));
  // The call succeeds and returns a digest even though the file is deleted again, so a digest
  // alone doesn't prove that the bytes were kept.
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(fs::exists(blobs::blob_path(folder(), *orphan)));
}

TEST_F(BlobStore, AStreamedFileIsLinkedLikeBytesAtOnce) {
  const auto a1 = add_attachment(message_, "a1", "report.pdf");
  auto writer = blobs::BlobWriter::open(folder());
  ASSERT_TRUE(writer);
  // The two pieces join to the same "pdf bytes" as in the test above.
  ASSERT_TRUE(writer->write(bytes_of("pdf ")));
  ASSERT_TRUE(writer->write(bytes_of("bytes")));
  // The writer is moved in uncommitted; after this call its file is under the digest name and no
  // part file is left.
  auto stored = blobs::store_attachment_file(db_.store(), a1, "m1", "a1", std::move(*writer));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_TRUE(stored->linked);
  EXPECT_EQ(read_file(blobs::blob_path(folder(), stored->digest)), "pdf bytes");
  EXPECT_EQ(db_.text_of("SELECT sha256 FROM attachment WHERE id = " + std::to_string(a1)), stored->digest);
  EXPECT_EQ(count("SELECT size FROM blob"), 9);
  EXPECT_TRUE(part_files(folder()).empty());
}

TEST_F(BlobStore, BytesForAReplacedRowAreNotTakenAndAnotherRowsIdenticalFileStays) {
  const auto a1 = add_attachment(message_, "a1", "minutes.pdf");
  const auto a2 = add_attachment(message_, "a2", "minutes copy.pdf");
  auto first = blobs::store_attachment(db_.store(), a2, "m1", "a2", bytes_of("same bytes"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->linked);
  // The download of a1 was asked for under a remote id the row no longer has.
  auto stale = blobs::store_attachment(db_.store(), a1, "m1", "a1-before", bytes_of("same bytes"));
  ASSERT_TRUE(stale) << stale.error().message;
  EXPECT_FALSE(stale->linked);
  // Equal bytes share one digest and one file. Cleaning up after the unlinked download must
  // therefore leave the file that a2's row uses.
  EXPECT_EQ(stale->digest, first->digest);
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), first->digest)));
  EXPECT_EQ(count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL"), 1);
}

TEST_F(BlobStore, OpenedCopiesArePrivateReusedAndReplacedWhenTruncated) {
  const auto a1 = add_attachment(message_, "a1", "report.pdf");
  // A row whose bytes haven't been downloaded gives an empty optional, whereas an unknown row id
  // is a NotFound error.
  EXPECT_EQ(blobs::open_attachment_copy(db_.store(), a1).value(), std::nullopt);
  auto missing = blobs::open_attachment_copy(db_.store(), a1 + 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);

  auto digest = blobs::store_attachment_bytes(db_.store(), a1, "m1", "a1", bytes_of("0123456789"));
  ASSERT_TRUE(digest);
  auto path = blobs::open_attachment_copy(db_.store(), a1);
  ASSERT_TRUE(path && *path) << (path ? "none" : path.error().message);
  const fs::path copy = **path;
  EXPECT_EQ(copy.filename(), "report.pdf");
  // The copy's folder is named by the row id, a dash and the first 16 digest characters, so the
  // copy itself can keep the attachment's own file name.
  EXPECT_EQ(copy.parent_path().filename(), std::to_string(a1) + "-" + digest->substr(0, 16));
  EXPECT_EQ(read_file(copy), "0123456789");
  // Only the owner may read or write the copy, and only the owner may enter the two folders above
  // it.
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  EXPECT_EQ(mode_of(copy.parent_path().parent_path()), 0700u);

  // Cuts the copy from 10 bytes to 4; the next open has to notice and write it afresh from the
  // blob.
  std::ofstream(copy, std::ios::trunc) << "0123";
  auto again = blobs::open_attachment_copy(db_.store(), a1);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(read_file(copy), "0123456789");

  // Without the blob file the answer is an empty optional, although the linked digest and an
  // earlier copy are still there.
  fs::remove(blobs::blob_path(folder(), *digest));
  EXPECT_EQ(blobs::open_attachment_copy(db_.store(), a1).value(), std::nullopt);
}

TEST_F(BlobStore, MalformedStoredDigestNeverBecomesAPath) {
  const auto a1 = add_attachment(message_, "a1", "report.pdf");
  db_.exec("INSERT INTO blob (sha256, size, last_access) VALUES ('../../etc/passwd', 1, 0)");
  db_.exec("UPDATE attachment SET sha256 = '../../etc/passwd' WHERE id = " + std::to_string(a1));
  auto r = blobs::open_attachment_copy(db_.store(), a1);
  // A stored digest of the wrong form is an error, not an empty optional, and it is refused before
  // the opened folder is created.
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(db_.store().dir / "opened"));
}

TEST_F(BlobStore, RemovingAnAccountDeletesOnlyItsOwnFilesAndSparesPinnedOnes) {
  const auto mine = add_attachment(message_, "a1", "mine.pdf");
  const auto shared_mine = add_attachment(message_, "a2", "shared.pdf");
  const auto other_account = db_.add_account("other@example.com", true);
  db_.add_container(other_account, "INBOX", "inbox");
  // Messages are inserted for whichever account account_ names, so it is switched for one insert
  // and then put back.
  const auto keep_account = account_;
  account_ = other_account;
  const auto other_message = insert(message("o1", kT0)).message_id;
  account_ = keep_account;
  const auto theirs = add_attachment(other_message, "b1", "shared.pdf");

  auto own = blobs::store_attachment_bytes(db_.store(), mine, "m1", "a1", bytes_of("only mine"));
  auto shared = blobs::store_attachment_bytes(db_.store(), shared_mine, "m1", "a2", bytes_of("shared"));
  // The same bytes under the other account's row: one file is now used by two accounts.
  auto shared2 = blobs::store_attachment_bytes(db_.store(), theirs, "o1", "b1", bytes_of("shared"));
  ASSERT_TRUE(own && shared && shared2);
  ASSERT_TRUE(blobs::open_attachment_copy(db_.store(), mine));

  // The same bytes are about to be attached to a draft while the account goes.
  auto pin = blobs::write_draft_blob(db_.store(), bytes_of("only mine"));
  // The pin lives to the end of the test, so its file is protected while the account is removed.
  ASSERT_TRUE(pin);
  ASSERT_TRUE(store::remove_account(db_.store(), account_, true));
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), *own)));
  // The other account's row still refers to this file, so it outlives the removed account.
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), *shared)));
  EXPECT_FALSE(fs::exists(db_.store().dir / "opened"));
  EXPECT_EQ(count("SELECT count(*) FROM account"), 1);

  // Unsent changes keep the account unless removal is forced.
  db_.exec("INSERT INTO pending_mutation (client_uuid, account_id, kind, targets, args, state, not_before)"
           " VALUES ('u1', " + std::to_string(other_account) + ", 'flag', '[]', '{}', 'queued', 0),"
           " ('u2', " + std::to_string(other_account) + ", 'flag', '[]', '{}', 'inflight', 0)");
  // Without force, the queued and the inflight change both count as unsent, which gives 2, and the
  // account stays.
  auto refused = store::remove_account(db_.store(), other_account, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::UnsyncedChanges);
  EXPECT_EQ(refused.error().count, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM account"), 1);

  // Without the pin the account's own file goes.
  const auto third = db_.add_account("third@example.com", true);
  db_.add_container(third, "INBOX", "inbox");
  // Not switched back this time, because the first account no longer exists.
  account_ = third;
  const auto third_message = insert(message("t1", kT0)).message_id;
  const auto solo = add_attachment(third_message, "c1", "solo.pdf");
  auto solo_digest = blobs::store_attachment_bytes(db_.store(), solo, "t1", "c1", bytes_of("solo"));
  ASSERT_TRUE(solo_digest);
  // Succeeds without force: the pending changes belong to the other account and don't hold this
  // one back.
  ASSERT_TRUE(store::remove_account(db_.store(), third, false));
  EXPECT_FALSE(fs::exists(blobs::blob_path(folder(), *solo_digest)));
  // Removing the third account leaves the other account's file alone.
  EXPECT_TRUE(fs::exists(blobs::blob_path(folder(), *shared)));
}

}  // namespace
}  // namespace velmorant
