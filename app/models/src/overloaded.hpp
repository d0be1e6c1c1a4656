// A visitor made of lambdas, one per alternative of a variant.
#pragma once

namespace velmorant::models::detail {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace velmorant::models::detail
