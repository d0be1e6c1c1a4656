// The two network-blocking rule lists of mail pages: their exact JSON texts, their identifiers,
// and the parsed lists a page's request filter applies. The texts are parsed at every launch;
// nothing is stored between launches.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "velmorant/render/rendering_error.hpp"

namespace velmorant::render {

inline constexpr char kBlockAllIdentifier[] = "co.tevrin.velmorant.mail-network-block.v1";
inline constexpr char kHttpsImagesIdentifier[] =
    "co.tevrin.velmorant.mail-network-block-https-images.v1";

// The JSON of the list that blocks every network load, and of the list that lets https images
// through.
[[nodiscard]] QString blockAllRulesJson();
[[nodiscard]] QString httpsImagesRulesJson();

// One parsed rule: a URL filter (a regular expression, ASCII case ignored unless the rule asks
// otherwise), the resource types it is limited to (empty: all) and what it does.
struct ContentRule {
  enum class Action { block, ignorePreviousRules };
  QRegularExpression urlFilter;
  QStringList resourceTypes;
  Action action = Action::block;
};

class ContentRuleList {
 public:
  // Parses a list's JSON text; a text that is not a list of valid rules gives
  // `RenderingError::Kind::rulesDidNotCompile`.
  [[nodiscard]] static std::expected<ContentRuleList, RenderingError> parse(const QString& identifier,
                                                                             const QString& json);

  [[nodiscard]] const QString& identifier() const { return identifier_; }
  [[nodiscard]] std::size_t size() const { return rules_.size(); }

  // Whether a load of `url` as `resourceType` ("image", "style-sheet", "script", "font",
  // "document", "media", "fetch", "ping", "websocket", "other") is blocked: the rules are taken in
  // order, a matching block rule blocks, a matching ignore-previous-rules rule lifts every block
  // before it.
  [[nodiscard]] bool blocks(const QUrl& url, const QString& resourceType) const;

 private:
  QString identifier_;
  std::vector<ContentRule> rules_;
};

// Both lists, shared by every mail page (copies share the parsed rules).
struct CompiledContentRules {
  std::shared_ptr<const ContentRuleList> list;              // blocks everything
  std::shared_ptr<const ContentRuleList> remoteImagesList;  // lets https images through

  // Parses both texts; an error in the first stops before the second is tried.
  [[nodiscard]] static std::expected<CompiledContentRules, RenderingError> compile();
};

}  // namespace velmorant::render
