/*
 * Runs an HTTPS server with a freshly generated P-256 key and a self-signed certificate. The
 * constructor builds key and certificate, hands both to the httplib SSL server, and registers one
 * catch-all GET handler that replays the reply. It then binds a free loopback port and runs the
 * listen loop on its own thread. The destructor waits until that loop has started or ended, stops
 * it and joins the thread.
 */
#include "support/tls_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include <fmt/format.h>

namespace test_support {
namespace {

// Deleters so the OpenSSL objects are freed on every path out, including when require throws
// midway.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(fmt::format("self-signed certificate: {} failed", what));
}

// A one-hour certificate for 127.0.0.1, issued by itself.
Cert make_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    require(cert != nullptr, "X509_new");
    // The version field counts from zero, so the value 2 means X.509 v3.
    require(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "ASN1_INTEGER_set");
    // Valid from one minute ago to one hour ahead, so a slightly different clock does not see it
    // as not yet valid.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr, "notBefore");
    require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr, "notAfter");
    require(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1, "CN");
    // Issuer equals subject, and X509_sign uses the certificate's own key, which is what makes it
    // self-signed.
    require(X509_set_issuer_name(cert.get(), name) == 1, "X509_set_issuer_name");
    require(X509_sign(cert.get(), key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

}  // namespace

SelfSignedTlsServer::SelfSignedTlsServer(TlsReply reply) {
    const Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EVP_EC_gen");
    const Cert cert = make_certificate(key.get());
    // The server context takes its own references to both.
    server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    require(server_->is_valid(), "SSL context");
    // A client that keeps its connection open would hold up the stop for
    // the whole keep-alive time.
    server_->set_keep_alive_max_count(1);
    // Runs on the server's threads while tests read requests() elsewhere, hence the atomic
    // counter.
    server_->Get(".*", [this, reply = std::move(reply)](const httplib::Request&, httplib::Response& response) {
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        response.set_content(reply.body, reply.content_type);
        response.status = reply.status;
        ++requests_;
    });
    // Binding before the thread starts means port() is known as soon as the constructor returns.
    const int port = server_->bind_to_any_port("127.0.0.1");
    require(port > 0, "bind");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set whenever the loop returns, even after a failed start, so the destructor's wait
        // cannot spin forever.
        finished_ = true;
    });
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
    // stop() does nothing until the listen loop runs, so wait for it first.
    while (!server_->is_running() && !finished_) std::this_thread::yield();
    server_->stop();
    // The join comes after stop(), since the listen loop only returns once stopped.
    thread_.join();
}

std::string SelfSignedTlsServer::base_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

}  // namespace test_support
