/*
 * Holds LabelCatalogText to its exact wording and to the small choices behind it: the order of
 * rows, the next free colour and which labels can be renamed. Each test builds plain label and
 * group values, passes them to static functions and compares the whole result, so a changed word
 * or comma in the text fails here. The kind of catalog and the scope of a label decide which
 * sentence is expected, and the provider's name appears inside it. No state passes from one test
 * to another.
 */
#include "velmorant/models/label_catalog_text.hpp"

#include <gtest/gtest.h>

namespace velmorant::models {
namespace {

using bindings::LabelCatalog;
using bindings::LabelColour;
using bindings::LabelGroupInfo;
using bindings::LabelInfo;
using bindings::LabelScope;
using bindings::LabelUsage;
using Text = LabelCatalogText;
using Row = Text::Row;

// Group, scope and colour may be left out and then mean no group, server scope and red. The
// parameters come in another order than the fields of LabelInfo, where colour stands before scope
// and group is last, so the braces below must keep the order of the fields.
LabelInfo label(std::int64_t id, std::string name, std::optional<std::int64_t> group = std::nullopt,
                LabelScope scope = LabelScope::server, LabelColour colour = LabelColour::red) {
  return LabelInfo{id, std::move(name), colour, scope, group};
}

TEST(LabelCatalogText, RowsByGroupThenTheRest) {
  const LabelGroupInfo status{10, "Status", true, std::nullopt};
  const LabelGroupInfo area{20, "Area", false, std::nullopt};
  // Label d names group 99, which is not among the groups passed in; b has no group at all. Both
  // must end up under the header without a group.
  const auto a = label(1, "A", 20), b = label(2, "B"), c = label(3, "C", 10), d = label(4, "D", 99), e = label(5, "E", 20);
  // Groups keep the order they are passed in, and labels keep theirs inside a group: C under
  // Status (10), A and E under Area (20), then an empty header with B and D. No label is lost
  // because its group is unknown.
  EXPECT_EQ(Text::rows({a, b, c, d, e}, {status, area}),
            (std::vector<Row>{Text::GroupHeader{status}, c, Text::GroupHeader{area}, a, e, Text::GroupHeader{}, b, d}));
  // No groups: the labels alone; every label grouped: no header without a group.
  EXPECT_EQ(Text::rows({b, d}, {}), (std::vector<Row>{b, d}));
  EXPECT_EQ(Text::rows({c}, {status}), (std::vector<Row>{Text::GroupHeader{status}, c}));
}

TEST(LabelCatalogText, NextColour) {
  const std::vector<LabelColour> all = {LabelColour::red,  LabelColour::orange, LabelColour::amber, LabelColour::lime,
                                        LabelColour::green, LabelColour::mint,  LabelColour::cyan,  LabelColour::sky,
                                        LabelColour::indigo, LabelColour::violet, LabelColour::pink, LabelColour::brown,
                                        LabelColour::slate, LabelColour::grey};
  std::vector<LabelInfo> labels = {label(1, "a", {}, LabelScope::server, LabelColour::red),
                                   label(2, "b", {}, LabelScope::server, LabelColour::orange)};
  // Red and orange are taken, so the first colour of the list that no label uses is amber.
  EXPECT_EQ(Text::nextColour(labels, all), LabelColour::amber);
  // With no colours to choose from, the answer is grey.
  EXPECT_EQ(Text::nextColour(labels, {}), LabelColour::grey);
  // Takes every colour once more, this time with local labels, so none is free and grey is the
  // answer. Ids start at 10 to stay clear of labels 1 and 2.
  for (std::size_t i = 0; i < all.size(); ++i) labels.push_back(label(10 + i, "x", {}, LabelScope::local, all[i]));
  EXPECT_EQ(Text::nextColour(labels, all), LabelColour::grey);
}

TEST(LabelCatalogText, CountsAndUsage) {
  EXPECT_EQ(Text::countPhrase(1, "message"), "1 message");
  EXPECT_EQ(Text::countPhrase(0, "message"), "0 messages");
  // The number is grouped in thousands, and any count but 1 takes the plural, zero included.
  EXPECT_EQ(Text::countPhrase(1234, "message"), "1,234 messages");
  EXPECT_EQ(Text::usage(std::nullopt), "Not on any mail yet");
  // The second number counts messages and the third threads, as the next case shows. Zero messages
  // reads the same as no usage at all, whatever the thread count says.
  EXPECT_EQ(Text::usage(LabelUsage{1, 0, 5}), "Not on any mail yet");
  EXPECT_EQ(Text::usage(LabelUsage{1, 3, 1}), "3 messages in 1 thread");
  EXPECT_EQ(Text::noun(LabelCatalog::full), "label");
  EXPECT_EQ(Text::noun(LabelCatalog::messagesOnly), "category");
}

TEST(LabelCatalogText, Sentences) {
  // The colour is left at the helper's default, which is why the colour notes below expect "Red"
  // for this label.
  const auto server = label(1, "Work");
  const auto local = label(2, "Later", {}, LabelScope::local, LabelColour::sky);
  const auto system = label(3, "Important", {}, LabelScope::system);
  // The actual text is owned as a std::string because the functions run while the table is being
  // built, before the loop compares anything.
  struct Case {
    const char* name;
    std::string actual;
    const char* expected;
  };
  // Neighbouring cases change one input at a time where they can. "colour local" and "colour
  // other" pass the same catalog and provider, so the label's scope alone picks the sentence;
  // "edit fixed" and "edit full" both use the server label and differ by catalog and provider.
  const Case cases[] = {
      {"sync full", Text::syncNote(LabelCatalog::full, "Gmail"), "Gmail labels show in Gmail on every device"},
      {"sync fixed", Text::syncNote(LabelCatalog::fixedNames, "Microsoft"),
       "Microsoft categories show in Microsoft on every device"},
      {"sync messages only", Text::syncNote(LabelCatalog::messagesOnly, "Microsoft"),
       "Microsoft categories: colours are kept on this computer"},
      {"sync no account", Text::syncNote(std::nullopt, "Gmail"), ""},
      {"consent", Text::consentNote(),
       "Labels are kept on this computer until your admin allows Velmorant to manage categories. You can still add "
       "and remove them on mail."},
      {"rename", Text::renameNote("Microsoft", LabelCatalog::fixedNames),
       "Microsoft can't rename a category; create a new one and delete this one."},
      {"scope local", Text::scopeText(local, "Gmail", LabelCatalog::full), "Velmorant only. Never written to the mailbox."},
      {"scope server", Text::scopeText(server, "Gmail", LabelCatalog::full),
       "Gmail label: in the mailbox, so Gmail on the web and your phone show it too."},
      {"colour local", Text::colourNote(local, LabelCatalog::full, "Gmail"), "Sky · on your devices"},
      {"colour messages only", Text::colourNote(server, LabelCatalog::messagesOnly, "Microsoft"),
       "Red · on this computer only for now"},
      {"colour other", Text::colourNote(server, LabelCatalog::full, "Gmail"), "Red · Gmail shows the same colour"},
      {"edit local", Text::editNote(local, LabelCatalog::full, "Gmail"),
       "Renaming or deleting a local label never touches Gmail."},
      {"edit messages only", Text::editNote(server, LabelCatalog::messagesOnly, "Microsoft"),
       "A colour change stays on this computer for now. Deleting removes the category from its mail."},
      {"edit fixed", Text::editNote(server, LabelCatalog::fixedNames, "Microsoft"),
       "A colour change shows in Microsoft too. Deleting removes the category from its mail."},
      {"edit full", Text::editNote(server, LabelCatalog::full, "Gmail"),
       "Renaming keeps the label on its mail. Gmail renames it everywhere."},
      {"group", Text::groupTitle("Status", true), "Status · one per thread"},
      {"delete title", Text::deleteTitle(server), "Delete \u201CWork\u201D?"},
      {"delete used server", Text::deleteMessage(server, LabelUsage{1, 3, 1}, "Gmail"),
       "\u201CWork\u201D is on 3 messages in 1 thread. Deleting it removes it from all of them, on this computer and "
       "in Gmail. The mail itself stays where it is."},
      {"delete used local", Text::deleteMessage(local, LabelUsage{2, 1, 1}, "Gmail"),
       "\u201CLater\u201D is on 1 message in 1 thread. Deleting it removes it from all of them, on every device. The "
       "mail itself stays where it is."},
      {"delete unused local", Text::deleteMessage(local, LabelUsage{2, 0, 0}, "Gmail"), "No mail carries \u201CLater\u201D."},
      {"delete unused server", Text::deleteMessage(server, std::nullopt, "Gmail"),
       "No mail carries \u201CWork\u201D. It is removed from Gmail too."},
  };
  for (const auto& c : cases) {
    // Adds the name of the case to a failure, since every case fails on the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  // The order matters as well as the words: the mailbox choice comes first, the local one second.
  EXPECT_EQ(Text::scopeChoices("Gmail", LabelCatalog::full),
            (std::vector<std::string>{"Gmail label: in the mailbox", "Velmorant only: never written to the mailbox"}));
  // A system label can never be renamed and a local one always can; for a server label it depends
  // on the catalog, and only the full one allows it.
  for (auto catalog : {LabelCatalog::full, LabelCatalog::fixedNames, LabelCatalog::messagesOnly}) {
    EXPECT_FALSE(Text::canRename(system, catalog));
    EXPECT_TRUE(Text::canRename(local, catalog));
    EXPECT_EQ(Text::canRename(server, catalog), catalog == LabelCatalog::full);
  }
}

TEST(LabelCatalogText, SystemText) {
  const LabelGroupInfo group{10, "Priority", true, std::nullopt};
  // Labels 1 and 2 share the group, 3 has none, and 4 points to group 77, which is not passed in.
  const std::vector<LabelInfo> labels = {label(1, "High", 10, LabelScope::system), label(2, "Low", 10, LabelScope::system),
                                         label(3, "Starred", std::nullopt, LabelScope::system),
                                         label(4, "Orphan", 77, LabelScope::system)};
  const std::string tail = ". Rules and triage can use these; they can't be changed here.";
  EXPECT_EQ(Text::systemText(group, labels, {group}, "Gmail"), "Managed by Gmail. Priority · one per thread: High, Low" + tail);
  // Choosing a label inside a group gives the same text as choosing the group itself: the title,
  // then all its labels.
  EXPECT_EQ(Text::systemText(labels[1], labels, {group}, "Gmail"), "Managed by Gmail. Priority · one per thread: High, Low" + tail);
  EXPECT_EQ(Text::systemText(labels[2], labels, {group}, "Gmail"), "Managed by Gmail. Starred" + tail);
  // An unknown group is treated like no group, so the label is named alone.
  EXPECT_EQ(Text::systemText(labels[3], labels, {group}, "Gmail"), "Managed by Gmail. Orphan" + tail);
  EXPECT_EQ(Text::systemText(std::monostate{}, labels, {group}, "Gmail"), "Managed by Gmail. " + tail);
}

}  // namespace
}  // namespace velmorant::models

namespace velmorant::models {
namespace {

TEST(LabelCatalogText, NextColourOverTheCoresList) {
  // Without a second argument a default list of colours is used; these two cases fix its start as
  // red, then orange. The label helper is visible here because unnamed namespaces in one source
  // file, inside the same enclosing namespace, are one and the same.
  EXPECT_EQ(LabelCatalogText::nextColour({}), bindings::LabelColour::red);
  EXPECT_EQ(LabelCatalogText::nextColour({label(1, "a")}), bindings::LabelColour::orange);
}

}  // namespace
}  // namespace velmorant::models
