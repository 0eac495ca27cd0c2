#include "ota/http_get.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "update_store/version.hpp"

namespace ota {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects are followed, as update services often send downloads on to
// file storage; the hashes and the signature make that safe.
constexpr long MAX_REDIRECTS = 5;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the transfer callbacks share. They are called from C and must not
// throw.
struct Transfer {
    CURL* easy = nullptr;
    const BodySink* on_body = nullptr;
    const SizeHint* on_size = nullptr;
    bool body_started = false;
    bool stopped = false;
    std::chrono::milliseconds idle_limit{};
    // Set once the connection is up and the request about to go out; until
    // then the connect limit applies instead of the idle one.
    bool request_sent = false;
    Clock::time_point last_activity{};
    bool idle_expired = false;
};

Transfer& transfer_of(void* user) { return *static_cast<Transfer*>(user); }

// The announced length, once, before the first piece of the body.
void hint_size(Transfer& transfer) {
    if (std::exchange(transfer.body_started, true) || !*transfer.on_size) return;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
        (*transfer.on_size)(static_cast<std::uint64_t>(announced));
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) noexcept {
    Transfer& transfer = transfer_of(user);
    transfer.last_activity = Clock::now();
    try {
        hint_size(transfer);
        if ((*transfer.on_body)(std::string_view(data, size))) return size;
        transfer.stopped = true;
    } catch (...) {
        // Out of memory in the sink: curl reports a write error.
    }
    return 0;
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

void set_limits(CURL* easy, const std::string& url, const GetLimits& limits, const std::string& agent) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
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

Slist header_lines(const std::vector<std::string>& headers) {
    Slist list;
    for (const std::string& line : headers) {
        // Appending keeps the head of a non-empty list; a null result leaves it whole.
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (!head) throw std::bad_alloc();
        if (!list) list.reset(head);
    }
    return list;
}

GetFailure describe_failure(CURL* easy, CURLcode code, const Transfer& transfer, const char* detail) {
    GetFailure failure;
    failure.text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        failure.kind = GetFailure::Kind::Status;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &failure.status);
    } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idle_expired) {
        failure.kind = GetFailure::Kind::Idle;
        failure.text =
            fmt::format("Operation timed out: no data received for {} milliseconds", transfer.idle_limit.count());
    } else if (code == CURLE_WRITE_ERROR && transfer.stopped) {
        failure.kind = GetFailure::Kind::Stopped;
    }
    const char* final_url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) {
        failure.final_url = final_url;
    }
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &failure.redirects);
    return failure;
}

}  // namespace

std::string user_agent() { return fmt::format("Tovra/{}", update_store::APP_VERSION); }

const char* redirect_protocols(std::string_view url) { return url.starts_with("https://") ? "https" : "http,https"; }

std::expected<void, GetFailure> http_get(const std::string& url, const std::vector<std::string>& headers,
                                         const GetLimits& limits, const BodySink& on_body, const SizeHint& on_size) {
    init_curl_once();
    const Easy easy(curl_easy_init());
    if (!easy) {
        GetFailure failure;
        failure.text = curl_easy_strerror(CURLE_FAILED_INIT);
        failure.final_url = url;
        return std::unexpected(std::move(failure));
    }
    const Slist header_list = header_lines(headers);
    const std::string agent = user_agent();
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.on_body = &on_body;
    transfer.on_size = &on_size;
    transfer.idle_limit = limits.idle;
    std::array<char, CURL_ERROR_SIZE> detail{};
    set_limits(easy.get(), url, limits, agent);
    set_callbacks(easy.get(), transfer);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    const CURLcode code = curl_easy_perform(easy.get());
    if (code == CURLE_OK) return {};
    return std::unexpected(describe_failure(easy.get(), code, transfer, detail.data()));
}

}  // namespace ota
