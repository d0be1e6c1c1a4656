#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include "demo/demo_documents.hpp"
#include "demo/demo_seed.hpp"
#include "support/mail_store.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/text_convert.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/demo/demo_content.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/store/foundation/store_jobs.hpp"
#include "velmorant/store/threads/aggregate.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

std::int64_t seed(MailStore& db, std::uint32_t count) {
  auto id = store::seed_demo_mailbox(db.store(), count);
  if (!id) ADD_FAILURE() << id.error().message;
  return id.value_or(0);
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> blob_of(MailStore& db, const std::string& attachment_remote_id) {
  auto digest = db.text_of("SELECT sha256 FROM attachment WHERE remote_id = '" + attachment_remote_id + "'");
  if (!digest) return {};
  return file_bytes(blobs::blob_path(blobs::blob_folder(db.store().dir), *digest));
}

// Row counts of everything the seed writes.
std::vector<std::string> table_counts(MailStore& db) {
  return db.rows_of(
      "SELECT (SELECT count(*) FROM account), (SELECT count(*) FROM container), (SELECT count(*) FROM label),"
      " (SELECT count(*) FROM thread), (SELECT count(*) FROM message), (SELECT count(*) FROM message_html),"
      " (SELECT count(*) FROM attachment), (SELECT count(*) FROM blob), (SELECT count(*) FROM triage),"
      " (SELECT count(*) FROM summary), (SELECT count(*) FROM ai_work), (SELECT count(*) FROM message_label),"
      " (SELECT count(*) FROM contact)");
}

TEST(DemoMailbox, CountZeroSeedsTheWrittenMailbox) {
  MailStore db;
  const std::int64_t account = seed(db, 0);
  ASSERT_GT(account, 0);

  EXPECT_EQ(db.rows_of("SELECT id, provider, email, display_name, membership, granted_scopes FROM account"),
            std::vector<std::string>{std::to_string(account) + "|demo|you@studio.example|You|exclusive|"});
  EXPECT_EQ(db.rows_of("SELECT remote_id, name, coalesce(role, '-'), coalesce(parent_id, 0) FROM container"
                       " ORDER BY id"),
            (std::vector<std::string>{"inbox|Inbox|inbox|0", "snoozed|Snoozed|snoozed|0", "drafts|Drafts|drafts|0",
                                      "sent|Sent|sent|0", "archive|Archive|archive|0", "trash|Trash|trash|0",
                                      "junk|Junk|junk|0", "clients|Clients|-|0", "receipts|Receipts|-|0",
                                      "travel|Travel|-|0"}));
  EXPECT_EQ(db.rows_of("SELECT remote_id, name, colour, scope FROM label ORDER BY id"),
            (std::vector<std::string>{"clients|Clients|sky|server", "contracts|Contracts|violet|server",
                                      "finance|Finance|green|server", "team|Team|mint|server",
                                      "travel|Travel|amber|server", "office|المكتب|brown|server"}));

  EXPECT_EQ(db.int_of("SELECT count(*) FROM message"), 29);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM thread"), 18);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message WHERE body_state = 2"), 29);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message_html"), 29);
  // Learnt from the user's moves (no model sorts the demo), so the answer to why a thread is in
  // its split is a real one.
  EXPECT_EQ(db.int_of("SELECT count(*) FROM triage WHERE source = 'memory' AND model_ver = 'demo'"
                      " AND confidence = 0.95 AND decided_at = " + std::to_string(kNow) +
                      " AND reason = 'memory|sender|learned'"),
            15);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM triage"), 15);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM summary WHERE content_hash = 'demo' AND model = 'demo'"
                      " AND prompt_ver = 'demo'"),
            16);
  // A stored decision or summary leaves no queued work of its kind behind.
  EXPECT_EQ(db.int_of("SELECT count(*) FROM ai_work w JOIN triage t ON t.message_id = w.message_id"
                      " WHERE w.task = 'triage'"),
            0);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM ai_work w JOIN summary s ON s.message_id = w.message_id"
                      " WHERE w.task = 'summarize'"),
            0);

  // Every thread's split, and whether its newest message has a summary, by key.
  EXPECT_EQ(db.rows_of("SELECT substr(m.provider_thread_id, 6), t.split, t.msg_count,"
                       " (SELECT count(*) FROM summary s WHERE s.message_id = t.last_msg_id)"
                       " FROM thread t JOIN message m ON m.id = t.last_msg_id ORDER BY m.provider_thread_id"),
            (std::vector<std::string>{
                "budget|act|4|1", "circles|discard|1|1", "lamps|discard|1|1", "leave|unsure|1|1",
                "letter|read|1|1", "muscat|read|1|1", "office|decide|2|1", "office-move|unsure|1|0",
                "offsite|decide|4|1", "onboarding|act|2|1", "parcel|act|1|1", "partnership|act|1|1",
                "question|unsure|1|0", "receipt|read|1|1", "retainer|act|3|1", "review|read|2|1",
                "statement|read|1|1", "webinar|discard|1|1"}));
  EXPECT_EQ(db.text_of("SELECT s.text FROM summary s JOIN message m ON m.id = s.message_id"
                       " WHERE m.provider_thread_id = 'demo-parcel'"),
            "A parcel from Tokyo is held at the Al Quoz depot until you confirm its customs value of AED 1,240.");
  EXPECT_EQ(db.text_of("SELECT s.lang FROM summary s JOIN message m ON m.id = s.message_id"
                       " WHERE m.provider_thread_id = 'demo-budget'"),
            "ar");
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message m JOIN message_container mc ON mc.message_id = m.id"
                      " JOIN container c ON c.id = mc.container_id WHERE c.remote_id = 'snoozed'"),
            2);
}

