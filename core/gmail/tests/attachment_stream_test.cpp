// Attachment answers read as they arrive: the scan for the data string and its piecewise decode,
// the scan of a full message for one part, each split at every offset, and downloads through the
// provider that are never held whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "attachment_stream.hpp"
#include "part_stream.hpp"
#include "provider_impl.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/pattern_digest.hpp"
#include "velmorant/testing/pattern_sink.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/run_task.hpp"
#include "velmorant/testing/temp_folder.hpp"

namespace velmorant::gmail {
namespace {

using testing::FakeGmail;
using testing::FakeMessage;
using testing::FakeTokens;
using testing::FixedClock;
using testing::Scripted;
using velmorant::testing::run;

constexpr std::int64_t kNow = 1'780'000'000'000;

std::string text_of(const HeldBytes& held) { return {held.bytes.begin(), held.bytes.end()}; }

// The answer in the given pieces: the bytes, or why it is not an attachment's.
std::expected<std::string, std::string> read_pieces(const std::vector<std::string_view>& pieces) {
  auto kept = std::make_shared<HeldBytes>();
  AttachmentStream stream(kept);
  EXPECT_TRUE(stream.begin());
  for (std::string_view piece : pieces) {
    if (!stream.write(piece)) break;
  }
  auto size = stream.finish();
  if (!size) return std::unexpected(size.error());
  EXPECT_EQ(*size, kept->bytes.size());
  return text_of(*kept);
}

TEST(AttachmentStream, AnswersReadTheSameWhereverTheyAreCut) {
  const std::string high = "\xfb\xff\xfe";
  const std::string not_base64 = "an attachment whose data is not base64url";
  struct Case {
    const char* name;
    std::string answer;
    std::expected<std::string, std::string> read;
  };
  const std::vector<Case> cases{
      {"plain", R"({"size":5,"data":"aGVsbG8"})", "hello"},
      {"padded, data first", R"({"data":"aGVsbG8=","size":5})", "hello"},
      {"URL-safe characters", R"({"data":"-__-"})", high},
      {"white space", " {\n \"size\" : 5 ,\t\"data\" : \"aGVsbG8\" } \n", "hello"},
      {"other members skipped",
       R"({"attachmentId":"x\"}y\\","meta":{"a":[1,{"b":"}]\""}],"c":null},"n":-1.5e3,"ok":true,"data":"aGVsbG8"})",
       "hello"},
      {"an escaped name is not data", R"({"dat\u0061":"zz","data":"aGk"})", "hi"},
      {"empty", R"({"size":0,"data":""})", ""},
      {"no data", R"({"size":5,"attachmentId":"x"})", std::unexpected("an attachment without data")},
      {"standard alphabet", R"({"data":"+//+"})", std::unexpected(not_base64)},
      {"foreign character", R"({"data":"aGVs*G8"})", std::unexpected(not_base64)},
      {"escape in data", R"({"data":"aGVs\bG8"})", std::unexpected(not_base64)},
      {"one character group", R"({"data":"aGVsbG8xY"})", std::unexpected(not_base64)},
      {"bad padding", R"({"data":"aGVsbG8=="})", std::unexpected(not_base64)},
      {"data not a string", R"({"data":5})",
       std::unexpected("bad JSON from Gmail: an attachment's data is not a string")},
      {"data twice", R"({"data":"aGk","data":"aGk"})",
       std::unexpected("bad JSON from Gmail: an attachment's data given twice")},
      {"unfinished", R"({"data":"aGVsbG8")", std::unexpected("bad JSON from Gmail: an unfinished answer")},
      {"unfinished data", R"({"data":"aGVsbG8)", std::unexpected("bad JSON from Gmail: an unfinished answer")},
      {"nothing", "", std::unexpected("bad JSON from Gmail: an unfinished answer")},
      {"text after", R"({"data":"aGk"} x)", std::unexpected("bad JSON from Gmail: text after the answer")},
      {"not an object", R"(["aGk"])", std::unexpected("bad JSON from Gmail: an attachment answer is not an object")},
      {"trailing comma", R"({"data":"aGk",})", std::unexpected("bad JSON from Gmail: a member name expected")},
      {"no colon", R"({"data" "aGk"})", std::unexpected("bad JSON from Gmail: a colon expected")},
      {"missing value", R"({"size":,"data":"aGk"})", std::unexpected("bad JSON from Gmail: a value expected")},
      {"no comma", R"({"size":"5" "data":"aGk"})",
       std::unexpected("bad JSON from Gmail: a comma or the object's end expected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view text = c.answer;
    EXPECT_EQ(read_pieces({text}), c.read);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(read_pieces({text.substr(0, cut), text.substr(cut)}), c.read) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    EXPECT_EQ(read_pieces(bytes), c.read) << "byte by byte";
  }
}

TEST(AttachmentStream, AFreshAttemptForgetsTheLastOne) {
  auto kept = std::make_shared<HeldBytes>();
  AttachmentStream stream(kept);
  ASSERT_TRUE(stream.begin());
  EXPECT_FALSE(stream.write(R"({"data":"aGVs*)"));
  ASSERT_TRUE(stream.begin());
  EXPECT_TRUE(stream.write(R"({"data":"aGk"})"));
  EXPECT_EQ(stream.finish(), 2u);
  EXPECT_EQ(text_of(*kept), "hi");
  EXPECT_EQ(kept->restarts, 2);
}

// One part of a full message in the given pieces: "bytes:…", "apart:<attachment id>" or "none",
// after "again " when it took a second read by the part's position; or why the answer is not a
// message's.
std::expected<std::string, std::string> read_part(const std::string& part_id,
                                                  const std::vector<std::string_view>& pieces,
                                                  std::uint64_t position = 0) {
  auto kept = std::make_shared<HeldBytes>();
  PartStream stream(part_id, kept, position);
  EXPECT_TRUE(stream.begin());
  for (std::string_view piece : pieces) {
    if (!stream.write(piece)) break;
  }
  auto found = stream.finish();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::string("none");
  if ((*found)->read_again_at != 0) {
    EXPECT_EQ(position, 0u) << "a read by position asked for another";
    auto again = read_part(part_id, pieces, (*found)->read_again_at);
    return again ? "again " + *again : again;
  }
  if ((*found)->attachment_id) return "apart:" + *(*found)->attachment_id;
  EXPECT_EQ((*found)->size, kept->bytes.size());
  return "bytes:" + text_of(*kept);
}

TEST(PartStream, APartReadsTheSameWhereverTheMessageIsCut) {
  const std::string not_base64 = "an attachment whose data is not base64url";
  // The service's own order: each part's id first, its body, then its parts.
  const std::string message =
      R"({"id":"m","payload":{"partId":"","mimeType":"multipart/mixed","filename":"",)"
      R"("headers":[{"name":"Subject","value":"a \"data\" {x} [y] \\"}],"body":{"size":0},"parts":[)"
      R"({"partId":"0","mimeType":"multipart/alternative","body":{"size":0},"parts":[)"
      R"({"partId":"0.0","mimeType":"text/plain","body":{"size":5,"data":"aGVsbG8"}},)"
      R"({"partId":"0.1","mimeType":"text/html","body":{"size":2,"data":"aGk="}}]},)"
      R"({"partId":"1","mimeType":"image/png","filename":"a.png","body":{"attachmentId":"ANGj-dJ8","size":3}},)"
      R"({"partId":"2","mimeType":"application/octet-stream","filename":"b.bin","body":{"size":3,"data":"-__-"}}]},)"
      R"("sizeEstimate":120,"labelIds":["INBOX"]})";
  // Bodies before ids: the part asked for is read again by its position.
  const std::string body_first =
      R"({"payload":{"body":{"data":"b3V0ZXI"},"parts":[{"body":{"data":"aGVsbG8"},"partId":"0"},)"
      R"({"body":{"data":"aGk"},"partId":"1"}],"partId":""}})";
  struct Case {
    const char* name;
    const std::string& answer_or_text;
    std::string part;
    std::expected<std::string, std::string> read;
  };
  const std::string bad_target = R"({"payload":{"partId":"","parts":[{"partId":"1","body":{"data":"aG*k"}}]}})";
  const std::string bad_chance = R"({"payload":{"parts":[{"body":{"data":"aG*k"},"partId":"1"}],"partId":""}})";
  const std::string bad_other = R"({"payload":{"partId":"","parts":[{"body":{"data":"aG*k"},"partId":"0"},)"
                                R"({"partId":"1","body":{"data":"aGk"}}]}})";
  const std::string escaped = R"({"payload":{"parts":[{"partId":"\u0031","body":{"data":"aGk"}}]}})";
  const std::string twice = R"({"payload":{"parts":[{"partId":"1","body":{"data":"aGk","data":"aGk"}}]}})";
  const std::string not_object = R"(["payload"])";
  const std::string unfinished = R"({"payload":{"parts":[{"partId":"1","body":{"data":"aGk"}})";
  const std::string after = R"({"payload":{}} x)";
  const std::string no_colon = R"({"payload" {}})";
  const std::string trailing = R"({"payload":{"parts":[{"partId":"1"},]}})";
  const std::vector<Case> cases{
      {"nested text", message, "0.1", "bytes:hi"},
      {"first leaf", message, "0.0", "bytes:hello"},
      {"URL-safe bytes", message, "2", "bytes:\xfb\xff\xfe"},
      {"kept apart", message, "1", "apart:ANGj-dJ8"},
      {"a container", message, "0", "bytes:"},
      {"the payload", message, "", "bytes:"},
      {"no such part", message, "9", "none"},
      {"body first, last part", body_first, "1", "again bytes:hi"},
      {"body first, first part", body_first, "0", "again bytes:hello"},
      {"body first, the payload", body_first, "", "again bytes:outer"},
      {"body first, no such part", body_first, "9", "none"},
      {"bad data in the part", bad_target, "1", std::unexpected(not_base64)},
      {"bad data before the id", bad_chance, "1", std::unexpected(not_base64)},
      {"bad data in another part", bad_other, "1", "bytes:hi"},
      {"an escaped id is no id", escaped, "1", "none"},
      {"data twice", twice, "1", std::unexpected("bad JSON from Gmail: a part's data given twice")},
      {"not an object", not_object, "1", std::unexpected("bad JSON from Gmail: a message answer is not an object")},
      {"unfinished", unfinished, "1", std::unexpected("bad JSON from Gmail: an unfinished answer")},
      {"text after", after, "1", std::unexpected("bad JSON from Gmail: text after the answer")},
      {"no colon", no_colon, "1", std::unexpected("bad JSON from Gmail: a colon expected")},
      {"trailing comma", trailing, "1", std::unexpected("bad JSON from Gmail: a value expected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view text = c.answer_or_text;
    EXPECT_EQ(read_part(c.part, {text}), c.read);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(read_part(c.part, {text.substr(0, cut), text.substr(cut)}), c.read) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    EXPECT_EQ(read_part(c.part, bytes), c.read) << "byte by byte";
  }
}

TEST(PartStream, TheMessagesAttachmentIdsAreKeptAndAFreshAttemptForgetsTheLastOne) {
  auto kept = std::make_shared<HeldBytes>();
  PartStream stream("2", kept);
  ASSERT_TRUE(stream.begin());
  EXPECT_FALSE(stream.write(R"({"payload":{"parts":[{"partId":"2","body":{"data":"aG*)"));
  EXPECT_EQ(stream.finish(), std::unexpected(std::string("an attachment whose data is not base64url")));
  ASSERT_TRUE(stream.begin());
  ASSERT_TRUE(stream.write(R"({"payload":{"partId":"","parts":[{"partId":"1","body":{"attachmentId":"A1"}},)"
                           R"({"partId":"2","body":{"data":"aGk"}},{"partId":"3","body":{"attachmentId":"A3"}}]}})"));
  auto found = stream.finish();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->size, 2u);
  EXPECT_EQ(text_of(*kept), "hi");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(stream.attachment_ids(), (Pairs{{"1", "A1"}, {"3", "A3"}}));
}

// The large answers below: 40 MB of the loopback pattern (byte i is i % 251) in pieces of raw
// bytes, a multiple of 3 so that no padding comes inside.
constexpr std::size_t kRaw = 48 * 1024;
constexpr std::size_t kPieces = 40 * 1024 * 1024 / kRaw + 1;

std::string pattern_piece(std::size_t piece) {
  std::string raw(kRaw, '\0');
  for (std::size_t i = 0; i < kRaw; ++i) raw[i] = static_cast<char>((piece * kRaw + i) % 251);
  return raw;
}

// Answers `head`, the pattern as base64url and `tail`, made as it is sent, so the server holds
// none of it.
void serve_streamed(httplib::Response& res, std::string head, std::string tail) {
  velmorant::testing::answer_in_pieces(
      res, "application/json", std::move(head), kPieces,
      [](std::size_t piece) { return base64::encode(pattern_piece(piece), base64::Alphabet::url_safe, false); },
      std::move(tail));
}

class AttachmentDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMessage m;
    m.id = "g1";
    m.thread_id = "t1";
    m.labels = {"INBOX"};
    m.date = kNow;
    m.body = "<p>Body</p>";
    m.parts = {{"1", "plan.pdf", "application/pdf", "%PDF", std::nullopt, true}};
    fake_.add_message(m);
    tokens_ = std::make_shared<FakeTokens>();
    provider_ = make(fake_.settings());
  }
  // A provider of the service at `server`, which it trusts, with a minute's read time-out.
  std::shared_ptr<GmailProvider> make_on(velmorant::testing::HttpsServer& server) {
    Settings settings = fake_.settings();
    settings.api_root = server.base_url();
    settings.transport.ca_file = server.ca_file();
    settings.transport.read_timeout = std::chrono::seconds(60);
    return make(settings);
  }
  std::shared_ptr<GmailProvider> make(Settings settings) {
    auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow),
                              std::move(settings));
    EXPECT_TRUE(made) << made.error().display_text();
    return std::dynamic_pointer_cast<GmailProvider>(*made);
  }

