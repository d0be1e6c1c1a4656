// The palette's label mode: the account's labels for one or more threads, filtered by what is
// typed (ignoring case and accents), each marked on, off or on some of the threads; Enter adds a
// label to every thread or removes it from all, and the typed text can become a new label, in the
// mailbox or on this computer only (Alt+Enter). The window supplies the reads and writes as
// functions; the palette draws the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/palette/palette_picker.hpp"

namespace velmorant::shell::labels {

class LabelPicker final : public PalettePicker {
 public:
  // The mailbox's naming for the create row: its provider's name and what it calls a label
  // ("label" or "category").
  struct Provider {
    std::string name;
    std::string noun;
  };
  // Which labels the target threads carry and on how many of them; empty when that can't be read.
  using ReadUse = std::function<std::vector<bindings::LabelUse>()>;
  // Adds (true) or removes (false) the label on every target thread.
  using Apply = std::function<void(std::int64_t label, bool add)>;
  // The account's catalogue again; nothing when it can't be read.
  using ReadList = std::function<std::optional<bindings::LabelList>()>;
  // Makes a label of the name, on this computer only when `local`; its id, or nothing on failure.
  using Create = std::function<std::optional<std::int64_t>(const std::string& name, bool local)>;

  // The create rows' ids.
  static constexpr std::int64_t kCreateId = -1;
  static constexpr std::int64_t kCreateLocalId = -2;

  // `threadCount` below 1 counts as 1. Reads the use counts once and loads `catalogue`.
  LabelPicker(int threadCount, const bindings::LabelList& catalogue, ReadUse readUse, Apply apply,
              std::optional<Provider> provider, ReadList readList, Create create);

  [[nodiscard]] std::string placeholder() const override;
  [[nodiscard]] std::string hint() const override;
  std::vector<PickerRow> rows(std::string_view filter) override;
  [[nodiscard]] std::string emptyText(std::string_view filter) const override;
  void choose(const PickerChoice& choice, bool alternate) override;
  void reload() override;

  // Keeps the labels that are not the provider's own, all groups by id (the first of an id wins)
  // and the order of the user's groups.
  void load(const bindings::LabelList& catalogue);
  // Threads per label; the first entry of a repeated label wins.
  static std::unordered_map<std::int64_t, std::uint32_t> useCounts(const std::vector<bindings::LabelUse>& uses);
  // The two create rows for the trimmed text, or none.
  [[nodiscard]] std::vector<PickerRow> createRows(std::string_view trimmed) const;
  // On all the target threads, some of them or none.
  [[nodiscard]] PickerChoice::State state(std::int64_t label) const;

  [[nodiscard]] int threadCount() const { return threadCount_; }
  [[nodiscard]] const std::string& query() const { return query_; }
  [[nodiscard]] const std::vector<bindings::LabelInfo>& labels() const { return labels_; }

 private:
  [[nodiscard]] PickerChoice choice(const bindings::LabelInfo& label, const bindings::LabelGroupInfo* group) const;
  void create(std::string_view trimmed, bool local);
  void readUse();

  int threadCount_;
  std::vector<bindings::LabelInfo> labels_;
  std::vector<std::string> foldedNames_;  // the names for filtering, same order
  std::vector<std::string> loweredNames_;  // the names lower-cased, for the exact-name check
  std::unordered_map<std::int64_t, bindings::LabelGroupInfo> groups_;
  std::vector<std::int64_t> groupOrder_;
  std::unordered_map<std::int64_t, std::uint32_t> use_;
  ReadUse readUse_;
  Apply apply_;
  std::optional<Provider> provider_;
  ReadList readList_;
  Create create_;
  std::string query_;
};

}  // namespace velmorant::shell::labels