TEST(DemoMailbox, RetainerThreadCarriesItsStateLabelsFilesAndQuotedReply) {
  MailStore db;
  seed(db, 0);
  EXPECT_EQ(db.rows_of("SELECT m.remote_id, m.is_read, m.flag_state, m.has_attachments, c.remote_id,"
                       " (SELECT group_concat(l.remote_id, ',') FROM (SELECT l.remote_id FROM message_label ml"
                       "   JOIN label l ON l.id = ml.label_id WHERE ml.message_id = m.id ORDER BY l.id) l),"
                       " (" + std::to_string(kNow) + " - m.date) / 60000, coalesce(m.in_reply_to, '-')"
                       " FROM message m JOIN message_container mc ON mc.message_id = m.id"
                       " JOIN container c ON c.id = mc.container_id"
                       " WHERE m.provider_thread_id = 'demo-retainer' ORDER BY m.date"),
            (std::vector<std::string>{
                "demo-retainer-0@studio.example|1|0|0|inbox|clients,contracts,finance|4320|-",
                "demo-retainer-1@studio.example|1|0|0|sent|clients,contracts,finance|4292|"
                "demo-retainer-0@studio.example",
                "demo-retainer-2@studio.example|0|1|1|inbox|clients,contracts,finance|20|"
                "demo-retainer-1@studio.example"}));
  EXPECT_EQ(db.rows_of("SELECT t.unread_count, t.flagged, t.has_attachments FROM thread t"
                       " JOIN message m ON m.id = t.last_msg_id WHERE m.provider_thread_id = 'demo-retainer'"),
            std::vector<std::string>{"1|1|1"});
  const auto body = db.text_of("SELECT x.body FROM message_text x JOIN message m ON m.id = x.id"
                               " WHERE m.remote_id = 'demo-retainer-2@studio.example'");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("Layla\n\nOn Monday, Me <you@studio.example> wrote:\n> Thanks Layla.\n>\n> The two points"),
            std::string::npos)
      << *body;

  // Files: three on the retainer, one each on the budget, the offsite's calendar hold, the office
  // quote, the leave policy and the receipt, every one with its bytes (the office, the leave
  // policy and the receipt had the mark but no rows, the offsite said a hold was attached and had
  // neither, and only the redlines had bytes).
  EXPECT_EQ(db.rows_of("SELECT m.provider_thread_id, a.remote_id, a.filename, a.mime, a.size,"
                       " coalesce(a.content_id, '-'), a.is_inline, a.sha256 IS NOT NULL"
                       " FROM attachment a JOIN message m ON m.id = a.message_id ORDER BY a.id"),
            (std::vector<std::string>{
                "demo-retainer|demo-redlines|Retainer-Q1-redlines.pdf|application/pdf|217088|-|0|1",
                "demo-retainer|demo-fees|Fee-schedule-2027.xlsx|"
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet|49152|-|0|1",
                "demo-retainer|demo-nda|Signed-NDA-scan.pdf|application/pdf|6710886|-|0|1",
                "demo-budget|demo-budget-sheet|ميزانية-الربع-الأول-v2.xlsx|"
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet|49152|-|0|1",
                "demo-offsite|demo-offsite-hold|Offsite-hold-Feb-2027.ics|text/calendar|" +
                    std::to_string(demo::demo_file("demo-offsite-hold").size()) + "|-|0|1",
                "demo-letter|demo-cover|cover.png|image/png|68|cover@localfirst.example|1|1",
                "demo-office|demo-office-quote|عرض-سعر-تجديد-المكتب.xlsx|"
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet|" +
                    std::to_string(demo::demo_file("demo-office-quote").size()) + "|-|0|1",
                "demo-leave|demo-leave-policy|Leave-policy-2027-English.pdf|application/pdf|" +
                    std::to_string(demo::demo_file("demo-leave-policy").size()) + "|-|0|1",
                "demo-receipt|demo-receipt-pdf|Paylane-receipt-INV-2291.pdf|application/pdf|" +
                    std::to_string(demo::demo_file("demo-receipt-pdf").size()) + "|-|0|1"}));
  EXPECT_EQ(db.rows_of("SELECT substr(provider_thread_id, 6) FROM message WHERE has_attachments = 1"
                       " ORDER BY provider_thread_id"),
            (std::vector<std::string>{"budget", "leave", "office", "offsite", "receipt", "retainer"}));

  const auto pdf = demo::redlines_pdf();
  EXPECT_EQ(blob_of(db, "demo-redlines"), std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
  const auto png = demo::cover_png();
  EXPECT_EQ(blob_of(db, "demo-cover"), std::vector<std::uint8_t>(png.begin(), png.end()));
  for (const char* made : {"demo-fees", "demo-nda", "demo-budget-sheet", "demo-office-quote", "demo-leave-policy",
                           "demo-receipt-pdf", "demo-offsite-hold"}) {
    const auto bytes = demo::demo_file(made);
    EXPECT_EQ(blob_of(db, made), std::vector<std::uint8_t>(bytes.begin(), bytes.end())) << made;
  }
  EXPECT_EQ(db.int_of("SELECT count(*) FROM blob"), 9);
}

