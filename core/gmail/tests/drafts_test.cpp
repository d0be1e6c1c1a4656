// Drafts as MIME built here: the kept state, the quote of an original, the message builder and an
// independent reader's view of what it builds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>  // before Asio 1.74, which uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "compose.hpp"
#include "drafts.hpp"
#include "provider_impl.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/core/local_file.hpp"
#include "velmorant/testing/provider_contract.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/sanitize/compose_render.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/run_task.hpp"
#include "velmorant/testing/temp_folder.hpp"
#include "velmorant/testing/upload_service.hpp"

namespace velmorant::gmail {
namespace {

using testing::FakeGmail;
using testing::FakeMessage;
using testing::FakePart;
using velmorant::testing::run;

void counting_random(unsigned char* out, std::size_t n) {
  static unsigned char next = 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = next++;
}

TEST(GmailKeptState, WritesItsMembersInOrderAndReadsThemBack) {
  KeptState s;
  s.message_id = "a@b";
  s.thread_id = "t";
  s.references = {"r1", "r2"};
  s.inline_images = {{"1", "c@d", "x.png", "image/png"}};
  s.original = "o";
  s.original_read = true;
  const std::string text = s.to_json();
  EXPECT_EQ(text,
            R"({"v":1,"message_id":"a@b","thread_id":"t","references":["r1","r2"],)"
            R"("inline":[{"part":"1","content_id":"c@d","filename":"x.png","mime":"image/png"}],)"
            R"("original_read":true,"original":"o","forward":false})");
  KeptState back = KeptState::parse(text);
  back.v = 0;
  EXPECT_EQ(back, s);
  EXPECT_EQ(KeptState::parse(R"({"message_id":"m","extra":{"deep":[1,{}]},"thread_id":null})").message_id, "m");
  for (std::string bad : {R"({"message_id":"a","message_id":"b"})", R"({"v":256})", R"({"v":1.0})", R"([1])",
                          R"({"inline":[{"part":"1"}]})", R"({"forward":"yes"})", "", " ", "{} x"}) {
    EXPECT_EQ(KeptState::parse(bad), KeptState{}) << bad;
  }
  EXPECT_EQ(KeptState::parse(std::nullopt), KeptState{});
}

std::string decoded_part(const std::string& raw, std::string_view type) {
  const auto at = raw.find("Content-Type: " + std::string(type));
  if (at == std::string::npos) return {};
  const auto start = raw.find("\r\n\r\n", at) + 4;
  const auto end = raw.find("\r\n--", start);
  std::string b64;
  for (char c : raw.substr(start, end - start)) {
    if (c != '\r' && c != '\n') b64.push_back(c);
  }
  return base64::decode(b64).value_or("");
}

void collect(const html::Node& node, std::vector<const html::Node*>& out) {
  for (const auto& child : node.children()) {
    out.push_back(child.get());
    collect(*child, out);
  }
}

std::shared_ptr<Provider> provider_for(FakeGmail& fake) {
  auto made = make_provider(std::make_shared<testing::FakeTokens>(), Account{}, std::make_shared<testing::FixedClock>(0),
                            fake.settings());
  EXPECT_TRUE(made) << made.error().display_text();
  return made ? *made : nullptr;
}

// A new draft to `to` with `subject` and one paragraph of `words`.
OutgoingDraft draft_with(std::string to, std::string subject, std::string words) {
  OutgoingDraft draft = contract::plain_draft(std::move(subject), std::move(words));
  draft.to = {{std::move(to), std::nullopt}};
  return draft;
}

TEST(GmailQuoting, AHostileOriginalStaysInsideTheQuote) {
  FakeGmail fake;
  FakeMessage original;
  original.id = "o1";
  original.thread_id = "t1";
  original.labels = {"INBOX"};
  original.headers = {{"From", "Eve <eve@example.org>"}, {"Date", "Mon, 1 Jun 2026 10:00:00 +0000"},
                      {"Subject", "Hello"}, {"Message-ID", "<orig@example.org>"}};
  original.body = "<html><head><base href=\"http://evil.example/\"></head><body><p>hi <img src=\"cid:logo@x\">"
                  "<img src=\"http://images.example/a.png\"></p></blockquote></div><table><tr><td>open"
                  "<script>alert(1)</script><a onclick=\"steal()\" href=\"https://x.example/\">link</a>"
                  "<form action=\"http://evil.example/\"><input name=q></form>";
  original.parts = {FakePart{"1", "logo.png", "image/png", "PNGDATA", std::string("logo@x"), true}};
  fake.add_message(original);
  auto provider = provider_for(fake);
  ASSERT_TRUE(provider);

  OutgoingDraft draft = draft_with("eve@example.org", "Re: Hello", "My answer");
  draft.reference = DraftReference{DraftReference::Kind::reply, "o1"};
  draft.include_quote = true;
  auto saved = run(provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(saved) << saved.error().display_text();

  const std::string raw = fake.last_raw;
  EXPECT_NE(raw.find("In-Reply-To: <orig@example.org>"), std::string::npos);
  EXPECT_NE(raw.find("Content-ID: <logo@x>"), std::string::npos) << "the quoted image travels with the draft";
  const std::string body = decoded_part(raw, "text/html");
  ASSERT_FALSE(body.empty());
  auto root = html::parse_fragment(body);
  std::vector<const html::Node*> nodes;
  collect(*root, nodes);
  bool cid_image = false;
  bool remote_https = false;
  for (const html::Node* n : nodes) {
    if (!n->is_element()) continue;
    for (std::string_view banned : {"script", "base", "form", "input"}) EXPECT_FALSE(n->is_html(banned)) << banned;
    for (const auto& a : n->attributes()) {
      EXPECT_FALSE(a.name.starts_with("on")) << a.name;
      EXPECT_NE(a.name, "data-vl-remote");
    }
    if (n->is_html("img") && n->attribute("src")) {
      cid_image = cid_image || *n->attribute("src") == "cid:logo@x";
      remote_https = remote_https || n->attribute("src")->starts_with("https://images.example/");
    }
  }
  EXPECT_TRUE(cid_image);
  EXPECT_TRUE(remote_https);
  // The composed text comes first, unchanged, and the quote closes after the original.
  ASSERT_GE(root->child_count(), 3u);
  const html::Node& compose = root->child(0);
  ASSERT_TRUE(compose.is_html("div"));
  EXPECT_EQ(*compose.attribute("id"), "vl-compose");
  EXPECT_EQ(html::inner_html(compose), velmorant::compose::render_outgoing_html(draft.document));
  const html::Node& quote = root->child(root->child_count() - 1);
  ASSERT_TRUE(quote.is_html("div"));
  EXPECT_EQ(*quote.attribute("class"), "gmail_quote");
  ASSERT_GE(quote.child_count(), 2u);
  EXPECT_TRUE(quote.child(quote.child_count() - 1).is_html("blockquote"));
  const std::string plain = decoded_part(raw, "text/plain");
  EXPECT_NE(plain.find("My answer\n\nOn Mon, 1 Jun 2026 10:00:00 +0000, Eve <eve@example.org> wrote:"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.find("alert"), std::string::npos);
}

compose::OutgoingMessage sample_message(const std::string& file_bytes) {
  compose::OutgoingMessage m;
  m.message_id = "<abc@example.org>";
  m.references.push_back("bad id");
  for (int i = 0; i < 25; ++i) m.references.push_back("r" + std::to_string(i) + "@x");
  m.in_reply_to = "r24@x";
  m.to = {{"plain@example.org", std::string("Ann Lee")}, {"q@example.org", std::string("Lee, Ann")},
          {"u@example.org", std::string("Zoë \"Z\"")}};
  m.bcc = {{"hidden@example.org", std::nullopt}};
  m.subject = "Grüße\tand more";
  m.text_body = "text\nbody";
  m.html_body = "<p>html</p>";
  m.inline_parts = {{std::nullopt, "logo.png", "PNG", std::string("image/png"), std::string("<logo@x>")}};
  m.attachments = {{7, "résumé.pdf", file_bytes, std::string("Application/PDF"), std::nullopt},
                   {8, "  ", "", std::string("bad type"), std::nullopt}};
  return m;
}

TEST(GmailCompose, BuildsTheDocumentedStructure) {
  const std::string bytes(57, 'x');
  auto built = compose::build_message(sample_message(bytes), counting_random);
  ASSERT_TRUE(built);
  const std::string& raw = built->raw;
  EXPECT_TRUE(raw.starts_with("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\nMIME-Version: 1.0\r\nMessage-ID: <abc@example.org>\r\n"
                              "To: Ann Lee <plain@example.org>,\r\n \"Lee, Ann\" <q@example.org>,\r\n =?UTF-8?B?"));
  EXPECT_NE(raw.find("Bcc: <hidden@example.org>\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(raw.find("References: <r4@x>"), std::string::npos);
  EXPECT_NE(raw.find("References: <r5@x>\r\n <r6@x>"), std::string::npos);
  EXPECT_NE(raw.find("Content-Type: multipart/mixed"), std::string::npos);
  EXPECT_NE(raw.find("Content-Type: multipart/related; type=\"multipart/alternative\";\r\n boundary="), std::string::npos);
  EXPECT_NE(raw.find("attachment;\r\n filename*0*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Type: application/pdf;\r\n name*0*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Type: application/octet-stream; name=\"file\""), std::string::npos);
  EXPECT_NE(raw.find("\r\n" + std::string(76, 'e').replace(0, 76, base64::encode(bytes)) + "\r\n"), std::string::npos);
  ASSERT_EQ(built->attachment_ends.size(), 2u);
  EXPECT_EQ(built->attachment_ends[0].first, 7);
  EXPECT_LT(built->attachment_ends[0].second, built->attachment_ends[1].second);

  auto bad = sample_message(bytes);
  bad.to.push_back({"no at sign", std::nullopt});
  EXPECT_FALSE(compose::build_message(bad, counting_random));
  bad = sample_message(bytes);
  bad.message_id = " <> ";
  EXPECT_FALSE(compose::build_message(bad, counting_random));
  EXPECT_EQ(compose::new_message_id("me@mail.example.org", counting_random).size(), 32 + 1 + 16);
  EXPECT_TRUE(compose::new_message_id("me@bad_domain", counting_random).ends_with("@velmorant.invalid"));
}

TEST(GmailCompose, AnIndependentReaderReadsWhatIsBuilt) {
  std::string bytes(100'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 256);
  auto built = compose::build_message(sample_message(bytes), counting_random);
  ASSERT_TRUE(built);
  const std::string dir = ::testing::TempDir();
  const std::string message_path = dir + "/gmail_built.eml";
  const std::string bytes_path = dir + "/gmail_file.bin";
  const std::string script_path = dir + "/gmail_read.py";
  std::ofstream(message_path, std::ios::binary) << built->raw;
  std::ofstream(bytes_path, std::ios::binary) << bytes;
  std::ofstream(script_path) << R"PY(
import sys, email, email.policy
raw = open(sys.argv[1], 'rb').read()
expected = open(sys.argv[2], 'rb').read()
# No bare CR or LF anywhere.
assert raw.replace(b'\r\n', b'').count(b'\r') == 0 and raw.replace(b'\r\n', b'').count(b'\n') == 0, 'bare line end'
msg = email.message_from_bytes(raw, policy=email.policy.default)
assert msg.get_content_type() == 'multipart/mixed', msg.get_content_type()
assert str(msg['Subject']) == 'Grüße and more', str(msg['Subject'])
names = [a.display_name for a in msg['To'].addresses]
assert names == ['Ann Lee', 'Lee, Ann', 'Zoë "Z"'], names
parts = list(msg.iter_parts())
related = parts[0]
assert related.get_content_type() == 'multipart/related'
alternative = list(related.iter_parts())[0]
assert [p.get_content_type() for p in alternative.iter_parts()] == ['text/plain', 'text/html']
assert list(alternative.iter_parts())[0].get_content() == 'text\nbody'
pdf = parts[1]
assert pdf.get_filename() == 'résumé.pdf', pdf.get_filename()
assert pdf.get_content() == expected
assert parts[2].get_filename() == 'file'
for line in raw.split(b'\r\n'):
    assert len(line) <= 998
body_lines = [l for l in raw.split(b'\r\n') if len(l) == 76]
assert body_lines, 'base64 lines of 76'
print('ok')
)PY";
  const std::string command = "python3 " + script_path + " " + message_path + " " + bytes_path + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "ok\n");
}

// A message whose parts are files reads, over any range, as the same message built from their
// bytes: only the lines a range touches are made, from the bytes of the file beneath them; a file
// that has shrunk since fails the read.
TEST(GmailCompose, PartsGivenAsFilesReadAsTheSameMessageOverAnyRange) {
  std::string bytes(100'001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 256);
  // The same boundaries for both builds.
  const auto from_zero = [] {
    auto next = std::make_shared<unsigned char>(0);
    return compose::RandomBytes([next](unsigned char* out, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) out[i] = (*next)++;
    });
  };
  auto whole = compose::build_message(sample_message(bytes), from_zero());
  ASSERT_TRUE(whole);
  const std::string dir = ::testing::TempDir();
  const auto file_of = [&](const std::string& name, const std::string& content) {
    const std::string path = dir + "/gmail_spliced_" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    auto opened = provider::LocalFile::open(path);
    EXPECT_TRUE(opened);
    return std::make_pair(path, *opened);
  };
  const auto [logo_path, logo] = file_of("logo", "PNG");
  const auto [pdf_path, pdf] = file_of("pdf", bytes);
  const auto [empty_path, empty] = file_of("empty", "");
  compose::OutgoingMessage m = sample_message(bytes);
  m.inline_parts[0].file = logo;
  m.attachments[0].file = pdf;
  m.attachments[1].file = empty;
  auto spliced = compose::build_message(m, from_zero());
  ASSERT_TRUE(spliced);
  ASSERT_EQ(spliced->files.size(), 3u);
  EXPECT_LT(spliced->raw.size(), 10'000u);
  ASSERT_EQ(spliced->size(), whole->raw.size());
  EXPECT_EQ(spliced->attachment_ends, whole->attachment_ends);

  const std::uint64_t lines_start = spliced->files[1].at + compose::base64_lines_size(3);
  const std::uint64_t lines_end = lines_start + compose::base64_lines_size(bytes.size());
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<Case> cases = {{"the whole message", 0, static_cast<std::size_t>(whole->raw.size())},
                             {"the first byte", 0, 1},
                             {"inside one line of the file", lines_start + 80, 20},
                             {"a line's end and the next line's start", lines_start + 70, 20},
                             {"from the text before the file into its lines", lines_start - 30, 200},
                             {"the file's last line and the text after it", lines_end - 50, 100},
                             {"the last byte", whole->raw.size() - 1, 1}};
  for (std::uint64_t at = 0; at + 1000 < whole->raw.size(); at += 7919) cases.push_back({"every 7919th byte", at, 1000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before|";
    ASSERT_TRUE(spliced->read(c.offset, c.length, out));
    EXPECT_TRUE(out == "before|" + whole->raw.substr(c.offset, c.length)) << c.offset;
  }

  std::filesystem::resize_file(pdf_path, 1000);
  std::string out;
  EXPECT_FALSE(spliced->read(0, static_cast<std::size_t>(spliced->size()), out));
  for (const auto& path : {logo_path, pdf_path, empty_path}) std::remove(path.c_str());
}

// ---- The original of a reply or forward, and the draft's own files ----

// Whether Gmail sends the original's body inside the message or keeps it apart under an
// attachment id, the reply or forward quotes it and carries the images it shows; the original is
// read whole once, and its parts are then fetched by the ids that read recorded.
TEST(GmailDraftOriginal, TheQuoteAndItsImagesComeWhereverGmailKeepsTheBody) {
  struct Case {
    const char* name;
    DraftReference::Kind kind;
    bool body_apart;
  };
  const Case cases[] = {
      {"reply, body inside", DraftReference::Kind::reply, false},
      {"reply, body apart", DraftReference::Kind::reply, true},
      {"forward, body inside", DraftReference::Kind::forward, false},
      {"forward, body apart", DraftReference::Kind::forward, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGmail fake;
    FakeMessage original;
    original.id = "o1";
    original.thread_id = "t1";
    original.labels = {"INBOX"};
    original.headers = {{"From", "Ann <ann@example.org>"}, {"Date", "Mon, 1 Jun 2026 10:00:00 +0000"},
                        {"Subject", "The plan"}, {"Message-ID", "<plan@example.org>"}};
    original.body = "<html><body><p>The original words</p><img src=\"cid:logo@x\"></body></html>";
    original.body_apart = c.body_apart;
    original.parts = {FakePart{"1", "logo.png", "image/png", "PNGDATA", std::string("logo@x"), true},
                      FakePart{"2", "plan.pdf", "application/pdf", "%PDF-plan", std::nullopt, true}};
    fake.add_message(original);
    auto provider = provider_for(fake);
    ASSERT_TRUE(provider);

    const bool forward = c.kind == DraftReference::Kind::forward;
    OutgoingDraft draft = draft_with("ann@example.org", "Re: The plan", "My answer");
    draft.reference = DraftReference{c.kind, "o1"};
    draft.include_quote = true;
    if (forward) draft.carried_files = {OutgoingCarriedFile{"2", "plan.pdf", 9}};
    auto saved = run(provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
    ASSERT_TRUE(saved) << saved.error().display_text();

    const KeptState kept = KeptState::parse(saved->state);
    ASSERT_TRUE(kept.quote_html && kept.quote_text);
    EXPECT_NE(kept.quote_html->find("The original words"), std::string::npos) << *kept.quote_html;
    EXPECT_NE(kept.quote_text->find("The original words"), std::string::npos) << *kept.quote_text;
    ASSERT_EQ(kept.inline_images.size(), 1u);
    EXPECT_EQ(kept.inline_images[0].content_id, "logo@x");
    EXPECT_NE(fake.last_raw.find("Content-ID: <logo@x>"), std::string::npos);
    EXPECT_NE(decoded_part(fake.last_raw, "text/plain").find("The original words"), std::string::npos);
    EXPECT_EQ(fake.last_raw.find("filename=\"plan.pdf\"") != std::string::npos, forward);

    EXPECT_EQ(fake.count("/messages/o1?"), 1u) << "the original is read whole once";
    EXPECT_EQ(fake.count("/messages/o1/attachments/body-o1"), c.body_apart ? 1u : 0u);
    EXPECT_EQ(fake.count("/messages/o1/attachments/att-o1-1"), 1u);
    EXPECT_EQ(fake.count("/messages/o1/attachments/att-o1-2"), forward ? 1u : 0u);
  }
}

// A reply to a message Gmail no longer has is not saved without its quote: the save fails with
// "not found" before anything is written.
TEST(GmailDraftOriginal, AnOriginalGmailNoLongerHasFailsTheSave) {
  FakeGmail fake;
  auto provider = provider_for(fake);
  ASSERT_TRUE(provider);
  OutgoingDraft draft = draft_with("ann@example.org", "Re: The plan", "My answer");
  draft.reference = DraftReference{DraftReference::Kind::reply, "gone"};
  draft.include_quote = true;
  auto saved = run(provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ProviderError::Kind::NotFound);
  EXPECT_EQ(fake.count("/messages/gone?"), 1u);
  EXPECT_EQ(fake.count("/drafts"), 0u);
}

// Fills the pipe at `path` once its reader has opened it, from the runtime's one thread; false
// when `stop` came first.
boost::asio::awaitable<bool> fill_pipe(std::string path, std::string bytes, const std::atomic<bool>& stop) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ::close(fd);
      co_return written;
    }
    if (errno != ENXIO || stop.load()) co_return false;
    // No reader yet: look again shortly.
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// A forward's 24 MB file from Gmail and a draft's 24 MB file of this device go out by the
// resumable upload a chunk at a time: the process's heap (the service's side counted too) never
// grows by half the file, as it would if the file or the message made of it were held whole, and
// the service takes the whole message in order.
TEST(GmailDraftFiles, LargeFilesAreNeverHeldWholeOnTheirWayOut) {
  constexpr std::uint64_t kSize = std::uint64_t{24} << 20;
  velmorant::testing::UploadService service(kSize);
  velmorant::testing::TempFolder folder("velmorant-gmail-upload");
  const std::string path = (folder.path() / "film.bin").string();
  velmorant::testing::write_pattern_file(path, kSize);
  Settings settings;
  settings.api_root = service.server().base_url();
  settings.upload_origins = {};
  settings.transport.ca_file = service.server().ca_file();
  struct Case {
    const char* name;
    bool forward;
  };
  for (const Case c : {Case{"a forward carrying the original's file", true}, Case{"a draft with a file of this device", false}}) {
    SCOPED_TRACE(c.name);
    auto provider = make_provider(std::make_shared<testing::FakeTokens>(), Account{},
                                  std::make_shared<testing::FixedClock>(0), settings);
    ASSERT_TRUE(provider);
    OutgoingDraft draft = draft_with("ann@example.org", "Film", "the film");
    if (c.forward) {
      draft.reference = DraftReference{DraftReference::Kind::forward, "m"};
      draft.carried_files = {OutgoingCarriedFile{"1", "film.bin", kSize}};
    } else {
      draft.attachments.push_back({"film.bin", "", path, std::string("application/octet-stream"), kSize, 5});
    }
    velmorant::testing::reset_heap_peak();
    const std::uint64_t before = velmorant::testing::heap_in_use();
    auto saved = run((*provider)->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
    const std::uint64_t peak = velmorant::testing::heap_peak() - before;
    ASSERT_TRUE(saved) << saved.error().display_text();
    const auto upload = service.last_upload();
    EXPECT_TRUE(upload.complete && upload.in_order);
    EXPECT_GT(upload.received, kSize / 3 * 4);
    EXPECT_LT(peak, kSize / 2) << "peak heap " << peak;
  }
}

// A draft's own files are read away from the runtime's threads. Here the file is a pipe that a
// task on the same one-thread runtime fills once the save opens it: a save reading it on that
// thread would wait for a writer that could never run (a watchdog then ends the pipe empty, so
// the test fails instead of hanging).
TEST(GmailDraftFiles, AttachmentFilesAreReadOffTheRuntimeThread) {
  FakeGmail fake;
  auto provider = provider_for(fake);
  ASSERT_TRUE(provider);
  const std::string path = ::testing::TempDir() + "/gmail_pipe_" + std::to_string(::getpid());
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  const std::string bytes = "%PDF-from-the-pipe";

  OutgoingDraft draft = draft_with("ann@example.org", "The plan", "see attached");
  draft.attachments.push_back({"piped.pdf", "", path, std::string("application/pdf"), bytes.size(), 5});
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ended;
  bool saved_flag = false;
  std::thread watchdog([&] {
    std::unique_lock hold(lock);
    if (ended.wait_for(hold, std::chrono::seconds(60), [&] { return saved_flag; })) return;
    hold.unlock();
    const int fd = ::open(path.c_str(), O_WRONLY);  // the stuck reader then reads an empty file
    if (fd >= 0) ::close(fd);
  });

  boost::asio::io_context io;
  auto save = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<ProviderResult<SavedDraft>> {
        // A named request: g++ 12 destroys a braced temporary inside co_await twice.
        DraftSave request{draft, {}, {}, {}};
        auto result = co_await provider->save_draft(std::move(request), WritePermit::Change);
        stop.store(true);
        {
          std::lock_guard hold(lock);
          saved_flag = true;
        }
        ended.notify_all();
        co_return result;
      },
      boost::asio::use_future);
  auto filled = boost::asio::co_spawn(io, fill_pipe(path, bytes, stop), boost::asio::use_future);
  io.run();
  watchdog.join();
  ::unlink(path.c_str());

  EXPECT_TRUE(filled.get()) << "the pipe was never opened while the runtime could run";
  auto saved = save.get();
  ASSERT_TRUE(saved) << saved.error().display_text();
  EXPECT_NE(fake.last_raw.find("filename=\"piped.pdf\""), std::string::npos);
  EXPECT_NE(fake.last_raw.find(base64::encode(bytes)), std::string::npos);
}

}  // namespace
}  // namespace velmorant::gmail
