#include "velmorant/store/demo/demo_content.hpp"

#include <algorithm>
#include <array>

#include "demo_documents.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::demo {
namespace {

constexpr std::array<std::string_view, 5> kEnglishSenders = {"Sarah Mitchell", "James O'Connor", "Emily Chen",
                                                             "David Park", "CodeForge Notifications"};
constexpr std::array<std::string_view, 4> kArabicSenders = {"ليلى حداد", "أحمد الراشد", "نورة السعيد",
                                                            "خالد العمري"};
constexpr std::array<std::string_view, 5> kEnglishSubjects = {"Quarterly planning notes",
                                                              "Re: contract draft for review", "Your build passed",
                                                              "Lunch on Thursday?", "Invoice #4471"};
constexpr std::array<std::string_view, 4> kArabicSubjects = {"ملاحظات الاجتماع الأسبوعي", "رد: مسودة العقد",
                                                             "دعوة لحضور ورشة العمل", "تحديث المشروع"};
constexpr std::array<std::string_view, 3> kEnglishSnippets = {
    "Thanks for sending this over. A few comments inline below",
    "Can we move the review to next week? The numbers are not final yet",
    "Attached is the latest version with the changes we discussed"};
constexpr std::array<std::string_view, 2> kArabicSnippets = {"شكرا على الرسالة، سأراجع المرفقات وأعود إليك",
                                                             "نرجو تأكيد الحضور قبل نهاية الأسبوع"};
constexpr std::array<std::string_view, 3> kEnglishSummaries = {
    "Asks you to review the updated contract and sign off by Thursday so legal can countersign before the 15th.",
    "Shares the weekly numbers: revenue is up 4% and two hires start next month. Nothing needs your reply.",
    "Wants to move Thursday's review to next week because the figures are not final yet."};
constexpr std::array<std::string_view, 2> kArabicSummaries = {
    "تطلب موافقتك على الميزانية المعدّلة قبل اجتماع الأحد، بعد خفض بند التسويق بنسبة 10٪.",
    "ترسل ملاحظات الاجتماع الأسبوعي وتسأل إن كان موعد الخميس مناسباً لك."};

// 2026-11-06 00:00:00 UTC; rows step back seven minutes each from here.
constexpr std::int64_t kSyntheticNewest = 1793923200000;
constexpr std::int64_t kSyntheticStep = 420000;

constexpr std::string_view kSheetMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The Unicode White_Space property.
constexpr bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

RemoteAttachment file(std::string_view remote_id, std::string_view name, std::string_view mime,
                      std::uint64_t size) {
  return RemoteAttachment{std::string(remote_id), std::string(name), std::string(mime), size, std::nullopt, false};
}

}  // namespace

ThreadRow synthetic_row(SyntheticSource source, std::uint32_t position) {
  const std::uint64_t p = position;
  const std::uint64_t x = (p * 0x2545f4914f6cdd1dULL) ^ source.seed;
  const std::uint64_t z1 = x + 0x9e3779b97f4a7c15ULL;
  const std::uint64_t z2 = (z1 ^ (z1 >> 30)) * 0xbf58476d1ce4e5b9ULL;
  const std::uint64_t z3 = (z2 ^ (z2 >> 27)) * 0x94d049bb133111ebULL;
  const std::uint64_t f = z3 ^ (z3 >> 31);
  const std::uint64_t h = z3 >> 32;
  const std::uint64_t a = f >> 32;
  const bool english = f % 10 >= 3;

  ThreadRow row;
  if (english) {
    row.sender = kEnglishSenders[(f >> 8) % 5];
    row.subject = kEnglishSubjects[(f >> 16) % 5];
    row.snippet = kEnglishSnippets[(f >> 24) % 3];
  } else {
    row.sender = kArabicSenders[(f >> 8) & 3];
    row.subject = kArabicSubjects[(f >> 16) & 3];
    row.snippet = kArabicSnippets[(f >> 24) & 1];
  }
  if ((h >> 20) % 5 != 0) {
    row.summary = std::string(english ? kEnglishSummaries[(h >> 24) % 3] : kArabicSummaries[(h >> 24) & 1]);
  }
  if ((h >> 26) % 3 == 0) {
    const std::uint32_t n = static_cast<std::uint32_t>((h >> 28) % 5) + 1;
    const std::int64_t first = static_cast<std::int64_t>((h >> 8) & 7) + 1;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(n, 3); ++i) row.label_ids.push_back(first + i);
    row.label_count = n;
  }
  if (a % 3 != 0) row.flags |= row_flags::kRead;
  if ((h >> 4) % 17 == 0) row.flags |= row_flags::kFlagged;
  if ((h >> 8) % 5 == 0) row.flags |= row_flags::kAttachments;
  if (!english) row.flags |= row_flags::kRtl;

  const std::uint32_t newest = source.total - position;
  row.last_msg_id = newest;
  row.thread_id = (static_cast<std::int64_t>(newest) + 2) / 3;
  row.account_id = 0;
  row.msg_count = static_cast<std::uint32_t>((h >> 14) & 3) + 1;
  row.split = static_cast<Triage>((h >> 17) % 5);
  row.last_msg_at = kSyntheticNewest - static_cast<std::int64_t>(p) * kSyntheticStep -
                    static_cast<std::int64_t>((h >> 12) % 60000);
  return row;
}

