// Label ids become names and colours here. Rows and thread details carry only label ids; the book
// keeps each account's label catalogue, read once through the function it is given, and turns ids
// into `ShownLabel`s for the label chips. The owner drops an account's entry when the core reports
// that its labels changed; a catalogue that cannot be read is never kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::labels {

// A label as a chip shows it.
struct ShownLabel {
  std::string name;
  bindings::LabelColour colour = bindings::LabelColour::grey;
  friend bool operator==(const ShownLabel&, const ShownLabel&) = default;
};

class LabelBook {
 public:
  using Catalogue = std::unordered_map<std::int64_t, bindings::LabelInfo>;
  // Reads an account's labels and groups; nothing when they cannot be read.
  using Read = std::function<std::optional<bindings::LabelList>(std::int64_t account)>;

  explicit LabelBook(Read read);
  // A book reading through the core, a failed read giving nothing.
  static Read coreReader(bindings::Core core);

  // The account's labels by id, read on first use; empty (and not kept) when the read fails.
  const Catalogue& labels(std::int64_t account);
  // The labels of `ids` the catalogue knows, in the order given (repeats repeat); an empty list of
  // ids reads nothing.
  std::vector<ShownLabel> shownLabels(const std::vector<std::int64_t>& ids, std::int64_t account);

  // The cached catalogues; the owner erases an account's entry to have it read again.
  std::unordered_map<std::int64_t, Catalogue> byAccount;

 private:
  Read read_;
};

}  // namespace velmorant::shell::labels