  FakeGmail fake_;
  std::shared_ptr<FakeTokens> tokens_;
  std::shared_ptr<GmailProvider> provider_;
};

TEST_F(AttachmentDownloadTest, ACutOrMalformedAnswerIsAClearErrorAndAMalformedOneIsNotAskedAgain) {
  struct Case {
    const char* name;
    Scripted answer;
    ProviderError error;
    std::size_t requests;
  };
  const std::string whole = R"({"size":4,"data":"JVBERg"})";
  const std::vector<Case> cases{
      {"cut", Scripted{200, whole, {}, 0, true, true},
       ProviderError::transient("transport failed: error decoding response body"), 3},
      {"not base64url", Scripted{200, R"({"size":4,"data":"JVB*Rg"})", {}, 0, false, true},
       ProviderError::transient("an attachment whose data is not base64url"), 1},
      {"not JSON", Scripted{200, "<html>", {}, 0, false, true},
       ProviderError::transient("bad JSON from Gmail: an attachment answer is not an object"), 1},
      {"no data", Scripted{200, R"({"size":4})", {}, 0, false, true},
       ProviderError::transient("an attachment without data"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script("/attachments/att-g1-1", c.answer);
    const std::size_t before = fake_.count("/attachments/att-g1-1");
    auto kept = std::make_shared<HeldBytes>();
    auto done = run(provider_->attachment_to("g1", "1", kept, 1));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(fake_.count("/attachments/att-g1-1") - before, c.requests);
  }
  fake_.script("/attachments/att-g1-1", Scripted{200, whole, {}});
  auto kept = std::make_shared<HeldBytes>();
  auto done = run(provider_->attachment_to("g1", "1", kept, 1));
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_EQ(*done, 4u);
  EXPECT_EQ(text_of(*kept), "%PDF");
}

// A 40 MB attachment from a server that makes its answer as it sends it: the process's heap never
// grows by more than a small part of the attachment.
TEST_F(AttachmentDownloadTest, ALargeAttachmentIsNeverHeldWhole) {
  velmorant::testing::HttpsServer server;
  server.routes().Get(R"(.*/messages/big)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"big","payload":{"partId":"","mimeType":"multipart/mixed","parts":[)"
                    R"({"partId":"1","mimeType":"application/octet-stream","filename":"big.bin","headers":[],)"
                    R"("body":{"attachmentId":"blob-1","size":41943040}}]}})",
                    "application/json");
  });
  server.routes().Get(R"(.*/messages/big/attachments/blob-1)", [&](const httplib::Request&, httplib::Response& res) {
    serve_streamed(res, R"({"size":)" + std::to_string(kPieces * kRaw) + R"(,"data":")", "\"}");
  });
  server.start();
  auto provider = make_on(server);

  auto check = std::make_shared<velmorant::testing::PatternCheckSink>();
  velmorant::testing::reset_heap_peak();
  const std::uint64_t before = velmorant::testing::heap_in_use();
  auto done = run(provider->attachment_to("big", "1", check, 1));
  const std::uint64_t peak = velmorant::testing::heap_peak() - before;
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_EQ(*done, kPieces * kRaw);
  EXPECT_EQ(check->size, kPieces * kRaw);
  EXPECT_TRUE(check->in_pattern);
  EXPECT_LT(peak, kPieces * kRaw / 8) << "peak heap " << peak;
}