TEST(DemoMailbox, NewsletterKeepsItsInlineCoverAndWithholdsTheBanner) {
  MailStore db;
  seed(db, 0);
  const auto html = db.text_of("SELECT CAST(h.html AS TEXT) FROM message_html h JOIN message m ON m.id = h.id"
                               " WHERE m.provider_thread_id = 'demo-letter'");
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("cid:cover@localfirst.example"), std::string::npos) << *html;
  EXPECT_EQ(html->find("https://images.localfirst.example/issue-112.png"), std::string::npos) << *html;
  EXPECT_EQ(db.int_of("SELECT h.remote_images_blocked FROM message_html h JOIN message m ON m.id = h.id"
                      " WHERE m.provider_thread_id = 'demo-letter'"),
            1);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message_html WHERE remote_images_blocked <> 0"), 1);
  // The snippet is the preview of the stored text, which starts with the issue line.
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message WHERE provider_thread_id = 'demo-letter'"
                      " AND snippet LIKE 'Issue 112%'"),
            1);
}

TEST(DemoMailbox, SeedingAgainAddsNothingAndGivesTheSameAccount) {
  MailStore db;
  const std::int64_t first = seed(db, 3);
  const auto before = table_counts(db);
  const auto messages = db.rows_of("SELECT id, remote_id, date, is_read FROM message ORDER BY id");
  EXPECT_EQ(seed(db, 25), first);
  EXPECT_EQ(seed(db, 3), first);
  EXPECT_EQ(table_counts(db), before);
  EXPECT_EQ(db.rows_of("SELECT id, remote_id, date, is_read FROM message ORDER BY id"), messages);

  // The job alone reports the same account without writing.
  auto again = db.write([](WriteTx& tx) { return jobs::seed_demo_mailbox(tx, 100); });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);
  EXPECT_TRUE(db.last_changes.empty());
}

