#pragma once
// A stand-in for the update service on 127.0.0.1 over plain HTTP: envelopes
// at /api/update/<asset>.json, payload and patch files at any path, error
// statuses, stalled and slow bodies, and the event stream at
// /api/update/stream. Unknown paths answer 404. Routes match the request's
// path without its query. Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_keys.hpp"

namespace test_support {

struct Route {
    std::uint16_t status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // extra head lines
    // Send only this many body bytes (the head still declares the whole
    // length), then stay silent until the server stops.
    std::optional<std::size_t> stall_after{};
    // Send the body in chunks of this size with a pause before each.
    std::size_t chunk = 0;
    std::chrono::milliseconds pause{0};
};

// "/api/update/{asset}.json", where the shell looks for the asset's manifest.
[[nodiscard]] std::string manifest_path(std::string_view asset);

class UpdateServer {
public:
    UpdateServer();
    // Ends open streams and stalled answers, then stops the server.
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return server_.port(); }
    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] std::string base_url() const;
    // base_url() followed by path.
    [[nodiscard]] std::string url(std::string_view path) const;

    // Replaces whatever path answered before.
    void serve(const std::string& path, Route route);
    void serve_envelope(std::string_view asset, std::string envelope_text);
    // The manifest text for the asset, in an envelope signed by the key.
    void serve_manifest(std::string_view asset, std::string_view manifest, const manifest_signing::TestKey& key);

    // The stream answers 200 text/event-stream with a body that has no
    // length and carries what is sent while the connection is open (unless
    // a route for its path says otherwise).
    // Writes "data: {data}\n\n" to every open stream.
    void send_event(std::string_view data);
    // Writes the bytes as they are to every open stream.
    void send_stream_bytes(std::string_view bytes);
    // Ends the body of every open stream.
    void end_streams();
    // True once count stream connections were opened within the timeout.
    bool wait_for_streams(std::size_t count, std::chrono::milliseconds timeout) const;

    [[nodiscard]] std::vector<Request> requests() const { return server_.requests(); }
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
        return server_.wait_for_requests(count, timeout);
    }
    // The targets (path and query) requested so far, in arrival order.
    [[nodiscard]] std::vector<std::string> targets() const;
    // How many requests asked for the path (their query ignored) so far.
    [[nodiscard]] std::size_t request_count(std::string_view path) const;
    // True once at least count requests for the path arrived within the timeout.
    bool wait_for_path(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    Reply answer(const Request& request);
    Reply answer_route(const Route& route);
    Reply answer_stream();
    void follow_stream(Connection& connection);
    void broadcast(std::optional<std::string> chunk);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Route, std::less<>> routes_;
    // Everything sent to streams, in order; nothing marks an end of the body.
    std::vector<std::optional<std::string>> stream_chunks_;
    std::size_t streams_opened_ = 0;
    bool stopping_ = false;
    // Last, so that it stops (and joins its threads) before the state above goes.
    LoopbackServer server_;
};

}  // namespace test_support
