// A list of generated rows for a `synthetic` `ViewSpec`: no store, no account, never changes. It serves
// to measure and exercise the list interface with any number of rows; the same seed always gives
// the same rows.
#pragma once

#include <cstdint>
#include <memory>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/views/view_source.hpp"

namespace velmorant {

class SyntheticView final : public ViewSource {
 public:
  SyntheticView(std::uint64_t seed, std::uint32_t rows) : seed_(seed), rows_(rows) {}

  std::uint64_t seed() const { return seed_; }
  std::uint64_t generation() const override { return 0; }
  std::uint32_t count() const override { return rows_; }
  [[nodiscard]] Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const override;
  // The list never changes: the observer is let go at once and never called.
  void set_observer(std::shared_ptr<ViewObserver> observer) override;
  // InvalidArgument "this view does not list its threads".
  [[nodiscard]] Result<ThreadIds> thread_ids() const override;
  // InvalidArgument "this view is not in time order".
  [[nodiscard]] Result<Positions> positions(const std::vector<std::int64_t>& times) const override;

 private:
  std::uint64_t seed_;
  std::uint32_t rows_;
};

namespace views {
// A new synthetic view for a `synthetic` `ViewSpec`; NotConfigured "store (no data directory)" for
// any other `ViewSpec`.
[[nodiscard]] Result<std::unique_ptr<ViewSource>> open_synthetic(const ViewSpec& spec);
}  // namespace views

}  // namespace velmorant
