#pragma once
// Random bytes from the operating system, as text.

#include <cstddef>
#include <string>

namespace runtime {

// byte_count random bytes as lower-case hex, two digits per byte, most
// significant digit first. Any thread. Stops the program when the OS random
// source fails, since nothing that needs a secret can go on without it.
[[nodiscard]] std::string random_hex(std::size_t byte_count);

}  // namespace runtime
