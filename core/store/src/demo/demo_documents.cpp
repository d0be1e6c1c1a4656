#include "demo_documents.hpp"

#include <array>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "velmorant/store/demo/demo_mailbox.hpp"

namespace velmorant::demo {
namespace {

// --- A one-page PDF --------------------------------------------------------------------------------

// A PDF string literal's text: backslash, parentheses escaped.
std::string pdf_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// --- A workbook ------------------------------------------------------------------------------------

std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFU;
  for (const char byte : data) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFFU);
  out += static_cast<char>((value >> 8) & 0xFFU);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFFU);
  put16(out, value >> 16);
}

struct ZipEntry {
  std::string name;
  std::string data;
};

// A zip archive of stored (uncompressed) entries dated 1 January 2026, names in UTF-8.
std::string zip(const std::vector<ZipEntry>& entries) {
  constexpr std::uint32_t kTime = 0;
  constexpr std::uint32_t kDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
  constexpr std::uint32_t kUtf8Names = 0x0800;
  std::string out;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(entry.data);
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    const auto name = static_cast<std::uint32_t>(entry.name.size());
    put32(out, 0x04034b50U);
    put16(out, 20);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, kTime);
    put16(out, kDate);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, name);
    put16(out, 0);
    out += entry.name;
    out += entry.data;

    put32(directory, 0x02014b50U);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, kUtf8Names);
    put16(directory, 0);
    put16(directory, kTime);
    put16(directory, kDate);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, name);
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50U);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_number(std::string_view text) {
  if (text.empty()) return false;
  bool point = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && i == 0 && text.size() > 1) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocumentRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// --- The demo's files ------------------------------------------------------------------------------

std::string receipt() {
  return pdf_page("Paylane - Payment receipt",
                  {"Receipt RCT-2291-0611", "", "Invoice: INV-2291", "Amount received: AED 3,450.00",
                   "Received: 6 Nov 2026", "Method: bank transfer", "Paid to: You <you@studio.example>",
                   "Reference: PL-7Q4K-2291", "", "This receipt is for your records. There is nothing you need to do.",
                   "", "Paylane Payments - receipts@paylane.example"});
}

std::string leave_policy() {
  return pdf_page("Leave policy (English version)",
                  {"Effective 1 January 2027", "",
                   "1. Annual leave: every member of staff has 25 days of paid leave a year.",
                   "2. Carry-over: up to 5 unused days move to the next year; the rest lapse",
                   "   on 31 December.",
                   "3. Requests: ask at least two weeks ahead, through the HR team.",
                   "4. Sick leave is separate from annual leave; a doctor's note is needed",
                   "   after two days.",
                   "", "Questions go to the HR team: people@studio.example"});
}

std::string nda_scan() {
  return pdf_page("Mutual non-disclosure agreement",
                  {"Between the Studio (you@studio.example) and Mansour Legal", "",
                   "1. Each party keeps the other's confidential information secret and uses it",
                   "   only for the Q1 retainer.", "2. The duty lasts three years from the date below.", "",
                   "Signed for the Studio: You            Signed for Mansour Legal: Layla Mansour",
                   "Date: 3 Nov 2026", "", "Scanned copy of the signed original."});
}

std::string fee_schedule() {
  return workbook("Fee schedule 2027",
                  {{"Service", "Unit", "Rate (AED)"},
                   {"Retainer", "month", "18000"},
                   {"Contract review", "hour", "950"},
                   {"Negotiation support", "hour", "1100"},
                   {"Filing and registration", "item", "1500"},
                   {"Advice outside the retainer", "hour", "1250"}},
                  false);
}

std::string budget_sheet() {
  return workbook("الربع الأول",
                  {{"البند", "المبلغ (درهم)", "ملاحظات"},
                   {"الرواتب", "420000", ""},
                   {"التسويق", "54000", "بعد الخفض بنسبة 10٪"},
                   {"مصمم ثانٍ", "60000", "إضافة جديدة"},
                   {"البرمجيات", "18000", ""},
                   {"المكتب", "36000", ""},
                   {"المجموع", "588000", ""}},
                  true);
}

std::string office_quote() {
  return workbook("عرض السعر",
                  {{"العرض", "المبلغ (درهم)", "المدة"},
                   {"التجديد الكامل", "48000", "ستة أسابيع"},
                   {"الطلاء والإضاءة", "17500", "أسبوعان"}},
                  true);
}

