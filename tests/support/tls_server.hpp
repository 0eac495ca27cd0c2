#pragma once
// An HTTPS server on 127.0.0.1 whose certificate is made when it starts and
// signed by its own key, so no client trusts it. It answers "ok" to every GET.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace test_support {

class SelfSignedTlsServer {
public:
    // Throws when the certificate cannot be made or no port can be bound.
    SelfSignedTlsServer();
    ~SelfSignedTlsServer();
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>".
    [[nodiscard]] std::string base_url() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::uint16_t port_ = 0;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace test_support
