#pragma once

// The six methods of a live thread list as an abstract class, so that what reads a list (the list
// model) can run over another implementation of it, such as a test double. CoreMailView is the
// core's list behind the generated MailView class.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::bindings {

class MailViewProtocol {
 public:
  virtual ~MailViewProtocol() = default;
  [[nodiscard]] virtual std::uint32_t count() const = 0;
  [[nodiscard]] virtual std::expected<Page, Failure<CoreError>> page(std::uint32_t start, std::uint32_t len) const = 0;
  [[nodiscard]] virtual std::expected<Positions, Failure<CoreError>> positions(
      const std::vector<std::int64_t>& times) const = 0;
  // Called by the core on its view thread; none stops the notifications.
  virtual void setObserver(const std::shared_ptr<ViewObserver>& observer) const = 0;
  [[nodiscard]] virtual ViewSpec spec() const = 0;
  [[nodiscard]] virtual std::expected<ThreadIds, Failure<CoreError>> threadIds() const = 0;
};

class CoreMailView final : public MailViewProtocol {
 public:
  explicit CoreMailView(MailView view) : view_(std::move(view)) {}
  [[nodiscard]] const MailView& mailView() const { return view_; }

  std::uint32_t count() const override { return view_.count(); }
  std::expected<Page, Failure<CoreError>> page(std::uint32_t start, std::uint32_t len) const override {
    return view_.page(start, len);
  }
  std::expected<Positions, Failure<CoreError>> positions(const std::vector<std::int64_t>& times) const override {
    return view_.positions(times);
  }
  void setObserver(const std::shared_ptr<ViewObserver>& observer) const override { view_.setObserver(observer); }
  ViewSpec spec() const override { return view_.spec(); }
  std::expected<ThreadIds, Failure<CoreError>> threadIds() const override { return view_.threadIds(); }

 private:
  MailView view_;
};

}  // namespace velmorant::bindings
