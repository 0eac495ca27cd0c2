#pragma once
// A visitor made of lambdas, one per alternative, for std::visit.

namespace runtime {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Spelled out for compilers without aggregate deduction (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace runtime
