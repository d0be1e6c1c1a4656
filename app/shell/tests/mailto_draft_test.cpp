#include "velmorant/shell/session/mailto_draft.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "velmorant/platform/system_wall_clock.hpp"

namespace velmorant::shell {
namespace {

std::vector<std::string> emails(const std::vector<bindings::MailAddress>& list) {
  std::vector<std::string> out;
  for (const auto& address : list) out.push_back(address.email);
  return out;
}

std::vector<std::string> lines(const bindings::ComposeDoc& doc) {
  std::vector<std::string> out;
  for (const auto& block : doc.blocks) {
    const auto* text = std::get_if<bindings::DocBlock::Text>(&block.value);
    if (!text) continue;
    std::string line;
    for (const auto& run : text->block.spans) line += run.text;
    out.push_back(line);
  }
  return out;
}

TEST(MailtoDraft, BodyBecomesPlainParagraphs) {
  EXPECT_TRUE(plainParagraphs("").blocks.empty());
  const auto doc = plainParagraphs("Hello\n\nBye");
  EXPECT_EQ(lines(doc), (std::vector<std::string>{"Hello", "", "Bye"}));
  for (const auto& block : doc.blocks) {
    const auto& text = std::get<bindings::DocBlock::Text>(block.value).block;
    EXPECT_TRUE(std::holds_alternative<bindings::BlockKind::Paragraph>(text.kind.value));
    for (const auto& run : text.spans) EXPECT_FALSE(run.bold || run.italic || run.underline || run.link);
  }
}

// The whole road of a link through the real core: a new draft to ann@example.com, subject "Hi",
// and nothing attached although the link names a file.
TEST(MailtoDraft, LinkBecomesADraftOfTheAccountWithNothingAttached) {
  platform::testing::TempFolder folder;
  const bindings::Core core(bindings::CoreConfig{folder.path().string()},
                            std::make_shared<platform::SystemWallClock>(), nullptr, nullptr, nullptr, nullptr);
  const auto account = core.seedDemoMailbox(0);
  ASSERT_TRUE(account) << bindings::describe(account.error());

  const auto link = parseMailto("mailto:ann@example.com?subject=Hi&cc=bob@example.com&body=Line%201%0ALine%202"
                                "&attach=/etc/passwd");
  ASSERT_TRUE(link);
  const auto draft = draftFromLink(core, *account, *link);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->account, *account);
  EXPECT_EQ(emails(draft->edit.to), std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(emails(draft->edit.cc), std::vector<std::string>{"bob@example.com"});
  EXPECT_EQ(draft->edit.subject, "Hi");
  EXPECT_EQ(lines(draft->edit.doc), (std::vector<std::string>{"Line 1", "Line 2"}));
  EXPECT_TRUE(draft->attachments.empty());
  EXPECT_TRUE(draft->carried.empty());

  // An account that does not exist: a clear error, nothing made.
  const auto missing = draftFromLink(core, *account + 1000, *link);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace velmorant::shell
