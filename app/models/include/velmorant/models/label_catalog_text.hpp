// The rows and sentences with which the interface presents an account's labels: groups and their
// labels in order, the next free colour, and what renaming, recolouring and deleting will do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

class LabelCatalogText {
 public:
  // Where colours the provider cannot keep are kept.
  static constexpr const char* kPlace = "this computer";

  // A group header; no group is the header of the labels outside every group.
  struct GroupHeader {
    std::optional<bindings::LabelGroupInfo> group;
    friend bool operator==(const GroupHeader&, const GroupHeader&) = default;
  };
  using Row = std::variant<GroupHeader, bindings::LabelInfo>;
  // What systemText describes: nothing, a group, or a label.
  using SystemSubject = std::variant<std::monostate, bindings::LabelGroupInfo, bindings::LabelInfo>;

  static std::vector<Row> rows(const std::vector<bindings::LabelInfo>& labels,
                               const std::vector<bindings::LabelGroupInfo>& groups);
  // The first colour of `colours` no label uses; grey when there is none.
  static bindings::LabelColour nextColour(const std::vector<bindings::LabelInfo>& labels,
                                          const std::vector<bindings::LabelColour>& colours);
  // The same over the core's list of label colours.
  static bindings::LabelColour nextColour(const std::vector<bindings::LabelInfo>& labels);

  static std::string noun(bindings::LabelCatalog catalog);
  static std::string countPhrase(std::uint64_t count, const std::string& noun);
  static std::string usage(const std::optional<bindings::LabelUsage>& usage);
  static std::string syncNote(std::optional<bindings::LabelCatalog> catalog, const std::string& provider,
                              const std::string& place = kPlace);
  static std::string consentNote(const std::string& place = kPlace);
  static bool canRename(const bindings::LabelInfo& label, bindings::LabelCatalog catalog);
  static std::string renameNote(const std::string& provider, bindings::LabelCatalog catalog);
  static std::string scopeText(const bindings::LabelInfo& label, const std::string& provider,
                               bindings::LabelCatalog catalog);
  static std::vector<std::string> scopeChoices(const std::string& provider, bindings::LabelCatalog catalog);
  static std::string colourNote(const bindings::LabelInfo& label, bindings::LabelCatalog catalog,
                                const std::string& provider, const std::string& place = kPlace);
  static std::string editNote(const bindings::LabelInfo& label, bindings::LabelCatalog catalog,
                              const std::string& provider, const std::string& place = kPlace);
  static std::string groupTitle(const std::string& name, bool exclusive);
  static std::string deleteTitle(const bindings::LabelInfo& label);
  static std::string deleteMessage(const bindings::LabelInfo& label, const std::optional<bindings::LabelUsage>& usage,
                                   const std::string& provider, const std::string& place = kPlace);
  static std::string systemText(const SystemSubject& subject, const std::vector<bindings::LabelInfo>& labels,
                                const std::vector<bindings::LabelGroupInfo>& groups, const std::string& provider);
};

}  // namespace velmorant::models
