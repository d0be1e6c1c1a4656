// The list model over a synthetic list of the real core library, through the generated bindings.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "velmorant/models/list_model.hpp"
#include "velmorant/models/search_controller.hpp"
#include "velmorant/testing/temp_folder.hpp"

namespace velmorant::models {
namespace {

// Drops every task it is given, so nothing posted ever runs; the tests below rely only on what the
// model reads directly. The main thread is the one that creates the queue.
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
  // Copied before the move below empties the result. Reading through this second handle gives the
  // expected rows without going through the model.
  const bindings::MailView direct = *opened;
  auto model = ListModel::create(std::make_shared<bindings::CoreMailView>(std::move(*opened)),
                                 std::make_shared<SameThreadQueue>());
  EXPECT_EQ(model->count(), 1050);
  EXPECT_EQ(model->spec(), (bindings::ViewSpec{bindings::ViewSpec::Synthetic{1050, 5}}));
  ASSERT_TRUE(model->generation().has_value());

  // The last 50 of 1050 rows, so index i of the list is at i - 1000 in this page.
  const auto expected = direct.page(1000, 50);
  ASSERT_TRUE(expected.has_value());
  for (std::int64_t i = 1000; i < 1050; ++i) {
    auto row = model->row(i);
    ASSERT_TRUE(row.has_value()) << i;
    EXPECT_EQ(*row, expected->rows[static_cast<std::size_t>(i - 1000)]);
  }
  // 1050 is one past the end. Such an index gives no row and does not count as a missed one.
  EXPECT_FALSE(model->row(1050).has_value());
  EXPECT_FALSE(model->takeMissedRows());
  const std::int64_t thread = expected->rows[20].threadId;
  // Row 20 of the page is row 1020 of the list, 20 away from where the search starts and so within
  // its reach.
  EXPECT_EQ(model->indexOfThread(thread, 1000), 1020);
  EXPECT_EQ(model->threadIds(), std::nullopt) << "generated rows have no thread list";
  model->detach();
}

// A search made over the core comes with the list model over its session's result list.
TEST(ListModelOverTheCore, ASearchOverTheCoreShowsItsResultsThroughAListModel) {
  const velmorant::testing::TempFolder temp("velmorant-models");
  const std::string folder = temp.path().string();
  {
    bindings::Core core(bindings::CoreConfig{folder}, nullptr, nullptr, nullptr, nullptr, nullptr);
    const auto account = core.seedDemoMailbox(30);
    ASSERT_TRUE(account.has_value());
    auto made = SearchController::create(core, *account, {}, nullptr, std::make_shared<SameThreadQueue>());
    ASSERT_TRUE(made.has_value());
    auto controller = std::move(*made);
    const auto& model = controller->model();
    ASSERT_NE(model, nullptr);
    // The view counts in another integer type, so it is widened to the model's signed one before
    // comparing.
    EXPECT_EQ(model->count(), static_cast<std::int64_t>(controller->view().count()));
    ASSERT_TRUE(model->generation().has_value()) << "the first page was read at once";
    if (model->count() > 0) {
      EXPECT_TRUE(model->row(0).has_value());
    }
    EXPECT_FALSE(model->takeMissedRows());
    // The model lets go of its view before the controller ends the session that the view belongs
    // to.
    model->detach();
    controller->end();
  }
}

}  // namespace
}  // namespace velmorant::models
