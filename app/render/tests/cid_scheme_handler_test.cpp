/*
 * Checks how an inline image address is split and how CidSchemeHandler carries a task from `start`
 * to its answer. The handler compares the address's token with its scope, asks the scope's
 * resolver on another thread and answers the task back on the main thread; where there is nothing
 * to ask, the answer comes within `start` itself. FakeTask records its answers, while FakeResolver
 * records the questions and can hold a lookup open, which lets a test stop a task or destroy the
 * handler midway. Asynchronous answers need the event loop, run here through `waitFor` or
 * `settle`.
 */
#include "velmorant/render/cid_scheme_handler.hpp"

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include <QThread>

#include "support/wait.hpp"

namespace velmorant::render {
namespace {

using render::testing::settle;
using render::testing::waitFor;

TEST(CidAddress, Parts) {
  struct Case {
    const char* url;
    std::optional<CidAddress> want;
  };
  // The first slash ends the token, so `tok/part/1` gives `tok` and `part/1`. The query does not
  // count: in `tok?vl-retry-1/x` the only slash lies in it, so there is no address. `%2B` becomes
  // `+`, but `%zz` is not hex and `%FF` is not UTF-8, and both stay as written.
  const Case cases[] = {
      {"vl-cid:tok/image1", CidAddress{"tok", "image1"}},
      {"vl-cid:tok/part/1", CidAddress{"tok", "part/1"}},
      {"vl-cid:tok/image1?vl-retry-1700000000000", CidAddress{"tok", "image1"}},
      {"vl-cid:tok/a%2Bb", CidAddress{"tok", "a+b"}},
      {"vl-cid:tok/a%zz", CidAddress{"tok", "a%zz"}},
      {"vl-cid:tok/a%FF", CidAddress{"tok", "a%FF"}},
      {"vl-cid:tok/", CidAddress{"tok", ""}},
      {"vl-cid:tok", std::nullopt},
      {"vl-cid:tok?vl-retry-1/x", std::nullopt},
      {"https://tok/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parseCidAddress(QUrl(c.url)), c.want);
  }
}

class FakeTask : public CidTask {
 public:
  explicit FakeTask(QString url) : url_(std::move(url)) {}
  QUrl url() const override { return QUrl(url_); }
  void answer(const std::optional<bindings::InlineImage>& image) override {
    answers.push_back(image);
    answeredOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  std::vector<std::optional<bindings::InlineImage>> answers;
  bool answeredOnMain = false;

 private:
  QString url_;
};

// Answers an image for every content id but "missing"; can hold its answers until released.
class FakeResolver : public CidResolver {
 public:
  std::optional<bindings::InlineImage> image(const QString& cid) override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(cid);
      // Sticky: one lookup on the main thread is enough to leave it true.
      onMain = onMain || QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    // Waits outside the lock, or `askedCopy` would block the main thread while a lookup is held.
    if (holding) gate.acquire();
    if (cid == "missing") return std::nullopt;
    return bindings::InlineImage{{'P', 'N', 'G'}, "image/png"};
  }
  std::vector<QString> askedCopy() {
    std::lock_guard lock(mutex_);
    return asked;
  }
  std::atomic<bool> holding = false;
  std::counting_semaphore<16> gate{0};
  std::atomic<bool> onMain = false;

 private:
  std::mutex mutex_;
  std::vector<QString> asked;
};

TEST(CidSchemeHandler, AnswersTheCurrentTokenOffTheMainThread) {
  auto resolver = std::make_shared<FakeResolver>();
  CidSchemeHandler handler;
  handler.setScope(CidSchemeHandler::Scope{"tok", resolver});
  FakeTask found("vl-cid:tok/a%2Bb?vl-retry-17");
  FakeTask missing("vl-cid:tok/missing");
  handler.start(&found);
  handler.start(&missing);
  ASSERT_TRUE(waitFor([&] { return !found.answers.empty() && !missing.answers.empty(); }));
  ASSERT_TRUE(found.answers[0].has_value());
  EXPECT_EQ(found.answers[0]->mime, "image/png");
  EXPECT_FALSE(missing.answers[0].has_value());
  EXPECT_TRUE(found.answeredOnMain);
  EXPECT_FALSE(resolver->onMain);
  const auto asked = resolver->askedCopy();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), QString("a+b")), 1);
  EXPECT_EQ(handler.liveCount(), 0u);
}

TEST(CidSchemeHandler, NotFoundAtOnceWithoutAMatchingScope) {
  auto resolver = std::make_shared<FakeResolver>();
  CidSchemeHandler handler;
  FakeTask noScope("vl-cid:tok/a");
  handler.start(&noScope);
  handler.setScope(CidSchemeHandler::Scope{"new", resolver});
  FakeTask oldToken("vl-cid:old/a");
  FakeTask noSlash("vl-cid:new");
  handler.start(&oldToken);
  handler.start(&noSlash);
  // The token matches now, so only the null resolver can end this one early.
  handler.setScope(CidSchemeHandler::Scope{"new", nullptr});
  FakeTask noResolver("vl-cid:new/a");
  handler.start(&noResolver);
  for (FakeTask* task : {&noScope, &oldToken, &noSlash, &noResolver}) {
    ASSERT_EQ(task->answers.size(), 1u);  // answered synchronously, before any event runs
    EXPECT_FALSE(task->answers[0].has_value());
  }
  EXPECT_TRUE(resolver->askedCopy().empty());
}

TEST(CidSchemeHandler, StoppedTasksAreNeverAnswered) {
  auto resolver = std::make_shared<FakeResolver>();
  resolver->holding = true;
  auto handler = std::make_unique<CidSchemeHandler>();
  handler->setScope(CidSchemeHandler::Scope{"tok", resolver});
  auto stopped = std::make_unique<FakeTask>("vl-cid:tok/a");
  FakeTask kept("vl-cid:tok/b");
  FakeTask orphan("vl-cid:tok/c");
  handler->start(stopped.get());
  handler->start(&kept);
  // Both lookups have begun, so the stop below comes too late to prevent its lookup; only the
  // answer can be dropped.
  ASSERT_TRUE(waitFor([&] { return resolver->askedCopy().size() == 2; }));
  handler->stop(stopped.get());
  // With the task destroyed, a late answer would touch freed memory.
  stopped.reset();
  resolver->gate.release(2);
  ASSERT_TRUE(waitFor([&] { return !kept.answers.empty(); }));
  settle(std::chrono::milliseconds(50));
  EXPECT_EQ(handler->liveCount(), 0u);

  // The handler going away while a lookup runs: the result is dropped.
  handler->start(&orphan);
  ASSERT_TRUE(waitFor([&] { return resolver->askedCopy().size() == 3; }));
  // Goes before the gate opens: a destructor that waited for the running lookup would hang here.
  handler.reset();
  resolver->gate.release(1);
  settle(std::chrono::milliseconds(100));
  EXPECT_TRUE(orphan.answers.empty());
}

}  // namespace
}  // namespace velmorant::render