// A part that comes within its full message, in the answers the service may give: its bytes as
// they arrive; read again by its position when its body came before its id; a clear error when
// its data is not base64url (never an empty file), asked once.
TEST_F(AttachmentDownloadTest, APartWithinItsMessageComesFromTheFullMessageAsItArrives) {
  struct Case {
    const char* name;
    std::string answer;
    std::expected<std::string, ProviderError> read;
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {"id first",
       R"({"id":"g9","payload":{"partId":"","parts":[{"partId":"0","body":{"data":"eA"}},)"
       R"({"partId":"1","filename":"x.bin","body":{"size":2,"data":"aGk"}}]}})",
       "hi", 1},
      {"body first", R"({"id":"g9","payload":{"parts":[{"body":{"size":2,"data":"aGk"},"partId":"1"}],"partId":""}})",
       "hi", 2},
      {"not base64url", R"({"id":"g9","payload":{"partId":"","parts":[{"partId":"1","body":{"data":"aG*k"}}]}})",
       std::unexpected(ProviderError::transient("an attachment whose data is not base64url")), 1},
      {"no such part", R"({"id":"g9","payload":{"partId":"","parts":[{"partId":"2","body":{"data":"aGk"}}]}})",
       std::unexpected(ProviderError::not_found()), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted answer{200, c.answer, {}};
    answer.repeat = true;
    fake_.script("/messages/g9", answer);
    const std::size_t before = fake_.count("/messages/g9");
    auto kept = std::make_shared<HeldBytes>();
    auto done = run(provider_->attachment_to("g9", "1", kept, 1));
    EXPECT_EQ(fake_.count("/messages/g9") - before, c.requests);
    if (!c.read) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.read.error());
      EXPECT_TRUE(kept->bytes.empty());
      continue;
    }
    ASSERT_TRUE(done) << done.error().display_text();
    EXPECT_EQ(*done, c.read->size());
    EXPECT_EQ(text_of(*kept), *c.read);
  }
}