TEST(DemoMailbox, SameCountGivesTheSameRows) {
  MailStore a;
  MailStore b;
  seed(a, 40);
  seed(b, 40);
  const char* queries[] = {
      "SELECT id, thread_id, remote_id, rfc_message_id, in_reply_to, references_, date, sender, subject, snippet,"
      " is_read, flag_state, has_attachments, body_state, provider_thread_id FROM message ORDER BY id",
      "SELECT id, subject, snippet, sender, last_msg_at, last_msg_id, msg_count, unread_count, flagged,"
      " has_attachments, rtl, split, label_ids, label_count FROM thread ORDER BY id",
      "SELECT message_id, container_id FROM message_container ORDER BY message_id, container_id",
      "SELECT message_id, label_id FROM message_label ORDER BY message_id, label_id",
      "SELECT message_id, label, confidence, source, model_ver, decided_at FROM triage ORDER BY message_id",
      "SELECT message_id, text, lang FROM summary ORDER BY message_id",
      "SELECT id, CAST(html AS TEXT), remote_images_blocked FROM message_html ORDER BY id",
      "SELECT id, body FROM message_text ORDER BY id",
      "SELECT id, message_id, remote_id, filename, size, sha256 FROM attachment ORDER BY id",
      "SELECT id, unread_count, total_count FROM container ORDER BY id",
      "SELECT message_id, task, lane FROM ai_work ORDER BY message_id, task",
  };
  for (const char* q : queries) {
    const auto rows = a.rows_of(q);
    EXPECT_FALSE(rows.empty()) << q;
    EXPECT_EQ(rows, b.rows_of(q)) << q;
  }
}

TEST(DemoMailbox, FillerMessagesFollowTheirHash) {
  MailStore db;
  seed(db, 4);
  // Filler 0, 1 and 3 (2 is left to the hash).
  EXPECT_EQ(db.rows_of("SELECT m.remote_id, m.subject, c.remote_id, m.is_read, m.flag_state, m.has_attachments,"
                       " coalesce(t.label, '-'), (SELECT count(*) FROM summary s WHERE s.message_id = m.id),"
                       " (" + std::to_string(kNow) + " - m.date) / 60000, m.sender"
                       " FROM message m JOIN message_container mc ON mc.message_id = m.id"
                       " JOIN container c ON c.id = mc.container_id LEFT JOIN triage t ON t.message_id = m.id"
                       " WHERE m.remote_id IN ('demo-filler-0@studio.example', 'demo-filler-1@studio.example',"
                       "  'demo-filler-3@studio.example') ORDER BY m.remote_id"),
            (std::vector<std::string>{
                "demo-filler-0@studio.example|Weekly numbers #1|inbox|1|0|0|-|1|11546|Nadia Karim",
                "demo-filler-1@studio.example|تحديث المشروع #2|inbox|0|0|0|act|1|11581|فيصل القحطاني",
                "demo-filler-3@studio.example|Lunch on Thursday? #4|archive|1|0|0|read|0|11655|Elena Petrova"}));
  EXPECT_EQ(db.text_of("SELECT x.body FROM message_text x JOIN message m ON m.id = x.id"
                       " WHERE m.remote_id = 'demo-filler-0@studio.example'"),
            "Revenue is up 4% and two hires start next month. Nothing needs your reply.\n\n(Demo message 1.)");
  EXPECT_EQ(db.text_of("SELECT s.text FROM summary s JOIN message m ON m.id = s.message_id"
                       " WHERE m.remote_id = 'demo-filler-0@studio.example'"),
            "Revenue is up 4% and two hires start next month. Nothing needs your reply.");
  // Each filler is a thread of its own.
  EXPECT_EQ(db.int_of("SELECT count(DISTINCT thread_id) FROM message WHERE remote_id LIKE 'demo-filler-%'"), 4);
}

// Filler bodies are what the sanitiser and the text converter make of each message's own text,
// its number included, for every template.
TEST(DemoMailbox, FillerBodiesMatchTheirOwnTexts) {
  MailStore db;
  seed(db, 30);
  const auto rows = db.rows_of(
      "SELECT m.remote_id, x.body, CAST(h.html AS TEXT), h.remote_images_blocked, m.subject"
      " FROM message m JOIN message_text x ON x.id = m.id JOIN message_html h ON h.id = m.id"
      " WHERE m.remote_id LIKE 'demo-filler-%' ORDER BY m.id");
  ASSERT_EQ(rows.size(), 30u);
  std::set<std::string> subjects;
  for (const std::string& row : rows) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1) {
      f.push_back(row.substr(from, bar - from));
    }
    f.push_back(row.substr(from));
    ASSERT_EQ(f.size(), 5u) << row;
    const std::string number = std::to_string(std::stoi(f[0].substr(12)) + 1);
    EXPECT_TRUE(f[1].ends_with("\n\n(Demo message " + number + ".)")) << f[1];
    const html::SanitizedBody clean = html::sanitize_for_display(demo::body_html(f[1]).html, {});
    EXPECT_EQ(f[2], clean.html) << f[0];
    EXPECT_EQ(f[1], html::html_to_text(clean.html)) << f[0];
    EXPECT_EQ(f[3], "0");
    subjects.insert(f[4].substr(0, f[4].find(" #")));
  }
  EXPECT_EQ(subjects.size(), 5u);  // every template took part
}

