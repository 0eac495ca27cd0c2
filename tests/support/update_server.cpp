#include "support/update_server.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/manifest_signing.hpp"
#include "support/wait_until.hpp"

namespace test_support {
namespace {

constexpr std::string_view STREAM_PATH = "/api/update/stream";

// "/a.json?x=1" gives "/a.json"; a target without '?' comes back whole, since find returns npos
// and substr takes everything.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string head(const Route& route) {
    // The reason phrase is always "Status", and Content-Length is the full body size even when a
    // stalled route sends less.
    std::string head = fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\n", route.status, route.body.size());
    for (const auto& [name, value] : route.headers) head += fmt::format("{}: {}\r\n", name, value);
    return head + "\r\n";
}

// Sends the body in chunks, pausing before each; stops early when the
// server stops or the peer is gone.
void send_in_chunks(Connection& connection, std::string_view body, std::size_t chunk, std::chrono::milliseconds pause) {
    while (!body.empty()) {
        if (connection.wait_for_stop(pause)) return;
        const std::size_t size = std::min(chunk, body.size());
        if (!connection.send(body.substr(0, size))) return;
        body.remove_prefix(size);
    }
}

void wait_until_stopping(Connection& connection) {
    // Waits in one-second steps until wait_for_stop reports true, holding the connection open
    // without sending more.
    while (!connection.wait_for_stop(std::chrono::seconds(1))) {
    }
}

}  // namespace

std::string manifest_path(std::string_view asset) { return fmt::format("/api/update/{}.json", asset); }

// Every request is routed through answer on the loopback server's threads.
UpdateServer::UpdateServer() : server_([this](const Request& request) { return answer(request); }) {}

UpdateServer::~UpdateServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so a follower between its predicate check and its wait cannot miss
        // the wake-up; server_ is destroyed after this body, which stops it.
        stopping_ = true;
    }
    changed_.notify_all();
}

std::string UpdateServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

std::string UpdateServer::url(std::string_view path) const { return base_url() + std::string(path); }

void UpdateServer::serve(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    // insert_or_assign replaces an earlier route for the same path.
    routes_.insert_or_assign(path, std::move(route));
}

void UpdateServer::serve_envelope(std::string_view asset, std::string envelope_text) {
    serve(manifest_path(asset), Route{.body = std::move(envelope_text)});
}

void UpdateServer::serve_manifest(std::string_view asset, std::string_view manifest,
                                  const manifest_signing::TestKey& key) {
    serve_envelope(asset, manifest_signing::signed_envelope(manifest, key));
}

void UpdateServer::send_event(std::string_view data) { broadcast(fmt::format("data: {}\n\n", data)); }

void UpdateServer::send_stream_bytes(std::string_view bytes) { broadcast(std::string(bytes)); }

void UpdateServer::end_streams() { broadcast(std::nullopt); }

bool UpdateServer::wait_for_streams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on each notify; follow_stream notifies whenever it counts a new
    // stream.
    return changed_.wait_for(lock, timeout, [&] { return streams_opened_ >= count; });
}

std::vector<std::string> UpdateServer::targets() const {
    std::vector<std::string> targets;
    for (const Request& request : server_.requests()) targets.push_back(request.target);
    return targets;
}

std::size_t UpdateServer::request_count(std::string_view path) const {
    const std::vector<Request> requests = server_.requests();
    return static_cast<std::size_t>(
        std::ranges::count_if(requests, [path](const Request& request) { return path_of(request.target) == path; }));
}

bool UpdateServer::wait_for_path(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const {
    // Uses wait_until on request_count rather than changed_, because nothing here notifies
    // changed_ when a request arrives.
    return wait_until([&] { return request_count(path) >= count; }, timeout);
}

void UpdateServer::broadcast(std::optional<std::string> chunk) {
    {
        std::lock_guard lock(mutex_);
        // Chunks are never removed, so every follower's index stays valid; a nullopt ends the
        // bodies of streams already open.
        stream_chunks_.push_back(std::move(chunk));
    }
    changed_.notify_all();
}

Reply UpdateServer::answer(const Request& request) {
    const std::string_view path = path_of(request.target);
    std::unique_lock lock(mutex_);
    if (const auto found = routes_.find(path); found != routes_.end()) {
        // The route is copied so the lock can be released before answering; a later serve cannot
        // change a reply in progress.
        const Route route = found->second;
        lock.unlock();
        return answer_route(route);
    }
    // A route registered for the stream path is found first and takes precedence over the event
    // stream.
    if (path == STREAM_PATH) return answer_stream();
    return Reply::http(404, "not found");
}

Reply UpdateServer::answer_route(const Route& route) {
    // Plain routes become an ordinary reply; only stalled or chunked ones write head and body by
    // hand.
    if (!route.stall_after && route.chunk == 0) {
        return Reply::http(route.status, route.body, route.headers);
    }
    return Reply::stream([route](Connection& connection) {
        if (!connection.send(head(route))) return;
        if (route.stall_after) {
            // The send result is ignored, because either way the connection then waits for the
            // stop.
            connection.send(std::string_view(route.body).substr(0, *route.stall_after));
            wait_until_stopping(connection);
            return;
        }
        send_in_chunks(connection, route.body, route.chunk, route.pause);
    });
}

Reply UpdateServer::answer_stream() {
    return Reply::stream([this](Connection& connection) { follow_stream(connection); });
}

void UpdateServer::follow_stream(Connection& connection) {
    constexpr std::string_view HEAD =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    std::unique_lock lock(mutex_);
    // Only what is sent from now on reaches this connection.
    std::size_t next = stream_chunks_.size();
    // Counted before the head is sent, so wait_for_streams can return before the client has read
    // the head.
    ++streams_opened_;
    changed_.notify_all();
    lock.unlock();
    if (!connection.send(HEAD)) return;
    lock.lock();
    for (;;) {
        // Wakes on a new chunk or on the stop; stopping_ is checked first, so the stop wins over
        // chunks still pending.
        changed_.wait(lock, [&] { return stopping_ || next < stream_chunks_.size(); });
        if (stopping_) return;
        // Copied under the lock, because a concurrent push_back may reallocate the vector.
        const std::optional<std::string> chunk = stream_chunks_[next++];
        if (!chunk) return;
        // Unlocked while sending, so a slow client holds up neither broadcasts nor other streams.
        lock.unlock();
        if (!connection.send(*chunk)) return;
        lock.lock();
    }
}

}  // namespace test_support
