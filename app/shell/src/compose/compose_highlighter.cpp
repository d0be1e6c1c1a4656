#include "velmorant/shell/compose/compose_highlighter.hpp"

#include <QTextBlock>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "velmorant/enchant/library.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

class EnchantDictionary final : public SpellDictionary {
 public:
  EnchantDictionary(const enchant::Library& lib, EnchantBroker* broker, std::vector<EnchantDict*> dicts)
      : lib_(lib), broker_(broker), dicts_(std::move(dicts)) {}
  ~EnchantDictionary() override {
    for (EnchantDict* dict : dicts_) lib_.broker_free_dict(broker_, dict);
    lib_.broker_free(broker_);
  }
  EnchantDictionary(const EnchantDictionary&) = delete;
  EnchantDictionary& operator=(const EnchantDictionary&) = delete;

  bool check(const QString& word) const override {
    const QByteArray utf8 = word.toUtf8();
    const std::lock_guard lock(mutex_);
    for (EnchantDict* dict : dicts_) {
      if (lib_.dict_check(dict, utf8.constData(), utf8.size()) == 0) return true;
    }
    return false;
  }

 private:
  const enchant::Library& lib_;  // loaded for the rest of the process
  EnchantBroker* broker_;
  std::vector<EnchantDict*> dicts_;
  mutable std::mutex mutex_;
};

// The languages of the dictionaries the broker's providers offer, each once, in Enchant's order.
QStringList listedDictionaries(const enchant::Library& lib, EnchantBroker* broker) {
  QStringList names;
  lib.broker_list_dicts(
      broker,
      [](const char* const tag, const char* const, const char* const, const char* const, void* data) {
        auto& list = *static_cast<QStringList*>(data);
        // Two providers may offer the same language: it is listed once.
        if (const QString name = QString::fromUtf8(tag); !name.isEmpty() && !list.contains(name)) list << name;
      },
      &names);
  return names;
}

bool worthChecking(QStringView word) {
  bool letter = false;
  for (const QChar c : word) {
    if (c.isDigit()) return false;
    letter = letter || c.isLetter();
  }
  return letter;
}

}  // namespace

std::shared_ptr<const SpellDictionary> enchantDictionary(const SpellingSources& sources) {
  return enchantDictionary(sources, enchant::library());
}

std::shared_ptr<const SpellDictionary> enchantDictionary(const SpellingSources& sources,
                                                         const std::expected<const enchant::Library*, std::string>& library) {
  if (!library) {
    // Every composer asks; the reason is worth saying once.
    static std::once_flag said;
    std::call_once(said, [&] { std::fprintf(stderr, "velmorant: no spelling check: %s\n", library.error().c_str()); });
    return nullptr;
  }
  const enchant::Library& lib = **library;
  EnchantBroker* broker = lib.broker_init();
  if (broker == nullptr) return nullptr;
  const QStringList available = listedDictionaries(lib, broker);
  if (available.isEmpty()) {
    lib.broker_free(broker);
    static std::once_flag said;
    std::call_once(said, [] {
      std::fputs("velmorant: no spelling check: the spelling library has no dictionary (hunspell-en-us, for one, "
                 "gives English)\n",
                 stderr);
    });
    return nullptr;
  }
  std::vector<EnchantDict*> dicts;
  for (const QString& language : spellingLanguages(sources, available)) {
    const QByteArray name = language.toUtf8();
    if (EnchantDict* dict = lib.broker_request_dict(broker, name.constData())) dicts.push_back(dict);
  }
  if (dicts.empty()) {
    lib.broker_free(broker);
    return nullptr;
  }
  return std::make_shared<EnchantDictionary>(lib, broker, std::move(dicts));
}

QStringList enchantDictionaries() {
  const auto library = enchant::library();
  if (!library) return {};
  EnchantBroker* broker = (*library)->broker_init();
  if (broker == nullptr) return {};
  QStringList names = listedDictionaries(**library, broker);
  (*library)->broker_free(broker);
  return names;
}

ComposeHighlighter::ComposeHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void ComposeHighlighter::setDictionary(std::shared_ptr<const SpellDictionary> dictionary) {
  dictionary_ = std::move(dictionary);
  rehighlight();
}

QList<QPair<int, int>> ComposeHighlighter::misspelled(const QString& text) const {
  QList<QPair<int, int>> words;
  if (!dictionary_) return words;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  qsizetype previous = 0;
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    const QString word = text.mid(previous, next - previous);
    if (worthChecking(word) && !dictionary_->check(word)) {
      words.append({static_cast<int>(previous), static_cast<int>(next - previous)});
    }
    previous = next;
  }
  return words;
}

void ComposeHighlighter::highlightBlock(const QString& text) {
  // Links: the accent, underlined.
  const QTextBlock block = currentBlock();
  QList<QPair<int, int>> links;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
    links.append({fragment.position() - block.position(), fragment.length()});
    QTextCharFormat look;
    look.setForeground(Theme::accentColour().resolve());
    look.setFontUnderline(true);
    setFormat(links.back().first, links.back().second, look);
  }
  for (const auto& [start, length] : misspelled(text)) {
    const bool inLink = std::any_of(links.begin(), links.end(), [&](const QPair<int, int>& link) {
      return start < link.first + link.second && link.first < start + length;
    });
    if (inLink) continue;
    QTextCharFormat look = format(start);
    look.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    look.setUnderlineColor(Theme::error().resolve());
    setFormat(start, length, look);
  }
}

}  // namespace velmorant::shell
