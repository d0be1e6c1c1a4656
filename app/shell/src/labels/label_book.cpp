#include "velmorant/shell/labels/label_book.hpp"

namespace velmorant::shell::labels {

LabelBook::LabelBook(Read read) : read_(std::move(read)) {}

LabelBook::Read LabelBook::coreReader(bindings::Core core) {
  return [core](std::int64_t account) mutable -> std::optional<bindings::LabelList> {
    auto list = core.labels(account);
    if (!list) return std::nullopt;
    return std::move(*list);
  };
}

const LabelBook::Catalogue& LabelBook::labels(std::int64_t account) {
  if (const auto found = byAccount.find(account); found != byAccount.end()) return found->second;
  static const Catalogue none;
  std::optional<bindings::LabelList> list = read_ ? read_(account) : std::nullopt;
  if (!list) return none;
  Catalogue catalogue;
  catalogue.reserve(list->labels.size());
  for (auto& label : list->labels) catalogue.emplace(label.id, std::move(label));  // the first of an id wins
  return byAccount.insert_or_assign(account, std::move(catalogue)).first->second;
}

std::vector<ShownLabel> LabelBook::shownLabels(const std::vector<std::int64_t>& ids, std::int64_t account) {
  std::vector<ShownLabel> shown;
  if (ids.empty()) return shown;
  const Catalogue& catalogue = labels(account);
  shown.reserve(ids.size());
  for (const std::int64_t id : ids) {
    if (const auto found = catalogue.find(id); found != catalogue.end()) {
      shown.push_back({found->second.name, found->second.colour});
    }
  }
  return shown;
}

}  // namespace velmorant::shell::labels
