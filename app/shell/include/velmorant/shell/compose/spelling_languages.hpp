// Which dictionaries the composer checks spelling with. Only names the spelling library lists are
// ever chosen: the locale, the settings and the desktop only pick among them.
//
// The order, the first step that finds a dictionary winning:
// 1. the language chosen in Settings;
// 2. the languages of LANGUAGE (its whole list), LC_ALL, LC_MESSAGES and LANG, each of them that
//    has a dictionary ("C" and "POSIX" name no language);
// 3. the keyboard layout's language, then the system's interface languages, as Qt knows them;
// 4. English: en_US, then any other English dictionary;
// 5. the first dictionary listed.
// No dictionary at all: none.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace velmorant::platform {
class UserDefaults;
}  // namespace velmorant::platform

namespace velmorant::shell {

// The dictionary picked in Settings (a name the spelling library lists); absent or empty: automatic.
inline constexpr const char* kSpellingLanguageKey = "VelmorantSpellingLanguage";

struct SpellingSources {
  QString chosen;      // the language picked in Settings; empty: automatic
  QStringList locale;  // see `localeLanguages`
  QStringList system;  // see `systemLanguages`
};

// The language a tag names, as a dictionary would be named: "de_AT.UTF-8@euro" and "de-AT" give
// "de_AT", "zh-Hans-CN" gives "zh_CN", "en" gives "en"; "C", "POSIX" and anything that is not a
// tag give "".
[[nodiscard]] QString languageOfTag(QStringView tag);

// The dictionaries of `available` (the spelling library's names, in its order) to check with, by
// the order above.
[[nodiscard]] QStringList spellingLanguages(const SpellingSources& sources, const QStringList& available);

// LANGUAGE's entries, then LC_ALL, LC_MESSAGES and LANG, as `variable` reads them (null: unset).
[[nodiscard]] QStringList localeLanguages(const std::function<const char*(const char*)>& variable);
// The keyboard layout's languages, then the system's interface languages.
[[nodiscard]] QStringList systemLanguages();
// The settings' choice given, the process's environment and Qt's languages.
[[nodiscard]] SpellingSources spellingSources(const QString& chosen);
// The choice stored in `defaults` (none: automatic).
[[nodiscard]] QString chosenSpellingLanguage(const platform::UserDefaults* defaults);
// A dictionary's language as a person reads it: "en_US" gives "English (United States)", "ar"
// "Arabic"; a name that is no language stays as it is.
[[nodiscard]] QString spellingLanguageName(const QString& dictionary);

}  // namespace velmorant::shell