// Every row of every table (virtual tables and their shadow tables included), each table's rows
// in rowid or key order.
std::vector<std::string> every_row(MailStore& db) {
  std::vector<std::string> out;
  for (const std::string& table : db.rows_of("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out.push_back("== " + table);
    const bool rowid = db.int_of("SELECT count(*) FROM pragma_table_list WHERE name = '" + table +
                                 "' AND type = 'table' AND wr = 0") == 1;
    const std::string query = rowid ? "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid"
                                    : "SELECT * FROM \"" + table + "\" ORDER BY 1";
    for (std::string& row : db.rows_of(query)) out.push_back(std::move(row));
  }
  return out;
}

// Stored slice by slice, the mailbox holds the same rows as stored in one slice, down to the
// search index's own tables.
TEST(DemoMailbox, SlicesStoreTheSameRowsAsOnePage) {
  MailStore whole;
  ASSERT_TRUE(whole.write([](WriteTx& tx) { return demo::seed_mailbox_in_slices(tx, 40, 40); }));
  const auto expected = every_row(whole);
  ASSERT_GT(expected.size(), 500u);
  for (const std::uint32_t slice : {1u, 7u, 39u}) {
    MailStore sliced;
    ASSERT_TRUE(sliced.write([slice](WriteTx& tx) { return demo::seed_mailbox_in_slices(tx, 40, slice); }));
    EXPECT_EQ(every_row(sliced), expected) << slice;
  }
}

// The seeding's threads are all new to its job, so their one refresh reads no list rows back: the
// rows it writes are the ones a refresh from what is stored writes, and such a refresh of every
// thread afterwards changes nothing.
TEST(DemoMailbox, ThreadsNewToTheJobGetTheRowsARefreshFromTheStoreGives) {
  MailStore db;
  seed(db, 40);
  for (const std::string& problem : mail_testing::index_disagreements(db)) ADD_FAILURE() << problem;
  const auto seeded = every_row(db);
  const std::vector<std::string> threads = db.rows_of("SELECT id FROM thread ORDER BY id");
  ASSERT_EQ(threads.size(), 18u + 40u);
  ASSERT_TRUE(db.write([&](WriteTx& tx) -> Status {
    for (const std::string& thread : threads) {
      if (auto ok = aggregate::refresh_thread(tx, std::stoll(thread)); !ok) return ok;
    }
    return {};
  }));
  EXPECT_TRUE(db.last_changes.threads.empty());
  EXPECT_TRUE(db.last_changes.containers.empty());
  EXPECT_EQ(every_row(db), seeded);
}

TEST(DemoMailbox, FillerCountsAddOneThreadEach) {
  for (const std::uint32_t count : {1u, 7u, 60u}) {
    MailStore db;
    seed(db, count);
    EXPECT_EQ(db.int_of("SELECT count(*) FROM message"), 29 + count) << count;
    EXPECT_EQ(db.int_of("SELECT count(*) FROM thread"), 18 + count) << count;
    EXPECT_EQ(db.int_of("SELECT count(*) FROM message_html"), 29 + count) << count;
    // Filler n is sent 11520 + 40 n minutes before now, plus up to 29 minutes.
    EXPECT_EQ(db.int_of("SELECT count(*) FROM (SELECT (" + std::to_string(kNow) +
                        " - date) / 60000 - 11520 - 40 * CAST(substr(remote_id, 13, instr(remote_id, '@') - 13)"
                        " AS INTEGER) AS extra FROM message WHERE remote_id LIKE 'demo-filler-%')"
                        " WHERE extra BETWEEN 0 AND 29"),
              count)
        << count;
  }
}

// A filler count from outside is bounded: past a million nothing is written.
TEST(DemoMailbox, MoreThanAMillionFillersIsRefusedBeforeAnythingIsWritten) {
  MailStore db;
  for (const std::uint32_t count : {store::kMaxDemoFillers + 1, std::uint32_t{0xFFFFFFFF}}) {
    auto refused = store::seed_demo_mailbox(db.store(), count);
    ASSERT_FALSE(refused) << count;
    EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(refused.error().message,
              "a demo mailbox has at most 1000000 filler messages, not " + std::to_string(count));
    EXPECT_EQ(table_counts(db), std::vector<std::string>{"0|0|0|0|0|0|0|0|0|0|0|0|0"});
  }
  EXPECT_GT(seed(db, 2), 0);
}

TEST(DemoMailbox, FailingWriteLeavesNothingAndALaterSeedSucceeds) {
  MailStore db;
  db.exec("CREATE TRIGGER refuse_summary BEFORE INSERT ON summary BEGIN SELECT RAISE(ABORT, 'no summaries'); END");
  auto failed = store::seed_demo_mailbox(db.store(), 2);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no summaries"), std::string::npos) << failed.error().message;
  EXPECT_EQ(table_counts(db), std::vector<std::string>{"0|0|0|0|0|0|0|0|0|0|0|0|0"});

  db.exec("DROP TRIGGER refuse_summary");
  EXPECT_GT(seed(db, 2), 0);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message"), 31);
}

TEST(DemoMailbox, FailedFileWriteKeepsTheMailboxAndTheNextCallWritesTheMissingFiles) {
  MailStore db;
  const auto folder = blobs::blob_folder(db.store().dir);
  std::filesystem::remove_all(folder);
  { std::ofstream blocker(folder); }  // a plain file where the folder must go
  auto first = store::seed_demo_mailbox(db.store(), 0);
  ASSERT_FALSE(first);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message"), 29);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL"), 0);

  std::filesystem::remove(folder);
  const std::int64_t account = seed(db, 0);
  EXPECT_EQ(db.int_of("SELECT id FROM account"), account);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM attachment WHERE sha256 IS NOT NULL"), 9);
  EXPECT_EQ(db.int_of("SELECT count(*) FROM message"), 29);
}

