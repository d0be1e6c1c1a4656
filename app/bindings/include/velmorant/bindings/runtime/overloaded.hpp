// One visitor out of several lambdas, for std::visit over the interface's variants.
#pragma once

namespace velmorant::bindings {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmorant::bindings
