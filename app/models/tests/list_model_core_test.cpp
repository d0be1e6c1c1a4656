// The list model over a synthetic list of the real core library, through the generated bindings.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "velmorant/models/list_model.hpp"

namespace velmorant::models {
namespace {

class SameThreadQueue final : public MainQueue {
 public:
  void post(std::function<void()>) override {}
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {}
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
};

TEST(ListModelOverTheCore, ReadsASyntheticListPageByPage) {
  bindings::Core core(bindings::CoreConfig{""}, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto opened = core.openView(bindings::ViewSpec{bindings::ViewSpec::Synthetic{1050, 5}});
  ASSERT_TRUE(opened.has_value());
  const bindings::MailView direct = *opened;
  auto model = ListModel::create(std::make_shared<bindings::CoreMailView>(std::move(*opened)),
                                 std::make_shared<SameThreadQueue>());
  EXPECT_EQ(model->count(), 1050);
  EXPECT_EQ(model->spec(), (bindings::ViewSpec{bindings::ViewSpec::Synthetic{1050, 5}}));
  ASSERT_TRUE(model->generation().has_value());

  const auto expected = direct.page(1000, 50);
  ASSERT_TRUE(expected.has_value());
  for (std::int64_t i = 1000; i < 1050; ++i) {
    auto row = model->row(i);
    ASSERT_TRUE(row.has_value()) << i;
    EXPECT_EQ(*row, expected->rows[static_cast<std::size_t>(i - 1000)]);
  }
  EXPECT_FALSE(model->row(1050).has_value());
  EXPECT_FALSE(model->takeMissedRows());
  const std::int64_t thread = expected->rows[20].threadId;
  EXPECT_EQ(model->indexOfThread(thread, 1000), 1020);
  EXPECT_EQ(model->threadIds(), std::nullopt) << "generated rows have no thread list";
  model->detach();
}

}  // namespace
}  // namespace velmorant::models