// Not lib/text's escaping: the demo's bodies also write apostrophes as &#39;, as they always have.
std::string text_to_html(std::string_view text) {
  constexpr std::string_view kOpen = "<div style=\"white-space: pre-wrap\">";
  constexpr std::string_view kClose = "</div>";
  std::string out;
  out.reserve(kOpen.size() + text.size() + text.size() / 8 + kClose.size());
  out += kOpen;
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  out += kClose;
  return out;
}

BodyHtml body_html(std::string_view text) {
  if (!text.starts_with(kNewsletterMark)) return BodyHtml{text_to_html(text), {}};
  BodyHtml body;
  body.html = "<img src=\"cid:";
  body.html += kCoverContentId;
  body.html += "\" width=\"96\" height=\"96\" alt=\"Issue cover\"><img src=\"";
  body.html += kBannerUrl;
  body.html += "\" width=\"480\" height=\"160\" alt=\"Issue banner\">";
  body.html += text_to_html(text);
  body.inline_files.push_back(RemoteAttachment{std::string(kCoverRemoteId), "cover.png", "image/png", 68,
                                               std::string(kCoverContentId), true});
  return body;
}

std::string snippet(std::string_view text) {
  constexpr std::size_t kMaxChars = 160;
  std::string out;
  std::size_t chars = 0;
  bool gap = false;
  for (std::size_t i = 0; i < text.size() && chars < kMaxChars;) {
    const auto d = utf8::decode(text, i);
    if (is_white(d.cp)) {
      gap = !out.empty();
    } else {
      if (gap) {
        out += ' ';
        gap = false;
        if (++chars == kMaxChars) break;
      }
      utf8::append(out, d.cp);  // an ill-formed byte becomes U+FFFD
      ++chars;
    }
    i += d.len;
  }
  return out;
}

std::vector<RemoteAttachment> attachments_for(std::optional<std::string_view> key, bool has_attachments) {
  if (!key || !has_attachments) return {};
  if (*key == "demo-retainer") {
    return {file("demo-redlines", "Retainer-Q1-redlines.pdf", "application/pdf", 217088),
            file("demo-fees", "Fee-schedule-2027.xlsx", kSheetMime, 49152),
            file("demo-nda", "Signed-NDA-scan.pdf", "application/pdf", 6710886)};
  }
  if (*key == "demo-budget") return {file("demo-budget-sheet", "ميزانية-الربع-الأول-v2.xlsx", kSheetMime, 49152)};
  // The files the other threads say they carry, made by the demo (their sizes are their bytes').
  const auto made = [](std::string_view remote_id, std::string_view name, std::string_view mime) {
    return file(remote_id, name, mime, demo_file(remote_id).size());
  };
  if (*key == "demo-offsite") return {made("demo-offsite-hold", "Offsite-hold-Feb-2027.ics", "text/calendar")};
  if (*key == "demo-office") return {made("demo-office-quote", "عرض-سعر-تجديد-المكتب.xlsx", kSheetMime)};
  if (*key == "demo-leave") return {made("demo-leave-policy", "Leave-policy-2027-English.pdf", "application/pdf")};
  if (*key == "demo-receipt") return {made("demo-receipt-pdf", "Paylane-receipt-INV-2291.pdf", "application/pdf")};
  return {};
}

std::vector<RemoteAttachment> attachments_for(const RemoteMessage& message) {
  std::optional<std::string_view> key;
  if (message.provider_thread_id) key = *message.provider_thread_id;
  return attachments_for(key, message.has_attachments);
}

CoreError summary_filtered_error() { return CoreError::store("a demo summary failed its filters"); }

}  // namespace velmorant::demo
