#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo_documents.hpp"
#include "velmorant/store/demo/demo_content.hpp"

namespace velmorant {
namespace {

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(SyntheticRow, SameSourceAndPositionGiveTheSameRowAndPositionZeroIsNewest) {
  const demo::SyntheticSource source{42, 1000};
  EXPECT_EQ(demo::synthetic_row(source, 7), demo::synthetic_row(source, 7));
  EXPECT_NE(demo::synthetic_row(source, 7), demo::synthetic_row({43, 1000}, 7));
  const ThreadRow first = demo::synthetic_row(source, 0);
  EXPECT_LE(first.last_msg_at, 1793923200000);
  EXPECT_GT(first.last_msg_at, 1793923200000 - 60000);
  const ThreadRow later = demo::synthetic_row(source, 1);
  EXPECT_LT(later.last_msg_at, first.last_msg_at);
}

TEST(SyntheticRow, NumbersCountDownFromTheTotal) {
  const demo::SyntheticSource source{9, 10};
  const std::int64_t expected[][2] = {{10, 4}, {9, 3}, {8, 3}};
  for (std::uint32_t p = 0; p < 3; ++p) {
    const ThreadRow row = demo::synthetic_row(source, p);
    EXPECT_EQ(row.last_msg_id, expected[p][0]) << p;
    EXPECT_EQ(row.thread_id, expected[p][1]) << p;
    EXPECT_EQ(row.account_id, 0);
  }
}

// Over many rows: only the four flag bits, right-to-left rows are the Arabic ones, at most three
// consecutive label ids, one to four messages, and time falling seven minutes a row.
TEST(SyntheticRow, RowsKeepTheirShapeOverManyPositions) {
  const demo::SyntheticSource source{0x5eed, 5000};
  bool saw_five = false;
  bool saw_one = false;
  int arabic = 0;
  for (std::uint32_t p = 0; p < 5000; ++p) {
    const ThreadRow row = demo::synthetic_row(source, p);
    EXPECT_EQ(row.flags & ~15u, 0u);
    const bool rtl = (row.flags & row_flags::kRtl) != 0;
    arabic += rtl;
    EXPECT_EQ(rtl, static_cast<unsigned char>(row.subject[0]) >= 0x80) << p;
    ASSERT_LE(row.label_count, 5u);
    ASSERT_EQ(row.label_ids.size(), std::min<std::uint32_t>(row.label_count, 3)) << p;
    for (std::size_t i = 1; i < row.label_ids.size(); ++i) EXPECT_EQ(row.label_ids[i], row.label_ids[0] + i);
    if (!row.label_ids.empty()) {
      EXPECT_GE(row.label_ids[0], 1);
      EXPECT_LE(row.label_ids[0], 8);
    }
    saw_five = saw_five || row.label_count == 5;
    saw_one = saw_one || row.label_count == 1;
    EXPECT_GE(row.msg_count, 1u);
    EXPECT_LE(row.msg_count, 4u);
    const std::int64_t base = 1793923200000 - static_cast<std::int64_t>(p) * 420000;
    EXPECT_LE(row.last_msg_at, base);
    EXPECT_GT(row.last_msg_at, base - 60000);
  }
  EXPECT_TRUE(saw_five);
  EXPECT_TRUE(saw_one);
  EXPECT_GT(arabic, 1200);  // three rows in ten
  EXPECT_LT(arabic, 1800);
}

TEST(DemoTextToHtml, EscapesFiveCharactersAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string html;
  };
  const Case cases[] = {
      {"empty", "", "<div style=\"white-space: pre-wrap\"></div>"},
      {"markup", "a<b & \"c\"", "<div style=\"white-space: pre-wrap\">a&lt;b &amp; &quot;c&quot;</div>"},
      {"apostrophe and >", "it's > 1", "<div style=\"white-space: pre-wrap\">it&#39;s &gt; 1</div>"},
      {"lines and spaces kept", "one\n\n  two\tthree", "<div style=\"white-space: pre-wrap\">one\n\n  two\tthree</div>"},
      {"arabic", "مرحباً <بكم>", "<div style=\"white-space: pre-wrap\">مرحباً &lt;بكم&gt;</div>"},
  };
  for (const Case& c : cases) EXPECT_EQ(demo::text_to_html(c.text), c.html) << c.name;
}

TEST(DemoBodyHtml, OnlyTheNewsletterGetsItsImagesAndInlineCover) {
  const demo::BodyHtml letter = demo::body_html("Issue 112\nthree items");
  EXPECT_EQ(letter.html,
            "<img src=\"cid:cover@localfirst.example\" width=\"96\" height=\"96\" alt=\"Issue cover\">"
            "<img src=\"https://images.localfirst.example/issue-112.png\" width=\"480\" height=\"160\" "
            "alt=\"Issue banner\"><div style=\"white-space: pre-wrap\">Issue 112\nthree items</div>");
  ASSERT_EQ(letter.inline_files.size(), 1u);
  EXPECT_EQ(letter.inline_files[0], (RemoteAttachment{"demo-cover", "cover.png", "image/png", 68,
                                                      "cover@localfirst.example", true}));

  // Only the first nine bytes are tested.
  EXPECT_FALSE(demo::body_html("Issue 1123 is out").inline_files.empty());
  for (const char* plain : {"Issue 11", "issue 112", " Issue 112", ""}) {
    const demo::BodyHtml body = demo::body_html(plain);
    EXPECT_EQ(body.html, demo::text_to_html(plain)) << plain;
    EXPECT_TRUE(body.inline_files.empty()) << plain;
  }
}

TEST(DemoSnippet, CollapsesWhiteSpaceAndCutsAt160Characters) {
  EXPECT_EQ(demo::snippet("  first line\nsecond\t\tline  "), "first line second line");
  EXPECT_EQ(demo::snippet("a\u00a0\u3000b\u2028c"), "a b c");
  EXPECT_EQ(demo::snippet(" \n "), "");

  std::string arabic;
  for (int i = 0; i < 300; ++i) arabic += "م";
  const std::string cut = demo::snippet(arabic);
  EXPECT_EQ(chars(cut), 160u);
  EXPECT_EQ(cut.size(), 320u);  // two bytes a letter
  EXPECT_EQ(cut, arabic.substr(0, 320));

  const std::string bad = demo::snippet("ok \xff end");
  EXPECT_EQ(bad, "ok \xef\xbf\xbd end");  // an ill-formed byte never reaches a stored preview
}

TEST(DemoAttachments, OnlyMarkedMessagesOfThreadsThatCarryFilesHaveThem) {
  const auto retainer = demo::attachments_for(std::string_view("demo-retainer"), true);
  ASSERT_EQ(retainer.size(), 3u);
  EXPECT_EQ(retainer[0], (RemoteAttachment{"demo-redlines", "Retainer-Q1-redlines.pdf", "application/pdf", 217088,
                                           std::nullopt, false}));
  EXPECT_EQ(retainer[1].remote_id, "demo-fees");
  EXPECT_EQ(retainer[1].filename, "Fee-schedule-2027.xlsx");
  EXPECT_EQ(retainer[2].remote_id, "demo-nda");
  EXPECT_EQ(retainer[2].size, 6710886u);
  const auto budget = demo::attachments_for(std::string_view("demo-budget"), true);
  ASSERT_EQ(budget.size(), 1u);
  EXPECT_EQ(budget[0].filename, "ميزانية-الربع-الأول-v2.xlsx");
  EXPECT_EQ(budget[0].mime, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(budget[0].size, 49152u);

  EXPECT_TRUE(demo::attachments_for(std::string_view("demo-retainer"), false).empty());
  EXPECT_TRUE(demo::attachments_for(std::nullopt, true).empty());
  EXPECT_TRUE(demo::attachments_for(std::string_view("demo-question"), true).empty());
  EXPECT_TRUE(demo::attachments_for(std::string_view("demo-receipt"), false).empty());
  // The threads that say a file is attached carry it, as large as its bytes.
  const struct {
    const char* thread;
    const char* remote_id;
    const char* name;
    const char* mime;
  } made[] = {
      {"demo-receipt", "demo-receipt-pdf", "Paylane-receipt-INV-2291.pdf", "application/pdf"},
      {"demo-offsite", "demo-offsite-hold", "Offsite-hold-Feb-2027.ics", "text/calendar"},
      {"demo-leave", "demo-leave-policy", "Leave-policy-2027-English.pdf", "application/pdf"},
      {"demo-office", "demo-office-quote", "عرض-سعر-تجديد-المكتب.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const auto& c : made) {
    SCOPED_TRACE(c.thread);
    const auto files = demo::attachments_for(std::string_view(c.thread), true);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (RemoteAttachment{c.remote_id, c.name, c.mime, demo::demo_file(c.remote_id).size(),
                                          std::nullopt, false}));
    EXPECT_GT(files[0].size, 0u);
  }
  EXPECT_TRUE(demo::attachments_for(std::string_view("DEMO-RETAINER"), true).empty());

  RemoteMessage m;
  m.provider_thread_id = "demo-budget";
  m.has_attachments = true;
  EXPECT_EQ(demo::attachments_for(m), budget);
}

TEST(DemoSummaryError, CarriesTheStoreMessage) {
  EXPECT_EQ(demo::summary_filtered_error(), CoreError::store("a demo summary failed its filters"));
}

}  // namespace
}  // namespace velmorant
