#pragma once
// An HTTPS server on 127.0.0.1 whose certificate is made when it starts and
// signed by its own key, so no client trusts it. It answers every GET with
// the same reply, 200 "ok" as plain text unless the test gives another.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace test_support {

struct TlsReply {
    std::string body = "ok";
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 200;
};

class SelfSignedTlsServer {
public:
    // Throws when the certificate cannot be made or no port can be bound.
    explicit SelfSignedTlsServer(TlsReply reply = {});
    ~SelfSignedTlsServer();
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>".
    [[nodiscard]] std::string base_url() const;
    // How many GET requests it answered so far. Any thread.
    [[nodiscard]] int requests() const { return requests_; }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::atomic<int> requests_{0};
    std::uint16_t port_ = 0;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace test_support
