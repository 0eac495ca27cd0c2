#pragma once
// Value-or-error for every fallible operation, and TRY to unwrap or return.

#include <expected>
#include <string>
#include <utility>

namespace runtime {

// Most errors are a finished English text; modules that must tell causes
// apart define their own small error type instead.
template <class T>
using Result = std::expected<T, std::string>;

[[nodiscard]] inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>&& result) {
    return std::move(*result);
}
template <class E>
void take_value(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace runtime

// Evaluates an expected; on error returns it from the enclosing function,
// otherwise yields the value (nothing for expected<void>). Each use names its
// own variable, so a TRY inside another's argument shadows nothing. Not
// beside other members of a braced initializer: its return skips their
// destructors.
#define TRY(...) TOVRA_TRY_AS_(TOVRA_TRY_NAME_(__COUNTER__), __VA_ARGS__)
#define TOVRA_TRY_NAME_(n) TOVRA_TRY_JOIN_(tovra_try_result_, n)
#define TOVRA_TRY_JOIN_(a, b) a##b
#define TOVRA_TRY_AS_(name, ...)                                    \
    ({                                                              \
        auto name = (__VA_ARGS__);                                  \
        if (!name) return std::unexpected(std::move(name).error()); \
        ::runtime::detail::take_value(std::move(name));             \
    })
