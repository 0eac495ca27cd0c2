#pragma once
// One HTTP(S) GET through libcurl with the update system's client settings,
// shared by the fetcher and the event stream: the Tovra user agent, http and
// https only, up to five redirects (from https to https only), certificates
// always verified, a limit on connecting and a limit on silence between
// received bytes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ota {

// "Tovra/" and the running version.
[[nodiscard]] std::string user_agent();

// The schemes a redirect may lead to, in curl's list form: "https" for a
// transfer that starts on https, so a redirect cannot take it to plain
// http; "http,https" otherwise.
[[nodiscard]] const char* redirect_protocols(std::string_view url);

struct GetLimits {
    std::chrono::milliseconds connect{};
    // Silence allowed between received bytes once the request is sent.
    std::chrono::milliseconds idle{};
};

struct GetFailure {
    enum class Kind {
        Status,   // an answer of 400 or above; its body was not read
        Idle,     // nothing arrived for the idle limit
        Stopped,  // the body sink asked to stop
        Client,   // anything else: name resolution, connection, TLS, a broken body
    };
    Kind kind = Kind::Client;
    long status = 0;        // the answer's status, for Status
    std::string text;       // the client's description of the failure
    std::string final_url;  // the URL that answered, after any redirects
    long redirects = 0;     // how many redirects were followed
};

// Gets the body in pieces as they arrive; returning false ends the transfer
// with a Stopped failure. Runs on the thread that called http_get.
using BodySink = std::function<bool(std::string_view bytes)>;

// Told the body's length, when the answer announces one, before the first
// piece arrives. The length is the server's word, not a promise.
using SizeHint = std::function<void(std::uint64_t announced)>;

// Runs one GET with a client of its own (nothing is shared between calls),
// sending the extra header lines ("Name: value") and handing the body to the
// sink. Blocks the calling thread for the whole transfer; any thread.
[[nodiscard]] std::expected<void, GetFailure> http_get(const std::string& url, const std::vector<std::string>& headers,
                                                       const GetLimits& limits, const BodySink& on_body,
                                                       const SizeHint& on_size = {});

}  // namespace ota
