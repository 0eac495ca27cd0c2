#pragma once
// The render service's environment pairs for the engine, set once when the
// service starts and read by the engine supervisor at every spawn.

#include <string>
#include <utility>
#include <vector>

#include "runtime/once_value.hpp"

namespace render_shell {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline runtime::OnceValue<EnvPairs> SHELL_ENV;

// Empty until the render service has started.
inline EnvPairs shell_env() {
    const EnvPairs* pairs = SHELL_ENV.get();
    return pairs ? *pairs : EnvPairs{};
}

}  // namespace render_shell
