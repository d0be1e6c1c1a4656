/*
 * Builds the content rules as JSON text, parses that text into rule objects and decides from them
 * whether a request is blocked. Compiling makes two lists, one that blocks a fixed set of schemes
 * and one that adds an exception for https images, and sends both through the same strict parser.
 * The exception works only by its place: rules are evaluated in list order and the last one that
 * matches wins. After compiling, the lists are held as shared constant objects.
 */
#include "velmorant/render/content_rules.hpp"

#include <array>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace velmorant::render {
namespace {

// A URL whose scheme is absent here matches no generated rule and so passes, which is how
// "vl-mail:" and "vl-cid:" get through.
constexpr std::array<const char*, 7> kBlockedSchemes = {"http", "https", "ws", "wss", "ftp", "file",
                                                        "blob"};

// Has to stand after the block rules, since it lifts only what earlier rules decided. Being
// limited to "image", it leaves an https script blocked.
constexpr char kHttpsImagesRule[] =
    R"({"trigger":{"url-filter":"^https:","resource-type":["image"]},"action":{"type":"ignore-previous-rules"}})";

RenderingError notCompiled(const QString& identifier, const QString& why) {
  return RenderingError{RenderingError::Kind::rulesDidNotCompile,
                        QStringLiteral("%1: %2").arg(identifier, why)};
}

const QStringList& knownResourceTypes() {
  static const QStringList types = {"document", "image",  "style-sheet",  "script",
                                    "font",     "raw",    "svg-document", "media",
                                    "popup",    "ping",   "fetch",        "websocket",
                                    "other",    "csp-report"};
  return types;
}

}  // namespace

QString blockAllRulesJson() {
  QStringList rules;
  for (const char* scheme : kBlockedSchemes) {
    rules << QStringLiteral(R"({"trigger":{"url-filter":"^%1:"},"action":{"type":"block"}})")
                 .arg(QLatin1String(scheme));
  }
  return QLatin1Char('[') + rules.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString httpsImagesRulesJson() {
  QString text = blockAllRulesJson();
  // Drops the closing bracket so that one more rule can be appended; the comma that follows is
  // valid JSON only because the block list is never empty.
  text.chop(1);
  return text + QLatin1Char(',') + QLatin1String(kHttpsImagesRule) + QLatin1Char(']');
}

// One bad rule rejects the whole list, so a caller never gets a partly parsed one. An empty array
// is accepted and blocks nothing.
std::expected<ContentRuleList, RenderingError> ContentRuleList::parse(const QString& identifier,
                                                                      const QString& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    return std::unexpected(notCompiled(identifier, error.errorString()));
  }
  if (!doc.isArray()) return std::unexpected(notCompiled(identifier, "not a list of rules"));
  ContentRuleList list;
  list.identifier_ = identifier;
  for (const QJsonValue& item : doc.array()) {
    // Qt turns a missing or wrongly typed value into an empty object, so an item that is no object
    // ends at the url-filter check below.
    const QJsonObject trigger = item.toObject().value("trigger").toObject();
    const QJsonObject action = item.toObject().value("action").toObject();
    const QJsonValue filter = trigger.value("url-filter");
    if (!filter.isString()) return std::unexpected(notCompiled(identifier, "a rule has no url-filter"));
    ContentRule rule;
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (!trigger.value("url-filter-is-case-sensitive").toBool(false)) {
      options |= QRegularExpression::CaseInsensitiveOption;
    }
    rule.urlFilter = QRegularExpression(filter.toString(), options);
    if (!rule.urlFilter.isValid()) {
      return std::unexpected(notCompiled(identifier, "bad url-filter " + filter.toString()));
    }
    if (trigger.contains("resource-type")) {
      const QJsonValue types = trigger.value("resource-type");
      // An empty list is refused because `blocks` reads empty resource types as "applies to every
      // type".
      if (!types.isArray() || types.toArray().isEmpty()) {
        return std::unexpected(notCompiled(identifier, "resource-type is not a list"));
      }
      for (const QJsonValue& type : types.toArray()) {
        if (!knownResourceTypes().contains(type.toString())) {
          return std::unexpected(notCompiled(identifier, "unknown resource-type"));
        }
        rule.resourceTypes << type.toString();
      }
    }
    const QString kind = action.value("type").toString();
    if (kind == "block") {
      rule.action = ContentRule::Action::block;
    } else if (kind == "ignore-previous-rules") {
      rule.action = ContentRule::Action::ignorePreviousRules;
    } else {
      return std::unexpected(notCompiled(identifier, "unknown action " + kind));
    }
    list.rules_.push_back(std::move(rule));
  }
  return list;
}

// With the https images list, an https image is first set to blocked by "^https:", then cleared by
// the final rule; an http image matches only "^http:" and stays blocked. No match means not
// blocked.
bool ContentRuleList::blocks(const QUrl& url, const QString& resourceType) const {
  const QString text = url.toString(QUrl::FullyEncoded);
  bool blocked = false;
  for (const ContentRule& rule : rules_) {
    if (!rule.resourceTypes.isEmpty() && !rule.resourceTypes.contains(resourceType)) continue;
    if (!rule.urlFilter.match(text).hasMatch()) continue;
    blocked = rule.action == ContentRule::Action::block;
  }
  return blocked;
}

std::expected<CompiledContentRules, RenderingError> CompiledContentRules::compile() {
  auto list = ContentRuleList::parse(QLatin1String(kBlockAllIdentifier), blockAllRulesJson());
  if (!list) return std::unexpected(list.error());
  auto images = ContentRuleList::parse(QLatin1String(kHttpsImagesIdentifier), httpsImagesRulesJson());
  if (!images) return std::unexpected(images.error());
  return CompiledContentRules{std::make_shared<const ContentRuleList>(std::move(*list)),
                              std::make_shared<const ContentRuleList>(std::move(*images))};
}

}  // namespace velmorant::render
