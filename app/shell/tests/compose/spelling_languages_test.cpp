#include "velmorant/shell/compose/spelling_languages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmorant::shell {
namespace {

using Variables = std::map<std::string, std::string>;

struct Case {
  const char* name;
  QString chosen;         // the Settings choice
  Variables environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG; a missing one is unset
  QStringList system;     // what Qt says of the keyboard layout and the system
  QStringList available;  // what the spelling library lists, in its order
  QStringList expected;
};

// Locale values against the dictionaries a machine has: the language the composer checks with.
TEST(SpellingLanguages, TheFirstSourceWithADictionaryChoosesAmongTheListedOnes) {
  const QStringList english{QStringLiteral("de_DE"), QStringLiteral("en_US")};
  const Case cases[] = {
      {"C.UTF-8 and English installed", {}, {{"LANG", "C.UTF-8"}}, {QStringLiteral("C")}, english, {QStringLiteral("en_US")}},
      {"POSIX, only British English", {}, {{"LANG", "POSIX"}}, {}, {QStringLiteral("de_DE"), QStringLiteral("en_GB")}, {QStringLiteral("en_GB")}},
      {"nothing set at all", {}, {}, {}, english, {QStringLiteral("en_US")}},
      {"C with American English after others", {}, {{"LANG", "C"}}, {QStringLiteral("C")},
       {QStringLiteral("en_AU"), QStringLiteral("de_DE"), QStringLiteral("en_US")}, {QStringLiteral("en_US")}},
      {"C and no English: the first listed", {}, {{"LC_ALL", "C.UTF-8"}}, {QStringLiteral("C")},
       {QStringLiteral("fr_FR"), QStringLiteral("de_DE")}, {QStringLiteral("fr_FR")}},
      {"a locale without a dictionary falls to English", {}, {{"LANG", "ja_JP.UTF-8"}}, {QStringLiteral("ja-JP")}, english,
       {QStringLiteral("en_US")}},
      {"the Settings choice before the locale", QStringLiteral("fr_FR"), {{"LANG", "de_DE.UTF-8"}}, {},
       {QStringLiteral("de_DE"), QStringLiteral("fr_FR"), QStringLiteral("en_US")}, {QStringLiteral("fr_FR")}},
      {"a Settings choice without its dictionary falls to the locale", QStringLiteral("pt_BR"), {{"LANG", "de_DE.UTF-8"}}, {},
       english, {QStringLiteral("de_DE")}},
      {"every language of LANGUAGE that has one, in its order", {},
       {{"LANGUAGE", "de_CH:xx:fr"}, {"LANG", "C.UTF-8"}}, {},
       {QStringLiteral("en_US"), QStringLiteral("fr_FR"), QStringLiteral("de_CH")}, {QStringLiteral("de_CH"), QStringLiteral("fr_FR")}},
      {"LC_ALL=C leaves LC_MESSAGES and LANG to speak", {}, {{"LC_ALL", "C"}, {"LANG", "nl_NL.UTF-8"}}, {},
       {QStringLiteral("en_US"), QStringLiteral("nl_NL")}, {QStringLiteral("nl_NL")}},
      {"LC_MESSAGES when LANG is C", {}, {{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "C.UTF-8"}}, {},
       {QStringLiteral("en_US"), QStringLiteral("es_ES")}, {QStringLiteral("es_ES")}},
      {"another region: the language's home one first", {}, {{"LANG", "de_AT.UTF-8@euro"}}, {},
       {QStringLiteral("de_CH"), QStringLiteral("de_DE"), QStringLiteral("en_US")}, {QStringLiteral("de_DE")}},
      {"another region: else the first by name", {}, {{"LANG", "es_AR.UTF-8"}}, {},
       {QStringLiteral("es_MX"), QStringLiteral("es_CL")}, {QStringLiteral("es_CL")}},
      {"a language alone finds a regional dictionary", {}, {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {},
       {QStringLiteral("en_US"), QStringLiteral("fr_CA"), QStringLiteral("fr_FR")}, {QStringLiteral("fr_FR")}},
      {"the keyboard's and the system's languages when the locale has none", {}, {{"LANG", "C.UTF-8"}},
       {QStringLiteral("nb-NO"), QStringLiteral("zh-Hans-CN"), QStringLiteral("en-US")},
       {QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("nb_NO")},
       {QStringLiteral("nb_NO"), QStringLiteral("zh_CN"), QStringLiteral("en_US")}},
      {"the locale before the system", {}, {{"LANG", "it_IT.UTF-8"}}, {QStringLiteral("de-DE")},
       {QStringLiteral("de_DE"), QStringLiteral("it_IT")}, {QStringLiteral("it_IT")}},
      {"a value that is no language picks nothing by itself", QStringLiteral("../x"),
       {{"LANGUAGE", "/usr/share/hunspell/de_DE"}, {"LANG", "../../etc/x"}}, {QStringLiteral("C")},
       {QStringLiteral("de_DE"), QStringLiteral("en_US")}, {QStringLiteral("en_US")}},
      {"no dictionary at all: none", QStringLiteral("en_US"), {{"LANG", "en_US.UTF-8"}}, {QStringLiteral("en-US")}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto variable = [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    const SpellingSources sources{c.chosen, localeLanguages(variable), c.system};
    EXPECT_EQ(spellingLanguages(sources, c.available).join(u' ').toStdString(), c.expected.join(u' ').toStdString()) << c.name;
  }
}

TEST(SpellingLanguages, ATagNamesItsLanguageAsADictionaryIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"de_AT.UTF-8@euro", "de_AT"}, {"en-GB", "en_GB"},   {"zh-Hans-CN", "zh_CN"}, {"es-419", "es_419"},
      {"sr_RS@latin", "sr_RS"},      {"EN_us", "en_US"},   {"fil_PH", "fil_PH"},    {"en", "en"},
      {"C", ""},                     {"C.UTF-8", ""},      {"POSIX", ""},           {"", ""},
      {"de_DE/../x", "de"},          {"1234", ""},         {"français", ""},        {"-US", ""},
  };
  for (const auto& [tag, language] : cases) EXPECT_EQ(languageOfTag(QString::fromUtf8(tag)), QString::fromUtf8(language)) << tag;
}

TEST(SpellingLanguages, ADictionaryIsShownByItsLanguagesName) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US", "English (United States)"}, {"ar", "Arabic"},      {"de_DE_frami", "German (Germany)"},
      {"pt-BR", "Portuguese (Brazil)"},     {"xx_NOPE", "xx_NOPE"}, {"../x", "../x"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(spellingLanguageName(QString::fromUtf8(name)).toStdString(), shown) << name;
}

}  // namespace
}  // namespace velmorant::shell