// Writes what arrives into a blob file, as the engine stores a download.
struct BlobFileSink final : ByteSink {
  explicit BlobFileSink(blobs::BlobWriter w) : writer(std::move(w)) {}
  bool restart() override { return writer.restart().has_value(); }
  bool write(std::span<const std::uint8_t> bytes) override { return writer.write(bytes).has_value(); }
  blobs::BlobWriter writer;
};

// A 40 MB part within a message whose full answer the server makes as it sends it: one request,
// the heap never grows by more than a small part of it, and the blob file takes the part's
// SHA-256 as its name.
TEST_F(AttachmentDownloadTest, ALargePartWithinItsMessageIsNeverHeldWholeAndArrivesWithItsDigest) {
  velmorant::testing::HttpsServer server;
  server.routes().Get(R"(.*/messages/big)", [&](const httplib::Request&, httplib::Response& res) {
    serve_streamed(res,
                   R"({"id":"big","payload":{"partId":"","mimeType":"multipart/mixed","parts":[)"
                   R"({"partId":"0","mimeType":"text/plain","body":{"size":2,"data":"aGk"}},)"
                   R"({"partId":"1","mimeType":"application/octet-stream","filename":"big.bin",)"
                   R"("body":{"size":)" + std::to_string(kPieces * kRaw) + R"(,"data":")",
                   R"("}}]},"sizeEstimate":1})");
  });
  server.start();
  auto provider = make_on(server);

  velmorant::testing::TempFolder folder("velmorant-part");
  auto writer = blobs::BlobWriter::open(folder.path());
  ASSERT_TRUE(writer) << writer.error().message;
  auto sink = std::make_shared<BlobFileSink>(std::move(*writer));
  velmorant::testing::reset_heap_peak();
  const std::uint64_t before = velmorant::testing::heap_in_use();
  auto done = run(provider->attachment_to("big", "1", sink, 1));
  const std::uint64_t peak = velmorant::testing::heap_peak() - before;
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_EQ(*done, kPieces * kRaw);
  EXPECT_LT(peak, kPieces * kRaw / 8) << "peak heap " << peak;
  EXPECT_EQ(server.requests().size(), 1u);

  auto digest = sink->writer.commit();
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, velmorant::testing::pattern_sha256(kPieces * kRaw));
  EXPECT_EQ(std::filesystem::file_size(blobs::blob_path(folder.path(), *digest)), kPieces * kRaw);
}

}  // namespace
}  // namespace velmorant::gmail
