#include "velmorant/sanitize/files.hpp"

#include <gtest/gtest.h>

#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::files {
namespace {

TEST(SafeAttachmentName, Cases) {
  struct Case {
    const char* name;
    std::string file, mime, safe;
  };
  const Case cases[] = {
      {"extension keeps case, type unused", "report.PDF", "image/png", "report.PDF"},
      {"type cut, trimmed and lower-cased", "scan", " Application/PDF; name=scan", "scan.pdf"},
      {"empty name", "", "image/png", "Attachment.png"},
      {"dots and spaces only", " . .. ", "image/png", "Attachment.png"},
      {"empty name, unknown type", "", "application/x-unknown", "Attachment"},
      {"device name", "con.txt", "", "_con.txt"},
      {"device name with digit", "LPT1", "text/plain", "_LPT1.txt"},
      {"longer than a device name", "console.txt", "", "console.txt"},
      {"COM without digit", "COMX", "", "COMX"},
      {"reserved characters replaced", "a:b?.txt", "", "a_b_.txt"},
      {"path separators replaced", "..\\..//etc|x*<y>\".txt", "", "_..__etc_x__y__.txt"},
      {"right-to-left override removed", "invoice\u202Efdp.exe", "", "invoicefdp.exe"},
      {"zero-width space removed", "re\u200Bport.pdf", "", "report.pdf"},
      {"controls removed", "a\tb\x01\xC2\x85.txt", "", "ab.txt"},
      {"leading dots removed", "...hidden.cfg", "", "hidden.cfg"},
      {"trailing dots and spaces removed", "notes. . ", "text/plain", "notes.txt"},
      {"last dot only", "archive.tar.gz", "", "archive.tar.gz"},
      {"space in last part is no extension", "notes.draft version", "text/plain", "notes.draft version.txt"},
      {"extension longer than 16 bytes", "a.abcdefghijklmnopq", "", "a.abcdefghijklmnopq"},
      {"non-ascii extension", "a.pdé", "application/pdf", "a.pdé.pdf"},
      {"stem trimmed before extension", "report .pdf", "", "report.pdf"},
      {"only an extension", ".pdf", "", "pdf"},
      {"ill-formed bytes repaired", "a\xFF" "b.txt", "", "a\uFFFDb.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_attachment_name(c.file, c.mime), c.safe);
  }
}

TEST(SafeAttachmentName, CutsLongStemsOnCharacterBoundaries) {
  // 150 two-byte letters: 300 bytes of stem, budget 196 with ".pdf".
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xD9\x85";
  const std::string safe = safe_attachment_name(stem + ".pdf", "");
  ASSERT_TRUE(safe.ends_with(".pdf"));
  EXPECT_EQ(safe.size(), 196u + 4u);
  EXPECT_TRUE(utf8::valid(safe));

  // An odd budget falls inside a character and moves back one byte.
  const std::string odd = safe_attachment_name(std::string("x") + stem + ".pdf", "");
  EXPECT_EQ(odd.size(), 195u + 4u);
  EXPECT_TRUE(utf8::valid(odd));

  // Without an extension the stem may use all 200 bytes; trailing spaces left by the cut go.
  const std::string no_ext = safe_attachment_name(std::string(199, 'a') + "  b", "");
  EXPECT_EQ(no_ext, std::string(199, 'a'));

  // A cut that leaves a device name behind still gets the prefix.
  EXPECT_EQ(safe_attachment_name("CON" + std::string(300, ' ') + "x", ""), "_CON");
}

}  // namespace
}  // namespace velmorant::files
