// A thread list for the list's tests and benchmarks: the list order is a vector of thread ids the
// test edits, each row made from its thread id (sender, subject, snippet, flags), pages counted; a
// change is sent to the model's observer and applied at once through a queue the test drives.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <velmorant/bindings/mail_view_protocol.hpp>
#include <velmorant/models/list_model.hpp>
#include <velmorant/models/main_queue.hpp>
#include <velmorant/models/row_flags.hpp>

namespace velmorant::shell::list::testing {

// Work posted to the main thread, run when the test says.
class HandQueue final : public models::MainQueue {
 public:
  void post(std::function<void()> task) override { now_.push_back(std::move(task)); }
  void postAfter(std::chrono::milliseconds, std::function<void()> task) override { later_.push_back(std::move(task)); }
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }
  void run() {
    std::vector<std::function<void()>> tasks;
    tasks.swap(now_);
    for (auto& task : tasks) task();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::function<void()>> now_;
  std::vector<std::function<void()>> later_;
};

class FakeList final : public bindings::MailViewProtocol {
 public:
  explicit FakeList(std::int64_t rows, bindings::ViewSpec spec = bindings::ViewSpec{bindings::ViewSpec::Inbox{7}})
      : spec_(std::move(spec)) {
    for (std::int64_t i = 0; i < rows; ++i) ids.push_back(1000 + i);
  }

  // The row shown for a thread: an unread thread every third, a flag every fifth, attachments
  // every seventh, a summary every fourth, a count of messages that cycles from 1 to 4.
  static bindings::RowSummary rowFor(std::int64_t thread) {
    bindings::RowSummary row;
    row.id = thread * 10;
    row.account = 7;
    row.threadId = thread;
    row.sender = "Sender " + std::to_string(thread % 97) + " Example";
    row.subject = "Subject of thread " + std::to_string(thread);
    row.snippet = "A snippet of the newest message of thread " + std::to_string(thread);
    row.receivedAtUnixMs = 1'765'000'000'000 - thread * 60'000;
    std::uint32_t flags = 0;
    if (thread % 3 != 0) flags |= models::RowFlags::read;
    if (thread % 5 == 0) flags |= models::RowFlags::flagged;
    if (thread % 7 == 0) flags |= models::RowFlags::attachments;
    row.flags = flags;
    row.msgCount = static_cast<std::uint32_t>(1 + thread % 4);
    row.triage = static_cast<bindings::Triage>(thread % 5);
    if (thread % 4 == 0) row.summary = "A short summary of thread " + std::to_string(thread);
    return row;
  }

  std::uint32_t count() const override {
    std::lock_guard hold(lock_);
    return static_cast<std::uint32_t>(ids.size());
  }
  std::expected<bindings::Page, bindings::Failure<bindings::CoreError>> page(std::uint32_t start,
                                                                             std::uint32_t len) const override {
    std::lock_guard hold(lock_);
    ++pagesFetched;
    if (failPages) return std::unexpected(bindings::Failure<bindings::CoreError>(bindings::CoreError{bindings::CoreError::NotFound{}}));
    bindings::Page page{generation, start, static_cast<std::uint32_t>(ids.size()), {}};
    for (std::uint32_t i = start; i < ids.size() && i < start + len; ++i) {
      page.rows.push_back(rows ? rows(ids[i]) : rowFor(ids[i]));
    }
    return page;
  }
  std::expected<bindings::Positions, bindings::Failure<bindings::CoreError>> positions(
      const std::vector<std::int64_t>&) const override {
    return std::unexpected(bindings::Failure<bindings::CoreError>(bindings::CoreError{bindings::CoreError::NotFound{}}));
  }
  void setObserver(const std::shared_ptr<bindings::ViewObserver>& set) const override {
    std::lock_guard hold(lock_);
    observer_ = set;
  }
  bindings::ViewSpec spec() const override { return spec_; }
  std::expected<bindings::ThreadIds, bindings::Failure<bindings::CoreError>> threadIds() const override {
    std::lock_guard hold(lock_);
    if (failIds) return std::unexpected(bindings::Failure<bindings::CoreError>(bindings::CoreError{bindings::CoreError::NotFound{}}));
    return bindings::ThreadIds{generation, ids};
  }

  // Tells the observer of a change to `ids` made by the test (at the next generation).
  void send(bool reset, std::vector<std::uint32_t> removed, std::vector<std::uint32_t> inserted,
            std::vector<std::uint32_t> updated = {}) {
    std::shared_ptr<bindings::ViewObserver> observer;
    bindings::ViewChange change;
    {
      std::lock_guard hold(lock_);
      ++generation;
      change = bindings::ViewChange{generation, static_cast<std::uint32_t>(ids.size()), reset, std::move(removed),
                                    std::move(inserted), std::move(updated)};
      observer = observer_;
    }
    if (observer) observer->changed(std::move(change));
  }

  std::vector<std::int64_t> ids;  // the list order: edit, then `send`
  std::uint64_t generation = 1;
  bool failPages = false;
  bool failIds = false;
  std::function<bindings::RowSummary(std::int64_t)> rows;  // rows of the test's own, else rowFor
  mutable std::int64_t pagesFetched = 0;

 private:
  bindings::ViewSpec spec_;
  mutable std::mutex lock_;
  mutable std::shared_ptr<bindings::ViewObserver> observer_;
};

// A model over a fake list, with the queue that applies its changes.
struct ListFixture {
  explicit ListFixture(std::int64_t rows, bindings::ViewSpec spec = bindings::ViewSpec{bindings::ViewSpec::Inbox{7}})
      : list(std::make_shared<FakeList>(rows, std::move(spec))),
        queue(std::make_shared<HandQueue>()),
        model(models::ListModel::create(list, queue)) {}
  // Sends a change and applies it.
  void change(bool reset, std::vector<std::uint32_t> removed, std::vector<std::uint32_t> inserted,
              std::vector<std::uint32_t> updated = {}) {
    list->send(reset, std::move(removed), std::move(inserted), std::move(updated));
    queue->run();
  }
  std::shared_ptr<FakeList> list;
  std::shared_ptr<HandQueue> queue;
  std::shared_ptr<models::ListModel> model;
};

}  // namespace velmorant::shell::list::testing
