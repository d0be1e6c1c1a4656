// Attachment answers read as they arrive: the scan for the data string and its piecewise decode,
// split at every offset, and a download through the provider that is never held whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "attachment_stream.hpp"
#include "gmail_provider.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/pattern_sink.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/run_task.hpp"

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
  constexpr std::size_t kRaw = 48 * 1024;  // raw bytes a piece: a multiple of 3, so no padding inside
  constexpr std::size_t kPieces = 40 * 1024 * 1024 / kRaw + 1;
  velmorant::testing::HttpsServer server;
  auto pattern = [](std::size_t piece) {
    std::string raw(kRaw, '\0');
    for (std::size_t i = 0; i < kRaw; ++i) raw[i] = static_cast<char>((piece * kRaw + i) % 251);
    return raw;
  };
  server.routes().Get(R"(.*/messages/big)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"big","payload":{"partId":"","mimeType":"multipart/mixed","parts":[)"
                    R"({"partId":"1","mimeType":"application/octet-stream","filename":"big.bin","headers":[],)"
                    R"("body":{"attachmentId":"blob-1","size":41943040}}]}})",
                    "application/json");
  });
  server.routes().Get(R"(.*/messages/big/attachments/blob-1)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&, piece = std::size_t{0}](std::size_t,
                                                                                       httplib::DataSink& sink) mutable {
      std::string text = piece == 0 ? R"({"size":)" + std::to_string(kPieces * kRaw) + R"(,"data":")" : "";
      if (piece == kPieces) {
        text = "\"}";
        sink.write(text.data(), text.size());
        sink.done();
        return true;
      }
      text += base64::encode(pattern(piece++), base64::Alphabet::url_safe, false);
      return sink.write(text.data(), text.size());
    });
  });
  server.start();
  Settings settings = fake_.settings();
  settings.api_root = server.base_url();
  settings.transport.ca_file = server.ca_file();
  settings.transport.read_timeout = std::chrono::seconds(60);
  auto provider = make(settings);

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

}  // namespace
}  // namespace velmorant::gmail
