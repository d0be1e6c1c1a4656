#include "velmorant/shell/compose/spelling_languages.hpp"

#include <QGuiApplication>
#include <QInputMethod>
#include <QLocale>

#include <cstdlib>

#include <velmorant/platform/user_defaults.hpp>

namespace velmorant::shell {
namespace {

bool isAsciiLetters(QStringView part) {
  if (part.isEmpty()) return false;
  for (const QChar c : part) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

bool isDigits(QStringView part) {
  if (part.isEmpty()) return false;
  for (const QChar c : part) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

QStringView languagePart(QStringView name) {
  const qsizetype cut = name.indexOf(u'_');
  return cut < 0 ? name : name.first(cut);
}

// The dictionary of `available` for one language: its own name; the language alone; then another
// region of the language, its home region first (de_DE for de_CH, en_US for en_GB), else the first
// in name order.
QString dictionaryFor(const QString& language, const QStringList& available) {
  if (language.isEmpty()) return {};
  if (available.contains(language)) return language;
  const QString bare = languagePart(language).toString();
  if (available.contains(bare)) return bare;
  const QString home = bare == u"en" ? QStringLiteral("en_US") : bare + u'_' + bare.toUpper();
  if (available.contains(home)) return home;
  QString best;
  for (const QString& name : available) {
    if (languagePart(name) == bare && (best.isEmpty() || name < best)) best = name;
  }
  return best;
}

QStringList dictionariesFor(const QStringList& tags, const QStringList& available) {
  QStringList found;
  for (const QString& tag : tags) {
    const QString name = dictionaryFor(languageOfTag(tag), available);
    if (!name.isEmpty() && !found.contains(name)) found << name;
  }
  return found;
}

}  // namespace

QString languageOfTag(QStringView tag) {
  // The encoding and the modifier of a locale name say nothing about the language.
  if (const qsizetype cut = tag.indexOf(u'.'); cut >= 0) tag = tag.first(cut);
  if (const qsizetype cut = tag.indexOf(u'@'); cut >= 0) tag = tag.first(cut);
  QString language;
  QString region;
  qsizetype index = 0;
  for (const QStringView part : tag.tokenize(u'-')) {
    for (const QStringView piece : part.tokenize(u'_')) {
      if (index++ == 0) {
        if (!isAsciiLetters(piece) || piece.size() < 2 || piece.size() > 3) return {};
        language = piece.toString().toLower();
      } else if (region.isEmpty() && ((piece.size() == 2 && isAsciiLetters(piece)) || (piece.size() == 3 && isDigits(piece)))) {
        region = piece.toString().toUpper();
      }
    }
  }
  if (language.isEmpty()) return {};
  return region.isEmpty() ? language : language + u'_' + region;
}

QStringList spellingLanguages(const SpellingSources& sources, const QStringList& available) {
  if (available.isEmpty()) return {};
  if (const QString chosen = dictionaryFor(languageOfTag(sources.chosen), available); !chosen.isEmpty()) return {chosen};
  if (QStringList found = dictionariesFor(sources.locale, available); !found.isEmpty()) return found;
  if (QStringList found = dictionariesFor(sources.system, available); !found.isEmpty()) return found;
  if (const QString english = dictionaryFor(QStringLiteral("en_US"), available); !english.isEmpty()) return {english};
  return {available.front()};
}

QStringList localeLanguages(const std::function<const char*(const char*)>& variable) {
  QStringList tags;
  if (const char* list = variable("LANGUAGE"); list != nullptr) {
    tags << QString::fromLocal8Bit(list).split(u':', Qt::SkipEmptyParts);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = variable(name); value != nullptr && *value != '\0') tags << QString::fromLocal8Bit(value);
  }
  return tags;
}

QStringList systemLanguages() {
  QStringList tags;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (const QInputMethod* input = QGuiApplication::inputMethod()) tags << input->locale().uiLanguages();
  }
  tags << QLocale::system().uiLanguages();
  return tags;
}

SpellingSources spellingSources(const QString& chosen) {
  return {chosen, localeLanguages([](const char* name) { return std::getenv(name); }), systemLanguages()};
}

QString chosenSpellingLanguage(const platform::UserDefaults* defaults) {
  if (defaults == nullptr) return {};
  return QString::fromStdString(defaults->text(kSpellingLanguageKey).value_or(std::string()));
}

QString spellingLanguageName(const QString& dictionary) {
  const QString language = languageOfTag(dictionary);
  const QLocale locale(language);
  if (language.isEmpty() || locale.language() == QLocale::C) return dictionary;
  const QString name = QLocale::languageToString(locale.language());
  if (!language.contains(u'_')) return name;
  return name + QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + u')';
}

}  // namespace velmorant::shell
