#pragma once
// A real TCP server on 127.0.0.1 for tests that need a peer: engine stand-ins,
// update servers, misbehaving answers. Each connection gets its own thread,
// reads one request (head up to the blank line, then a Content-Length body)
// and answers it as the handler says. Also a raw loopback client.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/fd.hpp"

namespace test_support {

struct Request {
    std::string raw;  // every byte received: head, blank line and body
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // Value of the first header with this name (any letter case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
};

class LoopbackServer;

// An open connection handed to a streaming reply, on its connection thread.
class Connection {
public:
    [[nodiscard]] int fd() const { return fd_; }
    // Sends all bytes; false once the peer is gone or the server stopped.
    bool send(std::string_view bytes);
    // Waits up to the given time; true when the server is stopping.
    bool wait_for_stop(std::chrono::milliseconds timeout);

private:
    friend class LoopbackServer;
    Connection(LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
    LoopbackServer& server_;
    int fd_;
};

class Reply {
public:
    // Sends the bytes as they are, then closes.
    static Reply raw(std::string bytes);
    // A minimal HTTP/1.1 answer with Content-Length and the extra headers.
    static Reply http(std::uint16_t status, std::string body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Closes without answering.
    static Reply close();
    // Answers nothing and keeps the connection open until the server stops.
    static Reply hold();
    // Runs the function with the open connection, then closes.
    static Reply stream(std::function<void(Connection&)> run);
    // Sends one byte at every interval and never ends: a peer that a limit
    // per read would never give up on.
    static Reply drip(std::chrono::milliseconds interval);
    // Sends the head, then bytes without end as fast as the peer takes them.
    static Reply flood(std::string head);

private:
    friend class LoopbackServer;
    enum class Kind { Bytes, Hold, Stream };
    Kind kind_ = Kind::Bytes;
    std::string bytes_;
    std::function<void(Connection&)> run_;
};

class LoopbackServer {
public:
    // Called on the connection's own thread, possibly for several connections
    // at once.
    using Handler = std::function<Reply(const Request&)>;

    // Listens on a free port of `host` (an address of the loopback range) at
    // once; throws when it cannot.
    explicit LoopbackServer(Handler handler, const std::string& host = "127.0.0.1");
    // Closes the listener and every open connection, then joins all threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Requests received so far, recorded before the handler runs.
    [[nodiscard]] std::vector<Request> requests() const;
    // True once at least count requests arrived within the timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    friend class Connection;
    struct Open {
        int fd;
        bool closed;
    };

    void accept_loop();
    void serve(std::size_t index);
    void finish(std::size_t index);

    Handler handler_;
    runtime::Fd listener_;
    runtime::Fd wake_read_;
    runtime::Fd wake_write_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::vector<Open> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A loopback port that refuses connections while this object lives: a socket
// bound to it that never listens. The system gives the port to no other
// socket meanwhile, so tests running in parallel cannot take it; a program
// told to listen on it can, with SO_REUSEADDR (as the engine does). Throws
// when it cannot be made.
class ClosedPort {
public:
    ClosedPort();

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    runtime::Fd socket_;
    std::uint16_t port_ = 0;
};

// A loopback listener that never accepts and whose backlog is already full,
// so a connect to its port can only time out. Throws when it cannot be made.
class UnansweredListener {
public:
    UnansweredListener();

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    runtime::Fd listener_;
    runtime::Fd filler_;
    std::uint16_t port_ = 0;
};

// The client side, for tests that check an answer byte for byte (the
// product's own requests go through http::http_request): sends the bytes to
// 127.0.0.1:port and returns everything received until the peer closes. The
// time-out (positive) bounds the connect and the whole answer. Throws when
// the connection, the sending or the wait fails.
[[nodiscard]] std::string exchange_on_loopback(std::uint16_t port, std::string_view bytes,
                                               std::chrono::milliseconds timeout);

}  // namespace test_support
