#include "velmorant/models/theme_tokens.hpp"

#include <gtest/gtest.h>

#include <QFile>

#include <set>
#include <string>

#include "velmorant/models/row_flags.hpp"

namespace velmorant::models {
namespace {

using bindings::ContainerRole;
using bindings::LabelColour;
using bindings::Triage;
using R = ColourValue::Resolved;

TEST(ThemeTokens, ResolvesForEachAppearance) {
  struct Case {
    const char* name;
    ColourValue value;
    bool dark;
    bool highContrast;
    R expected;
  };
  const Case cases[] = {
      {"tertiary light", ThemeTokens::textTertiary, false, false, {0x67645E, 1.0}},
      {"tertiary light high contrast", ThemeTokens::textTertiary, false, true, {0x55524C, 1.0}},
      {"tertiary dark high contrast", ThemeTokens::textTertiary, true, true, {0xB3B0AA, 1.0}},
      {"no high-contrast value", ThemeTokens::flag, true, true, {0xFB8C4C, 1.0}},
      {"separator dark", ThemeTokens::separator, true, false, {0x333336, 1.0}},
      {"toast shadow light", ThemeTokens::toastShadow, false, false, {0x1E190F, 0.22}},
      {"toast shadow dark", ThemeTokens::toastShadow, true, false, {0x000000, 0.55}},
      {"grey label fill dark", ThemeTokens::label(LabelColour::grey).fill, true, false, {0xFFFFFF, 0.08}},
      {"grey label dot light", ThemeTokens::label(LabelColour::grey).dot, false, false, {0x8F8C86, 1.0}},
      {"grey label dot dark", ThemeTokens::label(LabelColour::grey).dot, true, false, {0x8F8C86, 1.0}},
      {"red label fill light", ThemeTokens::label(LabelColour::red).fill, false, false, {0xFCE4E2, 1.0}},
      {"sky label text dark", ThemeTokens::label(LabelColour::sky).text, true, false, {0x9CC3FF, 1.0}},
      {"plum account dark", ThemeTokens::account(bindings::AccountColour::plum), true, false, {0xE59AD0, 1.0}},
      {"act fill dark", *ThemeTokens::triage(Triage::act).fill, true, false, {0xFF8054, 0.16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.resolved(c.dark, c.highContrast), c.expected);
  }
}

TEST(ThemeTokens, NamedTokensTintsAndNames) {
  const auto& named = ThemeTokens::named();
  ASSERT_EQ(named.size(), 19u);
  EXPECT_STREQ(named.front().name, "surface.list");
  EXPECT_STREQ(named.back().name, "accent.on");
  std::set<std::string> names;
  for (const auto& token : named) names.insert(token.name);
  EXPECT_EQ(names.size(), named.size());
  int highContrast = 0;
  for (const auto& token : named) highContrast += token.value.highContrastLight.has_value();
  EXPECT_EQ(highContrast, 2);  // text.tertiary and separator

  EXPECT_DOUBLE_EQ(ThemeTokens::cursorTint.opacity(false, false), 0.12);
  EXPECT_DOUBLE_EQ(ThemeTokens::cursorTint.opacity(true, false), 0.22);
  EXPECT_DOUBLE_EQ(ThemeTokens::accentTint.opacity(false, false), 0.08);
  EXPECT_DOUBLE_EQ(ThemeTokens::accentTint.opacity(true, true), 0.32);

  EXPECT_EQ(ThemeTokens::accountOrder().size(), 5u);
  EXPECT_EQ(ThemeTokens::accountOrder().front(), bindings::AccountColour::teal);
  EXPECT_EQ(ThemeTokens::colourName(LabelColour::red), "Red");
  EXPECT_EQ(ThemeTokens::colourName(LabelColour::sky), "Sky");
  EXPECT_EQ(ThemeTokens::colourName(LabelColour::grey), "Grey");
}

TEST(ThemeTokens, UnsureSplitHasNoFillAndADashedOutline) {
  const auto unsure = ThemeTokens::triage(Triage::unsure);
  EXPECT_FALSE(unsure.fill.has_value());
  EXPECT_TRUE(unsure.dashed);
  EXPECT_EQ(unsure.text, ThemeTokens::triage(Triage::discard).text);
  EXPECT_FALSE(ThemeTokens::triage(Triage::decide).dashed);
}

TEST(ContainerSymbol, NamesAndFolderDisplayName) {
  EXPECT_EQ(ContainerSymbol::name(std::nullopt), "folder");
  EXPECT_EQ(ContainerSymbol::name(ContainerRole::inbox), "tray");
  EXPECT_EQ(ContainerSymbol::name(ContainerRole::drafts), "square.and.pencil");
  EXPECT_EQ(ContainerSymbol::name(ContainerRole::junk), "xmark.bin");
  EXPECT_EQ(ContainerSymbol::name(ContainerRole::snoozed), "clock");
  bindings::ContainerInfo folder;
  EXPECT_EQ(displayName(folder), "Folder");
  folder.name = "Receipts";
  EXPECT_EQ(displayName(folder), "Receipts");
}

TEST(ContainerSymbol, EveryRoleHasAMonochromeIcon) {
  std::vector<std::optional<ContainerRole>> roles = {std::nullopt};
  for (int r = 0; r <= static_cast<int>(ContainerRole::snoozed); ++r) roles.push_back(static_cast<ContainerRole>(r));
  for (const auto& role : roles) {
    const std::string path = ContainerSymbol::iconPath(role);
    SCOPED_TRACE(path);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    EXPECT_TRUE(svg.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_TRUE(svg.contains("fill=\"none\" stroke=\"#000\""));
  }
  EXPECT_EQ(ContainerSymbol::iconPath(ContainerRole::inbox), ":/velmorant/icons/tray.svg");
}

TEST(RowFlags, BitsOfARow) {
  EXPECT_FALSE(RowFlags::has(0, RowFlags::read));
  EXPECT_FALSE(RowFlags::has(0, RowFlags::flagged | RowFlags::attachments | RowFlags::rightToLeft | RowFlags::draft));
  EXPECT_TRUE(RowFlags::has(9, RowFlags::read));
  EXPECT_TRUE(RowFlags::has(9, RowFlags::rightToLeft));
  EXPECT_FALSE(RowFlags::has(9, RowFlags::flagged));
  EXPECT_TRUE(RowFlags::has(21, RowFlags::read) && RowFlags::has(21, RowFlags::attachments) &&
              RowFlags::has(21, RowFlags::draft));
  EXPECT_FALSE(RowFlags::has(21, RowFlags::sending));
  EXPECT_EQ(RowFlags::summaryRightToLeft, 64u);
}

}  // namespace
}  // namespace velmorant::models
