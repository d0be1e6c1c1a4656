// The runtime's asynchronous operation: a coroutine on Boost.Asio that yields its result. Every
// asynchronous provider operation owns its arguments and ends with a value or a `ProviderError`.
#pragma once

#include <utility>  // Asio 1.74's awaitable uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "velmorant/core/provider_error.hpp"

namespace velmorant {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

// An asynchronous provider operation.
template <class T>
using ProviderTask = boost::asio::awaitable<ProviderResult<T>>;

}  // namespace velmorant
