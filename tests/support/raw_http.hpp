#pragma once
// A raw HTTP exchange over a loopback socket, for tests that must send
// malformed requests and see the exact answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct RawAnswer {
    std::string raw;  // every byte received until the server closed
    int status = 0;   // 0 when the answer is not HTTP
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    [[nodiscard]] std::string header(std::string_view name) const;
};

enum class AfterSend { KeepOpen, CloseWrite };

// Connects to 127.0.0.1:port, sends the bytes (then, with CloseWrite, ends
// the sending side), and reads until the server closes. Throws when it
// cannot connect; `raw` holds " reset" appended when the read was reset.
[[nodiscard]] RawAnswer raw_exchange(std::uint16_t port, std::string_view bytes, AfterSend after = AfterSend::KeepOpen);

// A complete POST with the given token ("" for no Authorization header).
[[nodiscard]] std::string post_request(std::string_view path, std::string_view token, std::string_view body);

[[nodiscard]] RawAnswer parse_raw_answer(std::string raw);

}  // namespace test_support
