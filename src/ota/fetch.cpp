#include "ota/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "ota/version.hpp"
#include "runtime/utf8.hpp"

namespace ota {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects are followed, as update services often send downloads on to
// file storage; the hashes and the signature make that safe.
constexpr long kMaxRedirects = 5;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What the transfer callbacks share. The callbacks are called from C and
// must not throw.
struct Transfer {
    std::string body{};
    std::uint64_t body_cap = 0;
    bool capped = false;
    std::chrono::milliseconds idle_limit{};
    // Set once the connection is up and the request about to go out; until
    // then the connect limit applies instead of the idle one.
    bool request_sent = false;
    Clock::time_point last_activity{};
    bool idle_expired = false;
};

Transfer& transfer_of(void* user) { return *static_cast<Transfer*>(user); }

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) noexcept {
    Transfer& transfer = transfer_of(user);
    transfer.last_activity = Clock::now();
    const std::uint64_t room = transfer.body_cap - transfer.body.size();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    try {
        transfer.body.append(data, take);
    } catch (...) {
        return 0;  // out of memory: curl reports a write error
    }
    // Taking less than offered ends the transfer; the cut is not an error.
    if (take < size) transfer.capped = true;
    return take;
}

std::size_t on_header(char*, std::size_t, std::size_t size, void* user) noexcept {
    transfer_of(user).last_activity = Clock::now();
    return size;
}

int on_request(void* user, char*, char*, int, int) noexcept {
    Transfer& transfer = transfer_of(user);
    transfer.request_sent = true;
    transfer.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// curl calls this often while bytes flow and about once a second while the
// connection is silent, which bounds how late an idle time-out is noticed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    Transfer& transfer = transfer_of(user);
    if (!transfer.request_sent) return 0;
    if (Clock::now() - transfer.last_activity < transfer.idle_limit) return 0;
    transfer.idle_expired = true;
    return 1;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_limits(CURL* easy, const FetchLimits& limits, const std::string& agent) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Statuses of 400 and above end the transfer before their body is read.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
}

void set_callbacks(CURL* easy, Transfer& transfer) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

std::string failure_text(CURL* easy, CURLcode code, const Transfer& transfer, const char* detail) {
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return fmt::format("HTTP {}", status);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idle_expired) {
        return fmt::format("Operation timed out: no data received for {} milliseconds",
                           transfer.idle_limit.count());
    }
    return detail[0] != '\0' ? detail : curl_easy_strerror(code);
}

}  // namespace

std::string user_agent() { return fmt::format("Tovra/{}", APP_VERSION); }

runtime::Result<std::string> HttpFetcher::get(const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return runtime::fail(fmt::format("{}: not an http(s) url", url));
    }
    init_curl_once();
    const Easy easy(curl_easy_init());
    if (!easy) return runtime::fail(fmt::format("{}: {}", url, curl_easy_strerror(CURLE_FAILED_INIT)));
    const std::string agent = user_agent();
    Transfer transfer{.body_cap = limits_.body_cap, .idle_limit = limits_.idle};
    std::array<char, CURL_ERROR_SIZE> detail{};
    set_limits(easy.get(), limits_, agent);
    set_callbacks(easy.get(), transfer);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    const CURLcode code = curl_easy_perform(easy.get());
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.capped)) return std::move(transfer.body);
    return runtime::fail(fmt::format("{}: {}", url, failure_text(easy.get(), code, transfer, detail.data())));
}

std::string manifest_url(std::string_view base_url, std::string_view asset) {
    return fmt::format("{}/api/update/{}.json", base_url, asset);
}

runtime::Result<std::optional<std::string>> fetch_envelope_text(Fetcher& fetcher, std::string_view base_url,
                                                                std::string_view asset) {
    runtime::Result<std::string> body = fetcher.get(manifest_url(base_url, asset));
    if (!body) {
        // The service's normal answer when nothing is published for the asset.
        if (body.error().find("HTTP 404") != std::string::npos) return std::nullopt;
        return runtime::fail(std::move(body).error());
    }
    if (!runtime::is_utf8(*body)) return runtime::fail("the manifest is not text");
    return std::move(*body);
}

}  // namespace ota
