// Several provider calls of one task in flight together, their values gathered in call order.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmorant/core/async.hpp"

namespace velmorant::engine {

// Runs every call at once, each as a coroutine of its own on the calling task's executor (its
// strand: the values are gathered without a lock), and gives their values in the order of
// `calls` once every one has ended. An exception that escaped a call is thrown here, after the
// others ended. A call outlives the awaiting task when that task is destroyed first (the runtime
// shutting down), so each call must own what it uses.
template <class T>
Awaitable<std::vector<T>> all_at_once(std::vector<std::function<Awaitable<T>()>> calls) {
  struct Join {
    Join(const boost::asio::any_io_executor& executor, std::size_t n) : timer(executor), values(n), left(n) {}
    boost::asio::steady_timer timer;
    std::vector<std::optional<T>> values;
    std::exception_ptr failure;
    std::size_t left;
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto join = std::make_shared<Join>(executor, calls.size());
  join->timer.expires_at(boost::asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto ended = [join, i](std::exception_ptr failure, T value) {
      if (failure) {
        if (!join->failure) join->failure = failure;
      } else {
        join->values[i].emplace(std::move(value));
      }
      if (--join->left == 0) join->timer.cancel();
    };
    boost::asio::co_spawn(executor, std::move(calls[i]), std::move(ended));
  }
  while (join->left > 0) {
    boost::system::error_code ignored;
    co_await join->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  if (join->failure) std::rethrow_exception(join->failure);
  std::vector<T> out;
  out.reserve(join->values.size());
  for (auto& v : join->values) out.push_back(std::move(*v));
  co_return out;
}

}  // namespace velmorant::engine