TEST(DemoTriage, StoresTheDecisionAndCarriesItIntoTheThread) {
  MailStore db;
  seed(db, 0);
  const auto id = db.int_of("SELECT id FROM message WHERE remote_id = 'demo-question-0@studio.example'");
  ASSERT_TRUE(id);
  ASSERT_EQ(db.text_of("SELECT split FROM thread WHERE id = (SELECT thread_id FROM message WHERE id = " +
                       std::to_string(*id) + ")"),
            "unsure");
  ASSERT_TRUE(db.write([&](WriteTx& tx) { return demo::set_triage(tx, *id, Triage::decide, "test", 0.5, "v2"); }));
  EXPECT_EQ(db.rows_of("SELECT label, confidence, source, model_ver FROM triage WHERE message_id = " +
                       std::to_string(*id)),
            std::vector<std::string>{"decide|0.5|test|v2"});
  EXPECT_EQ(db.text_of("SELECT split FROM thread WHERE id = (SELECT thread_id FROM message WHERE id = " +
                       std::to_string(*id) + ")"),
            "decide");
  EXPECT_EQ(db.int_of("SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + std::to_string(*id)),
            0);

  auto missing = db.write([](WriteTx& tx) { return demo::set_triage(tx, 987654, Triage::act, "test", 1.0, "v"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
}

// Reads the CRC-32 of a PNG chunk (type and data) the way a decoder checks it.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

TEST(DemoFiles, PdfAndPngAreWellFormed) {
  const auto pdf = demo::redlines_pdf();
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_EQ(text.size(), 408u);
  EXPECT_TRUE(text.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(text.ends_with("%%EOF\n"));
  const std::string stream_start = "stream\n";
  const auto from = text.find(stream_start) + stream_start.size();
  const auto to = text.find("endstream");
  EXPECT_EQ(to - from, 62u);  // the declared length, its line feed included
  EXPECT_EQ(text.substr(from, 61), "BT /F1 18 Tf 48 520 Td (Retainer Q1: redlines \\(demo\\)) Tj ET");

  const auto png = demo::cover_png();
  ASSERT_EQ(png.size(), 68u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  std::size_t at = 8;
  std::vector<std::string> types;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    const std::size_t crc_at = at + 8 + len;
    ASSERT_LE(crc_at + 4, png.size());
    const std::uint32_t stored = (png[crc_at] << 24) | (png[crc_at + 1] << 16) | (png[crc_at + 2] << 8) | png[crc_at + 3];
    EXPECT_EQ(crc32(png.subspan(at + 4, 4 + len)), stored) << types.back();
    at = crc_at + 4;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // 1 x 1, depth 8, grey with alpha.
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + 16, png.begin() + 29),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 4, 0, 0, 0}));
}

// Reads a little-endian number of `size` bytes at `at`.
std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The made files are what their names say: each PDF's cross-reference table points at its
// objects and its trailer at the table; each workbook is a zip whose stored entries check
// against their CRC-32, with its sheet's words in it.
TEST(DemoFiles, TheMadeDocumentsAreWellFormed) {
  const struct {
    const char* remote_id;
    bool pdf;
    std::vector<std::string> words;
  } cases[] = {
      {"demo-receipt-pdf", true, {"(Receipt RCT-2291-0611)", "AED 3,450.00", "INV-2291"}},
      {"demo-leave-policy", true, {"25 days of paid leave", "up to 5 unused days"}},
      {"demo-nda", true, {"Mutual non-disclosure agreement", "Layla Mansour"}},
      {"demo-fees", false, {"Contract review", "<v>950</v>"}},
      {"demo-budget-sheet", false, {"التسويق", "rightToLeft=\"1\"", "<v>54000</v>"}},
      {"demo-office-quote", false, {"التجديد الكامل", "<v>48000</v>", "<v>17500</v>"}},
  };
  const std::string hold(demo::demo_file("demo-offsite-hold").begin(), demo::demo_file("demo-offsite-hold").end());
  EXPECT_TRUE(hold.starts_with("BEGIN:VCALENDAR\r\n"));
  EXPECT_TRUE(hold.ends_with("END:VCALENDAR\r\n"));
  EXPECT_NE(hold.find("DTSTART;VALUE=DATE:20270212\r\n"), std::string::npos);
  EXPECT_NE(hold.find("DTSTART;VALUE=DATE:20270219\r\n"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote_id);
    const auto bytes = demo::demo_file(c.remote_id);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_FALSE(text.empty());
    if (c.pdf) {
      EXPECT_TRUE(text.starts_with("%PDF-1.4\n"));
      EXPECT_TRUE(text.ends_with("%%EOF\n"));
      const auto start = text.rfind("startxref\n");
      ASSERT_NE(start, std::string::npos);
      const std::size_t xref = std::stoul(text.substr(start + 10));
      ASSERT_EQ(text.substr(xref, 5), "xref\n");
      // "0 7", the free entry, then one line of 20 bytes per object.
      const std::size_t first = text.find('\n', text.find('\n', xref + 5) + 1) + 1;
      for (int object = 1; object <= 6; ++object) {
        const std::size_t at = std::stoul(text.substr(first + static_cast<std::size_t>(object - 1) * 20, 10));
        EXPECT_EQ(text.substr(at, std::to_string(object).size() + 6), std::to_string(object) + " 0 obj") << object;
      }
      const auto stream = text.find("stream\n") + 7;
      const auto length = text.find("/Length ");
      EXPECT_EQ(text.find("endstream") - stream, std::stoul(text.substr(length + 8)));
    } else {
      ASSERT_EQ(le(text, 0, 4), 0x04034b50U);
      std::size_t at = 0;
      int entries = 0;
      while (le(text, at, 4) == 0x04034b50U) {
        const std::uint32_t crc = le(text, at + 14, 4);
        const std::uint32_t size = le(text, at + 18, 4);
        const std::uint32_t name = le(text, at + 26, 2);
        const std::size_t data = at + 30 + name;
        const auto* first = reinterpret_cast<const std::uint8_t*>(text.data() + data);
        EXPECT_EQ(crc32({first, size}), crc) << text.substr(at + 30, name);
        at = data + size;
        ++entries;
      }
      EXPECT_EQ(entries, 5);
      EXPECT_EQ(le(text, at, 4), 0x02014b50U);  // the central directory follows
      EXPECT_NE(text.find("[Content_Types].xml"), std::string::npos);
    }
    for (const auto& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace velmorant