// Holds on both weekends the offsite may take, as calendar events of whole days (RFC 5545).
std::string offsite_hold() {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Studio//Offsite hold//EN\r\n";
  const struct {
    const char* uid;
    const char* start;
    const char* end;
    const char* summary;
  } holds[] = {{"offsite-hold-1@studio.example", "20270212", "20270215", "Hold: team offsite, 12-14 Feb"},
               {"offsite-hold-2@studio.example", "20270219", "20270222", "Hold: team offsite, 19-21 Feb"}};
  for (const auto& hold : holds) {
    out += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20261101T090000Z\r\nDTSTART;VALUE=DATE:{}\r\nDTEND;VALUE=DATE:{}\r\n"
        "SUMMARY:{}\r\nORGANIZER;CN=Priya Nair:mailto:priya@studio.example\r\nSTATUS:TENTATIVE\r\n"
        "TRANSP:TRANSPARENT\r\nEND:VEVENT\r\n",
        hold.uid, hold.start, hold.end, hold.summary);
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

}  // namespace

std::string pdf_page(std::string_view title, const std::vector<std::string_view>& lines) {
  std::string content = fmt::format("BT /F1 16 Tf 56 780 Td ({}) Tj ET\n", pdf_text(title));
  int y = 748;
  for (const std::string_view line : lines) {
    if (!line.empty()) content += fmt::format("BT /F2 11 Tf 56 {} Td ({}) Tj ET\n", y, pdf_text(line));
    y -= 16;
  }
  const std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<</Font<</F1 5 0 R/F2 6 0 R>>>>>>",
      fmt::format("<</Length {}>>stream\n{}endstream", content.size(), content),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold/Encoding/WinAnsiEncoding>>",
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<</Size {}/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::string workbook(std::string_view sheet, const std::vector<std::vector<std::string_view>>& rows,
                     bool right_to_left) {
  std::string cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    cells += fmt::format("<row r=\"{}\">", r + 1);
    for (std::size_t c = 0; c < rows[r].size() && c < 26; ++c) {
      const std::string ref = fmt::format("{}{}", static_cast<char>('A' + c), r + 1);
      const std::string_view value = rows[r][c];
      if (value.empty()) continue;
      if (is_number(value))
        cells += fmt::format("<c r=\"{}\"><v>{}</v></c>", ref, value);
      else
        cells += fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", ref, xml_text(value));
    }
    cells += "</row>";
  }
  const std::string view =
      right_to_left ? "<sheetViews><sheetView rightToLeft=\"1\" workbookViewId=\"0\"/></sheetViews>" : "";
  return zip({
      {"[Content_Types].xml",
       fmt::format("{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/xl/workbook.xml\" "
                   "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                   "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                   "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                   "</Types>",
                   kXmlHead)},
      {"_rels/.rels", fmt::format("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
                                  "Target=\"xl/workbook.xml\"/></Relationships>",
                                  kXmlHead, kPackageRels, kDocumentRels)},
      {"xl/workbook.xml", fmt::format("{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets><sheet name=\"{}\" sheetId=\"1\" "
                                      "r:id=\"rId1\"/></sheets></workbook>",
                                      kXmlHead, kSheetMain, kDocumentRels, xml_text(sheet))},
      {"xl/_rels/workbook.xml.rels",
       fmt::format("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                   "Target=\"worksheets/sheet1.xml\"/></Relationships>",
                   kXmlHead, kPackageRels, kDocumentRels)},
      {"xl/worksheets/sheet1.xml",
       fmt::format("{}<worksheet xmlns=\"{}\">{}<sheetData>{}</sheetData></worksheet>", kXmlHead, kSheetMain, view, cells)},
  });
}

std::span<const std::uint8_t> demo_file(std::string_view remote_id) {
  if (remote_id == "demo-redlines") return redlines_pdf();
  // never destroyed: the core's threads may still read it while the process exits
  static const std::map<std::string, std::string, std::less<>>& files = *new std::map<std::string, std::string, std::less<>>{
      {"demo-fees", fee_schedule()},         {"demo-nda", nda_scan()},
      {"demo-budget-sheet", budget_sheet()}, {"demo-office-quote", office_quote()},
      {"demo-leave-policy", leave_policy()}, {"demo-receipt-pdf", receipt()},
      {"demo-offsite-hold", offsite_hold()},
  };
  const auto found = files.find(remote_id);
  if (found == files.end()) return {};
  return {reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size()};
}

}  // namespace velmorant::demo
