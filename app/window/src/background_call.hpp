// A blocking call run on a thread of its own, its result handed back on the main thread. The
// thread owns everything the call uses (copies and shared pointers), so it may outlive whoever
// started it; the result is dropped when `context` is gone by then. It is not run on the shared
// thread pool: a sign-in waits on the browser for minutes, and the pool is waited for at exit.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>
#include <thread>
#include <utility>

namespace velmorant::window {

template <class Work, class Done>
void runInBackground(QObject* context, Work work, Done done) {
  using Result = decltype(work());
  auto promise = std::make_shared<QPromise<Result>>();
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
    watcher->deleteLater();
    if (watcher->future().resultCount() > 0) done(watcher->future().result());
  });
  watcher->setFuture(promise->future());
  promise->start();
  std::thread([promise, work = std::move(work)]() mutable {
    promise->addResult(work());
    promise->finish();
  }).detach();
}

}  // namespace velmorant::window
