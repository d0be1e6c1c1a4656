/*
 * Checks that an inline image is found by message and content id, read from its blob file and
 * returned with a type taken from its first bytes. The type check runs on bare byte strings. The
 * store tests share a fixture that inserts one message, then write files and attachment rows
 * separately, so that either can be absent or wrong. Reads that find no usable image must give an
 * empty result, not an error.
 */
#include "velmorant/store/content/inline_image.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/mail_fixture.hpp"
#include "velmorant/store/content/blob_files.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ImageMimeType, FirstBytesNameTheType) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string_view> mime;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside these literals, which a plain C string would end at.
  // The HEIC rows are split in two because the "f" of "ftyp" is a hex digit and would be read as
  // part of \x18.
  const Case cases[] = {
      {"\x89PNG\r\n"sv, "image/png"},
      {"\x89PN"sv, std::nullopt},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"\xFF\xD8"sv, std::nullopt},
      {"GIF89a"sv, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "sv, std::nullopt},  // twelve bytes, neither WebP nor HEIC
      {"RIFF\x10\0\0\0WEB"sv, std::nullopt},       // eleven bytes
      {"BM"sv, "image/bmp"},
      {"II\x2A\0"sv, "image/tiff"},
      {"MM\0\x2A"sv, "image/tiff"},
      {"II\x2A"sv, std::nullopt},
      {"\0\0\0\x18" "ftypheic"sv, "image/heic"},
      {"\0\0\0\x18" "ftypheix"sv, "image/heic"},
      {"\0\0\0\x18" "ftypmif1"sv, std::nullopt},
      {"<svg xmlns="sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const auto bytes = bytes_of(c.bytes);
    EXPECT_EQ(blobs::image_mime_type(bytes), c.mime);
  }
}

class InlineImages : public MailFixture {
 protected:
  void SetUp() override { message_ = insert(message("m1", 1000)).message_id; }

  // An empty sha stores NULL in the attachment, as for content not fetched yet. OR IGNORE lets
  // several attachments name the same digest.
  void attach(std::int64_t id, const std::string& content_id, const std::string& sha) {
    db_.exec("INSERT OR IGNORE INTO blob(sha256, size, last_access) VALUES ('" + sha + "', 1, 0)");
    db_.exec("INSERT INTO attachment(id, message_id, remote_id, content_id, is_inline, sha256) VALUES (" +
             std::to_string(id) + ", " + std::to_string(message_) + ", 'a" + std::to_string(id) + "', '" +
             content_id + "', 1, " + (sha.empty() ? std::string("NULL") : "'" + sha + "'") + ")");
  }
  void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path folder() { return blobs::blob_folder(db_.store().dir); }
  // A failed read is recorded as a test failure before it becomes nullopt, so a test expecting
  // nullopt cannot pass because of an error.
  std::optional<InlineImage> image(const std::string& content_id) {
    auto got = read::inline_image(db_.store(), message_, content_id);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  }

  std::int64_t message_ = 0;
};

TEST_F(InlineImages, StoredImageComesBackWithItsType) {
  const std::string digest(64, 'a');
  const std::string png("\x89PNG\r\n\x1a\n-rest", 13);
  // The file goes where blob_path puts this digest; the row added next only names the digest.
  write_file(blobs::blob_path(folder(), digest), png);
  attach(1, "logo@x", digest);
  EXPECT_EQ(image("logo@x"), (InlineImage{bytes_of(png), "image/png"}));
  // Another message's content id, or one not stored yet, gives nothing.
  attach(2, "later@x", "");
  EXPECT_EQ(image("later@x"), std::nullopt);
  EXPECT_EQ(image("nobody@x"), std::nullopt);
  EXPECT_FALSE(read::inline_image(db_.store(), message_ + 1, "logo@x").value().has_value());
}

TEST_F(InlineImages, FilesThatAreMissingOrNotImagesGiveNothing) {
  // The blob row exists here but its file was never written.
  attach(1, "gone@x", std::string(64, 'b'));
  EXPECT_EQ(image("gone@x"), std::nullopt);
  const std::string text_digest(64, 'c');
  write_file(blobs::blob_path(folder(), text_digest), "just some text");
  attach(2, "text@x", text_digest);
  EXPECT_EQ(image("text@x"), std::nullopt);
}

TEST_F(InlineImages, AShortDigestLivesUnderTheZeroFolder) {
  // The path is spelled out instead of taken from blob_path, so the test pins the "00" folder
  // itself.
  write_file(folder() / "00" / "a", "GIF89a");
  attach(1, "short@x", "a");
  EXPECT_EQ(image("short@x"), (InlineImage{bytes_of("GIF89a"), "image/gif"}));
}

TEST_F(InlineImages, ADigestThatIsNotAPlainNameNeverBecomesAPath) {
  // A damaged row naming a file outside the blob folder: the file exists and is an image, but it
  // is not read.
  const std::string digest = "ab/../../../outside.gif";
  // The digest climbs three levels, from ab/ab under the blob folder to the store's directory.
  // Both folders must exist, since some systems resolve each ".." against a real directory.
  std::filesystem::create_directories(folder() / "ab" / "ab");
  write_file(db_.store().dir / "outside.gif", "GIF89a");
  // Without this, the empty result below could merely mean that the path led nowhere.
  ASSERT_TRUE(std::filesystem::exists(blobs::blob_path(folder(), digest)));
  attach(1, "escape@x", digest);
  EXPECT_EQ(image("escape@x"), std::nullopt);
}

}  // namespace
}  // namespace velmorant
