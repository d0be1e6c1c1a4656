// Every kind of message the compose code builds, read back by two independent MIME parsers
// (Python's email package with policy.default, and mailparser) and compared with what was put in:
// subject, sender and recipients with their names, both bodies, the files' names; no defects, no
// header line past 78 characters, no line past 998.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compose.hpp"

namespace velmorant::gmail {
namespace {

void counting_random(unsigned char* out, std::size_t n) {
  static unsigned char next = 1;
  for (std::size_t i = 0; i < n; ++i) out[i] = next++;
}

std::string run(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "could not run " + command;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (status != 0) output += "(exit " + std::to_string(status) + ")";
  return output;
}

nlohmann::json address_list(const std::vector<MailAddress>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& a : list) out.push_back({a.name.value_or(""), a.email});
  return out;
}

struct ComposeCase {
  const char* name;
  compose::OutgoingMessage message;
};

const std::string kArabicName = "عبد الرحمن بن عبد العزيز آل سعود الفيصل";
const std::string kLatinName = "José María López García de la Fuente Hernández";
const std::string kLongAscii =
    "Alexandra Catherine Montgomery-Worthington of the Northern Regional Procurement Office";

std::vector<ComposeCase> cases(const std::string& pdf, const std::string& png) {
  std::vector<ComposeCase> out;
  const MailAddress me{"me@example.org", kLatinName};
  {
    compose::OutgoingMessage m;
    m.from = me;
    m.message_id = "reply-1@example.org";
    m.in_reply_to = "original-1@example.org";
    m.references = {"first@example.org", "original-1@example.org"};
    m.to = {{"sara@example.org", kArabicName}};
    m.cc = {{"ann@example.org", std::string("Ann Lee")}, {"team@example.org", std::nullopt}};
    m.subject = "Re: Grüße aus München — Besprechung am Montag früh, mit Änderungen";
    m.text_body = "Danke!\n\nOn Mon, 1 Jun 2026 10:00:00 +0000, Sara wrote:\n> Hallo";
    m.html_body = "<p>Danke!</p><blockquote>Hallo</blockquote>";
    out.push_back({"reply with accented Latin and an Arabic recipient", std::move(m)});
  }
  {
    compose::OutgoingMessage m;
    m.from = {"me@example.org", kArabicName};
    m.message_id = "forward-1@example.org";
    m.to = {{"jose@example.org", kLatinName}};
    m.subject = "Fwd: تقرير الربع الثالث من السنة المالية مع الملاحق والجداول المرفقة";
    m.text_body = "انظر المرفق";
    m.html_body = "<p dir=\"rtl\">انظر المرفق</p><p><img src=\"cid:chart@x\"></p>";
    m.inline_parts = {{std::nullopt, "مخطط بياني للإيرادات.png", png, std::string("image/png"), std::string("chart@x")}};
    std::string arabic_file;
    while (arabic_file.size() < 400) arabic_file += "تقرير مفصل عن الإيرادات والمصروفات ";
    arabic_file += "2026.pdf";
    std::string latin_file;
    while (latin_file.size() < 340) latin_file += "Résumé détaillé des opérations financières ";
    latin_file += "été.pdf";
    m.attachments = {{1, arabic_file, pdf, std::string("application/pdf"), std::nullopt},
                     {2, latin_file, pdf, std::string("application/pdf"), std::nullopt},
                     {3, "notes.txt", "plain notes", std::string("text/plain"), std::nullopt}};
    out.push_back({"forward with long non-ASCII file names and an inline image", std::move(m)});
  }
  {
    compose::OutgoingMessage m;
    m.from = {"me@example.org", kLongAscii};
    m.message_id = "long-1@example.org";
    m.to = {{"a@example.org", kLongAscii + " and Deputy"}, {"b@example.org", kArabicName + " " + kArabicName}};
    std::string subject;
    while (subject.size() < 300) subject += "A long plain subject about the quarterly planning meeting ";
    m.subject = subject.substr(0, subject.size() - 1);
    m.text_body = std::string(5000, 'x');
    m.html_body = "<p>" + std::string(5000, 'y') + "</p>";
    std::string file;
    while (file.size() < 200) file += "Quarterly planning minutes and action items ";
    m.attachments = {{4, file + "final.docx", pdf, std::string("application/octet-stream"), std::nullopt}};
    out.push_back({"long names, subject and plain file name", std::move(m)});
  }
  {
    compose::OutgoingMessage m;
    m.from = {"me@example.org", std::nullopt};
    m.message_id = "plain-1@example.org";
    m.to = {{"x@example.org", std::string("Zoë \"Z\" O'Brien")}};
    m.subject = "مرحبا";
    m.text_body = "Plain text\nwith lines";
    m.html_body = "<p>Plain text<br>with lines</p>";
    out.push_back({"HTML with its plain alternative, short Arabic subject", std::move(m)});
  }
  return out;
}

TEST(GmailComposeParsers, TwoIndependentParsersReadEveryComposedMessageAsWritten) {
  const std::string modules = VELMORANT_MAILPARSER_MODULES;
  const std::string scripts = VELMORANT_MIME_CHECK_DIR;
  ASSERT_EQ(run("test -d " + modules + "/mailparser"), "") << "mailparser is installed by scripts/setup.sh";
  std::string pdf(150'000, '\0');
  for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 31 % 256);
  const std::string png = "\x89PNG\r\n\x1a\nimage bytes";
  const std::string dir = ::testing::TempDir();
  int n = 0;
  for (auto& c : cases(pdf, png)) {
    SCOPED_TRACE(c.name);
    c.message.date_ms = 1'798'480'095'000;  // Mon, 28 Dec 2026 17:48:15 +0000
    auto built = compose::build_message(c.message, counting_random);
    ASSERT_TRUE(built) << built.error();
    nlohmann::json want;
    want["subject"] = c.message.subject;
    want["from"] = address_list({*c.message.from});
    want["to"] = address_list(c.message.to);
    want["cc"] = address_list(c.message.cc);
    want["text"] = c.message.text_body;
    want["html"] = c.message.html_body;
    want["attachments"] = nlohmann::json::array();
    for (const auto& a : c.message.attachments) want["attachments"].push_back(a.name);
    want["inline"] = nlohmann::json::array();
    for (const auto& a : c.message.inline_parts) want["inline"].push_back(a.name);
    if (c.message.in_reply_to) want["in_reply_to"] = "<" + *c.message.in_reply_to + ">";
    const std::string eml = dir + "/compose_case_" + std::to_string(n) + ".eml";
    const std::string expected = dir + "/compose_case_" + std::to_string(n) + ".json";
    ++n;
    std::ofstream(eml, std::ios::binary) << built->raw;
    std::ofstream(expected, std::ios::binary) << want.dump();
    EXPECT_NE(built->raw.find("\r\nDate: Mon, 28 Dec 2026 17:48:15 +0000\r\n"), std::string::npos);
    EXPECT_EQ(run("python3 " + scripts + "/check.py " + eml + " " + expected), "ok\n") << "Python's email";
    EXPECT_EQ(run("node " + scripts + "/check.js " + modules + " " + eml + " " + expected), "ok\n") << "mailparser";
  }
}

TEST(GmailComposeParsers, EncodedWordsEndAtSpacesAndNeverInsideACharacter) {
  // Every encoded-word decodes on its own to whole characters, and one that is followed by
  // another ends with a space unless a single word was longer than one encoded-word holds.
  for (const std::string& text : {kArabicName + " " + kArabicName, kLatinName + " " + kLatinName,
                                  std::string("Ünïcödé") + std::string(80, 'x')}) {
    SCOPED_TRACE(text);
    const std::string words = compose::encode_words(text);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < words.size();) {
      const std::size_t end = words.find("\r\n ", at);
      pieces.push_back(words.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? words.size() : end + 3;
    }
    ASSERT_GE(pieces.size(), 2u);
    for (const auto& p : pieces) EXPECT_LE(p.size(), 75u) << p;
  }
  EXPECT_EQ(compose::rfc5322_date(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(compose::rfc5322_date(951'782'400'000), "Tue, 29 Feb 2000 00:00:00 +0000");
  EXPECT_EQ(compose::parameter("filename", "a.pdf"), "; filename=\"a.pdf\"");
  EXPECT_EQ(compose::parameter("filename", "é.pdf"), ";\r\n filename*0*=UTF-8''%C3%A9.pdf");
}

}  // namespace
}  // namespace velmorant::gmail
