#pragma once
// What the fuzz targets share: a property check that stops the run with a
// report, a private scratch folder, and connected sockets to feed the real
// connection handlers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/fd.hpp"

namespace fuzz_support {

// Stops the process with the property and its place on stderr when the
// condition is false; libFuzzer then saves the input as a crash.
void expect(bool condition, std::string_view property, std::source_location where = std::source_location::current());

// The fuzzer's bytes as text.
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own, made on first use and removed at exit.
[[nodiscard]] const std::filesystem::path& scratch_dir();

// Writes the whole file, replacing what was there.
void write_file(const std::filesystem::path& path, std::string_view content);

struct SocketPair {
    runtime::Fd client;
    runtime::Fd server;
};

// A connected pair of Unix stream sockets with room for `bytes` in flight,
// so the client can send a whole request before the server reads it.
[[nodiscard]] SocketPair socket_pair(std::size_t bytes);

// Sends every byte, then ends the client's sending side.
void send_request(int client, std::string_view bytes);

// Everything the peer sends until it closes its side.
[[nodiscard]] std::string read_to_end(int fd);

}  // namespace fuzz_support
