/*
 * Covers how a message's attachment rows follow the list a provider sends, and how downloaded
 * bytes are tied to those rows through blob rows keyed by digest. The fixture's apply hands a full
 * list to apply_attachments and link records a finished download, each in its own write
 * transaction; the tests then read the tables with SQL. Row ids matter throughout, because a link
 * to stored bytes lasts only as long as its attachment row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/content/attachments.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;
// Made-up digests with the usual length of 64 lowercase hex characters; no file stands behind
// them.
const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

RemoteAttachment att(std::string remote_id, std::string filename, std::uint64_t size = 10,
                     std::optional<std::string> cid = std::nullopt, bool is_inline = false) {
  return RemoteAttachment{std::move(remote_id), std::move(filename), "application/pdf", size, std::move(cid), is_inline};
}

class Attachments : public MailFixture {
 protected:
  void SetUp() override { message_ = insert(message("m1", kT0)).message_id; }

  // The list is the message's complete set of attachments, not an addition to it. A message_id of
  // 0 stands for the fixture's own message.
  Status apply(const std::vector<RemoteAttachment>& list, std::int64_t message_id = 0) {
    return db_.write([&](WriteTx& tx) {
      return messages::apply_attachments(tx.conn, message_id ? message_id : message_, list);
    });
  }
  // SQL NULLs are spelled out as the text NULL, so expected rows can tell them from empty strings.
  // Sorting by remote id keeps the order stable.
  std::vector<std::string> rows() {
    return db_.rows_of("SELECT coalesce(remote_id, 'NULL'), filename, size, coalesce(content_id, 'NULL'), is_inline,"
                       " coalesce(sha256, 'NULL') FROM attachment ORDER BY remote_id");
  }
  // Gives -1 when no row has this remote id. The lookup ignores the message, so it suits tests
  // where the remote id occurs once.
  std::int64_t id_of(const std::string& remote_id) {
    return db_.int_of("SELECT id FROM attachment WHERE remote_id = '" + remote_id + "'").value_or(-1);
  }
  // Two outcomes need checking: the Result fails when the write fails, while a false value means
  // the write worked but no row was linked.
  Result<bool> link(std::int64_t attachment_id, const std::string& message_remote, const std::string& remote,
                    const std::string& digest, std::int64_t size = 10) {
    return db_.write([&](WriteTx& tx) {
      return apply::record_attachment_blob(tx, attachment_id, message_remote, remote, digest, size);
    });
  }

  std::int64_t message_ = 0;
};

TEST_F(Attachments, ReconcilesRowsWithTheProviderListKeepingStoredBytes) {
  // A row without a remote id can match nothing in a provider list, and it is gone from the rows
  // checked below.
  db_.exec("INSERT INTO attachment(message_id, remote_id, filename) VALUES (" + std::to_string(message_) +
           ", NULL, 'orphan')");
  ASSERT_TRUE(apply({att("a1", "report.pdf"), att("a2", "photo.png", 5, "img1", true), att("A3", "case.txt")}));
  // Taken before the second fetch, to show later that the rename kept the same row.
  const auto a1 = id_of("a1");
  ASSERT_TRUE(link(a1, "m1", "a1", kDigest));

  // The next fetch renames a1, drops a2, lists A3 as a3, and names a4 twice.
  ASSERT_TRUE(apply({att("a1", "renamed.pdf", std::numeric_limits<std::uint64_t>::max()), att("a3", "case.txt"),
                     att("a4", "first.txt", 1), att("a4", "second.txt", 2, "c4", true)}));
  // The size 2^64-1 doesn't fit a signed column and is stored as 2^63-1, or 9223372036854775807.
  // Of the two a4 entries the later one wins. Remote ids differ by case, so A3 is gone and a3
  // stands alone.
  EXPECT_EQ(rows(), (std::vector<std::string>{"a1|renamed.pdf|9223372036854775807|NULL|0|" + kDigest,
                                              "a3|case.txt|10|NULL|0|NULL",
                                              "a4|second.txt|2|c4|1|NULL"}));
  EXPECT_EQ(id_of("a1"), a1);  // the link survives because the row keeps its id

  // The same list again changes nothing visible; an empty list removes everything.
  const auto before = rows();
  ASSERT_TRUE(apply({att("a1", "renamed.pdf", std::numeric_limits<std::uint64_t>::max()), att("a3", "case.txt"),
                     att("a4", "first.txt", 1), att("a4", "second.txt", 2, "c4", true)}));
  EXPECT_EQ(rows(), before);
  ASSERT_TRUE(apply({}));
  EXPECT_EQ(count("SELECT count(*) FROM attachment"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 1);  // blob rows go only with their account
}

TEST_F(Attachments, OtherMessagesRowsAreUntouched) {
  // Both messages get an attachment with remote id a1, so a match on the remote id alone would
  // change or delete the wrong row.
  const auto other = insert(message("m2", kT0 + 1)).message_id;
  ASSERT_TRUE(apply({att("a1", "mine.pdf")}, other));
  ASSERT_TRUE(apply({att("a1", "yours.pdf")}));
  ASSERT_TRUE(apply({}, message_));
  EXPECT_EQ(db_.rows_of("SELECT message_id, filename FROM attachment"),
            std::vector<std::string>{std::to_string(other) + "|mine.pdf"});
}

TEST_F(Attachments, BlobRowsKeepTheFirstSizeAndTheLatestAccess) {
  auto first = db_.write([&](WriteTx& tx) -> Result<bool> {
    // Sets the transaction's clock by hand, so the stored access time can be compared exactly.
    tx.now = 1000;
    if (auto ok = blobs::record_blob(tx, kDigest, 42); !ok) return std::unexpected(ok.error());
    return blobs::has_blob(tx, kDigest);
  });
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto again = db_.write([&](WriteTx& tx) -> Result<bool> {
    tx.now = 2000;
    if (auto ok = blobs::record_blob(tx, kDigest, 99); !ok) return std::unexpected(ok.error());
    return blobs::touch_blob(tx, kDigest);
  });
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  // The second record_blob offered size 99, but the row keeps 42; the access time moves from 1000
  // to 2000.
  EXPECT_EQ(db_.rows_of("SELECT sha256, size, last_access FROM blob"),
            std::vector<std::string>{kDigest + "|42|2000"});

  // Touching an unknown digest reports false and creates no row, so the count stays at 1.
  auto unknown = db_.write([&](WriteTx& tx) -> Result<std::pair<bool, bool>> {
    auto touched = blobs::touch_blob(tx, kOtherDigest);
    if (!touched) return std::unexpected(touched.error());
    auto has = blobs::has_blob(tx, kOtherDigest);
    if (!has) return std::unexpected(has.error());
    return std::pair{*touched, *has};
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (std::pair{false, false}));
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 1);
}

TEST_F(Attachments, LinksOnlyTheRowTheDownloadWasStartedFor) {
  ASSERT_TRUE(apply({att("a1", "report.pdf")}));
  const auto a1 = id_of("a1");
  struct Case {
    const char* name;
    std::int64_t id;
    std::string message_remote;
    std::string remote;
  };
  // Each case has exactly one of the three identifying values wrong; all three have to match
  // before a link is made.
  const Case refused[] = {
      {"another message's remote id", a1, "m2", "a1"},
      {"another attachment remote id", a1, "m1", "a9"},
      {"an id that no longer exists", a1 + 100, "m1", "a1"},
  };
  for (const Case& c : refused) {
    auto r = link(c.id, c.message_remote, c.remote, kDigest);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(*r) << c.name;
  }
  // A refused link must not leave a blob row behind either.
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL"), 0);

  // Linking the same download twice succeeds both times and still leaves a single blob row.
  for (int i = 0; i < 2; ++i) {
    auto r = link(a1, "m1", "a1", kDigest, 77);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
  }
  EXPECT_EQ(db_.rows_of("SELECT sha256, size FROM blob"), std::vector<std::string>{kDigest + "|77"});
  EXPECT_EQ(db_.text_of("SELECT sha256 FROM attachment WHERE id = " + std::to_string(a1)), kDigest);
}

}  // namespace
}  // namespace velmorant
