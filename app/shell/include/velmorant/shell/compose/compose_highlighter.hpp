// What the composer draws over its text without changing it: misspelled words underlined (the
// user's languages through Enchant) and links in the accent colour, underlined. The overlay lives
// in the layout, so the document read back is untouched.
#pragma once

#include <QStringList>
#include <QSyntaxHighlighter>

#include <expected>
#include <memory>
#include <string>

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

// The dictionaries Enchant has for the languages (e.g. "en_US"), Enchant loaded on this first use;
// none found, or no Enchant to load (said once on standard error, with the reason): nullptr.
std::shared_ptr<const SpellDictionary> enchantDictionary(const QStringList& languages);
// The same over the library given (`enchant::library()` above).
std::shared_ptr<const SpellDictionary> enchantDictionary(const QStringList& languages,
                                                         const std::expected<const enchant::Library*, std::string>& library);
// The user's languages: LANGUAGE, then the system locale's UI languages.
QStringList userLanguages();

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
