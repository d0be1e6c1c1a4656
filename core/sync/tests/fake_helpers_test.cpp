// The demo provider's helpers: cursors, messages, removal log, look-ups and matching rules.
#include <gtest/gtest.h>

#include "support/fake_fixture.hpp"
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {
namespace {

TEST(FakeCursor, Parsing) {
  EXPECT_EQ(parse_cursor("fake:page:fast:1:2:3:inbox").value(), ParsedCursor(PageCursorParts{true, 1, 2, 3}));
  EXPECT_EQ(parse_cursor("fake:page:slow:1:2:3:inbox").value(), ParsedCursor(PageCursorParts{false, 1, 2, 3}));
  EXPECT_EQ(parse_cursor("fake:page:full:+1:2:-3:in:box").value(), ParsedCursor(PageCursorParts{false, 1, 2, -3}));
  EXPECT_EQ(parse_cursor("fake:delta:full:4:-5:@account").value(), ParsedCursor(DeltaCursorParts{false, 4, -5}));
  EXPECT_EQ(parse_cursor("fake:delta:fast:4:5").value(), ParsedCursor(DeltaCursorParts{true, 4, 5}));
  for (const std::string bad : {"fake:page:fast:1:2:3", "fake:delta:full:x:5:inbox", "fake:delta:fast",
                                "fake:delta:full:-4:5:inbox", "fake:delta:full:4:+-5:inbox",
                                "fake:delta:full:18446744073709551616:5:x", "fake:page:fast:1:2:9223372036854775808:x",
                                "fake:folders:1", "other:delta:full:1:2:x", "", "fake"}) {
    const auto parsed = parse_cursor(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error(), ProviderError::permanent("badCursor", bad));
  }
}

TEST(FakeMessages, FullMessageAndCopies) {
  RemoteMessage header;
  header.remote_id = "m1";
  header.snippet = "Lunch?";
  header.recipients = {{"a@example.org", "A"}};
  header.references = {"<r1>"};
  header.in_reply_to = "<r1>";
  const DemoMessage m = full_message(header);
  EXPECT_EQ(m.html, "<p>Lunch?</p>");
  EXPECT_EQ(m.headers.to, header.recipients);
  EXPECT_EQ(m.headers.references, header.references);
  EXPECT_EQ(m.headers.in_reply_to, header.in_reply_to);
  EXPECT_TRUE(m.headers.cc.empty());
  EXPECT_FALSE(m.headers.has_invite);
  EXPECT_TRUE(m.attachments.empty());
  EXPECT_EQ(m.header, header);
  header.snippet = "<b>&\"";
  EXPECT_EQ(full_message(header).html, "<p>&lt;b&gt;&amp;&quot;</p>");
}

TEST(FakeMessages, RemovalLogAndLookups) {
  auto mailbox = empty_mailbox(std::make_shared<testing::FixedClock>(5000));
  auto locked = mailbox->lock();
  MailboxState& state = locked.state;
  state.multi_folder = true;
  for (const std::string id : {"a", "b", "x2"}) {
    RemoteMessage h;
    h.remote_id = id;
    h.containers = {"inbox", "archive"};
    h.snippet = "body " + id;
    state.store(full_message(h));
  }
  const std::uint64_t before = state.sequence();
  remove_message(state, "x2");
  ASSERT_EQ(state.removal_log().size(), 2U);
  EXPECT_EQ(state.removal_log()[0], (RemovalEntry{"inbox", before + 1, "x2"}));
  EXPECT_EQ(state.removal_log()[1], (RemovalEntry{"archive", before + 2, "x2"}));
  remove_message(state, "unknown");
  EXPECT_EQ(state.removal_log().size(), 2U);

  const auto bodies = message_bodies(state, {"a", "x", "b"});
  ASSERT_EQ(bodies.size(), 2U);
  EXPECT_EQ(bodies[0].remote_id, "a");
  EXPECT_EQ(bodies[0].content, "<p>body a</p>");
  EXPECT_TRUE(bodies[0].is_html);
  EXPECT_EQ(bodies[1].remote_id, "b");
  EXPECT_EQ(message_headers(state, {"b", "x"}).size(), 1U);
  EXPECT_FALSE(messages_by_id(state, {"a"}).at(0).headers.has_value());
  state.full_detail = true;
  EXPECT_TRUE(messages_by_id(state, {"a"}).at(0).headers.has_value());
}

TEST(FakeMatching, People) {
  const std::vector<PersonMatch> people = {{"Ann@example.org", "Ann Lee", false},
                                           {"bob@example.org", "BOB", false},
                                           {"carol@example.org", std::nullopt, false}};
  EXPECT_EQ(people_matches(people, "bob", 8).size(), 1U);  // by the lowered name and the address
  EXPECT_EQ(people_matches(people, "ann", 8).size(), 1U);  // the name, lowered
  EXPECT_TRUE(people_matches(people, "ann@", 8).empty());  // the address is not lowered
  EXPECT_EQ(people_matches(people, "example", 2).size(), 2U);
  EXPECT_EQ(people_matches(people, "example", 2)[1].email, "bob@example.org");
}

TEST(FakeMatching, FileKinds) {
  const auto file = [](std::string name) { return std::vector<DemoAttachment>{{{"r", std::move(name), "x", 1, {}, false}, {}}}; };
  EXPECT_TRUE(has_attachment_of_kind(file("REPORT.PDF"), FileKind::pdf));
  EXPECT_TRUE(has_attachment_of_kind(file("a.pdf.zip"), FileKind::archive));
  EXPECT_FALSE(has_attachment_of_kind(file("a.pdf.zip"), FileKind::pdf));
  EXPECT_FALSE(has_attachment_of_kind(file("pdf"), FileKind::pdf));
  EXPECT_FALSE(has_attachment_of_kind(file("reportpdf"), FileKind::pdf));
  EXPECT_TRUE(has_attachment_of_kind(file("sheet.Numbers"), FileKind::spreadsheet));
  EXPECT_TRUE(has_attachment_of_kind(file("talk.key"), FileKind::presentation));
  EXPECT_TRUE(has_attachment_of_kind(file("x.tgz"), FileKind::archive));
  EXPECT_TRUE(has_attachment_of_kind(file("photo.HEIC"), FileKind::image));
  EXPECT_TRUE(has_attachment_of_kind(file("notes.txt"), FileKind::document));
  EXPECT_FALSE(has_attachment_of_kind({}, FileKind::document));
}

TEST(FakeMatching, Folders) {
  const auto folders = initial_folders();
  EXPECT_TRUE(in_folder(folders, {"archive"}, ContainerRole::archive));
  EXPECT_FALSE(in_folder(folders, {"deleteditems"}, ContainerRole::archive));
  EXPECT_TRUE(in_folder(folders, {"deleteditems"}, ContainerRole::trash));
  EXPECT_TRUE(in_folder(folders, {"inbox"}, std::string("INBOX")));
  EXPECT_TRUE(in_folder(folders, {"sentitems"}, std::string("sent items")));
  EXPECT_FALSE(in_folder(folders, {"inbox"}, std::string("Archive")));
  // Without an Archive folder, archived is in no Inbox, Trash or Junk.
  std::vector<RemoteFolder> no_archive = folders;
  std::erase_if(no_archive, [](const RemoteFolder& f) { return f.role == ContainerRole::archive; });
  EXPECT_TRUE(in_folder(no_archive, {"sentitems"}, ContainerRole::archive));
  EXPECT_TRUE(in_folder(no_archive, {}, ContainerRole::archive));
  EXPECT_FALSE(in_folder(no_archive, {"junkemail"}, ContainerRole::archive));
  EXPECT_TRUE(in_folder({}, {"whatever"}, ContainerRole::archive));
}

TEST(FakeMatching, Labels) {
  MailboxState state;
  state.categories = {{"Red", "Red", false, false, LabelColour::red}, {"Blue", "Blue", false, false, std::nullopt}};
  RemoteMessage h;
  h.remote_id = "b";
  h.labels = {"Red"};
  state.store(full_message(h));
  h.remote_id = "a";
  state.store(full_message(h));
  ASSERT_NE(label_by_id(state, "Red"), nullptr);
  EXPECT_EQ(label_by_id(state, "Red")->colour, LabelColour::red);
  EXPECT_EQ(label_by_id(state, "red"), nullptr);
  EXPECT_EQ(messages_with_label(state, "Red"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(messages_with_label(state, "Nobody").empty());
}

TEST(FakeMatching, SearchQueries) {
  MailboxState state;
  const auto add = [&](std::string id, std::string subject, std::string folder, bool read, bool flagged,
                       std::int64_t date, std::vector<std::string> files) {
    RemoteMessage h;
    h.remote_id = std::move(id);
    h.subject = std::move(subject);
    h.snippet = "snippet of " + h.subject;
    h.containers = {std::move(folder)};
    h.sender = MailAddress{"lena@example.org", "Léna Roux"};
    h.recipients = {{"team@example.org", "Team"}};
    h.read = read;
    h.flag_state = flagged ? kFlagFlagged : kFlagNone;
    h.date = date;
    DemoMessage m = full_message(h);
    for (auto& f : files) m.attachments.push_back({{"r", std::move(f), "x", 1, {}, false}, {}});
    state.store(std::move(m));
  };
  add("1", "Budget review", "inbox", false, true, 100, {"plan.pdf"});
  add("2", "Lunch plans", "archive", true, false, 200, {});
  add("3", "Budget draft", "deleteditems", true, false, 300, {"sheet.xlsx"});
  const auto ids = [&](const SearchQuery& q, std::vector<std::uint8_t> unapplied = {}) {
    std::vector<std::string> out;
    for (const auto* m : search_matches(state, q, unapplied)) out.push_back(m->header.remote_id);
    return out;
  };
  using V = std::vector<std::string>;
  SearchQuery q;
  EXPECT_EQ(ids(q), (V{"1", "2", "3"}));
  q.words = {{SearchTerm::Kind::Word, "BUDGET"}};
  EXPECT_EQ(ids(q), (V{"1", "3"}));
  q.words.push_back({SearchTerm::Kind::Exclude, "draft"});
  EXPECT_EQ(ids(q), (V{"1"}));
  q = {};
  q.subject = {{SearchTerm::Kind::Phrase, "lunch plans"}};
  EXPECT_EQ(ids(q), (V{"2"}));
  q = {};
  q.from = {"LÉNA"};
  q.to = {"team"};
  EXPECT_EQ(ids(q).size(), 3U);
  q.to = {"nobody"};
  EXPECT_TRUE(ids(q).empty());
  q = {};
  q.file_kind = FileKind::pdf;
  EXPECT_EQ(ids(q), (V{"1"}));
  EXPECT_EQ(ids(q, {search_filter::kFileKind}), (V{"1", "3"}));  // any attachment then
  q = {};
  q.dates = DateRange{200, 300};
  EXPECT_EQ(ids(q), (V{"2"}));
  q = {};
  q.unread = true;
  EXPECT_EQ(ids(q), (V{"1"}));
  EXPECT_EQ(ids(q, {search_filter::kReadState}).size(), 3U);
  q = {};
  q.flagged = true;
  EXPECT_EQ(ids(q), (V{"1"}));
  q = {};
  q.folder = ContainerRole::archive;
  EXPECT_EQ(ids(q), (V{"2"}));
  EXPECT_EQ(ids(q, {search_filter::kFolder}).size(), 3U);
}

}  // namespace
}  // namespace velmorant::fake
