// What the composer draws over its text without changing it: misspelled words underlined (the
// dictionaries `spellingLanguages` picks, through Enchant) and links in the accent colour,
// underlined. The overlay lives in the layout, so the document read back is untouched.
#pragma once

#include <QStringList>
#include <QSyntaxHighlighter>

#include <expected>
#include <memory>
#include <string>

#include "velmorant/shell/compose/spelling_languages.hpp"

namespace velmorant::enchant {
struct Library;
}  // namespace velmorant::enchant

namespace velmorant::shell {

class SpellDictionary {
 public:
  virtual ~SpellDictionary() = default;
  // True when the word is spelled right in one of the languages.
  [[nodiscard]] virtual bool check(const QString& word) const = 0;
};

// The dictionaries Enchant has for the sources, chosen among those it lists in the order of
// `spellingLanguages`, Enchant loaded on this first use. No Enchant to load, or no dictionary at all
// (each said once on standard error, with the reason): nullptr, so no word is marked.
std::shared_ptr<const SpellDictionary> enchantDictionary(const SpellingSources& sources);
// The same over the library given (`enchant::library()` above).
std::shared_ptr<const SpellDictionary> enchantDictionary(const SpellingSources& sources,
                                                         const std::expected<const enchant::Library*, std::string>& library);
// The languages of the dictionaries Enchant lists, each once, in its order (Enchant loaded on this
// first use); none when it cannot be loaded.
QStringList enchantDictionaries();

class ComposeHighlighter final : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit ComposeHighlighter(QTextDocument* document);
  void setDictionary(std::shared_ptr<const SpellDictionary> dictionary);
  [[nodiscard]] const std::shared_ptr<const SpellDictionary>& dictionary() const { return dictionary_; }
  // Words of the block the dictionary rejects, as (start, length) within the block.
  [[nodiscard]] QList<QPair<int, int>> misspelled(const QString& text) const;

 protected:
  void highlightBlock(const QString& text) override;

 private:
  std::shared_ptr<const SpellDictionary> dictionary_;
};

}  // namespace velmorant::shell
