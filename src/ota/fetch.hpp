#pragma once
// Downloads of the update system: the signed manifest envelope and every
// payload or patch file, each a single GET whose whole body is kept in memory.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ota/http_get.hpp"
#include "runtime/result.hpp"

namespace ota {

// Bodies longer than this are cut to it without an error.
inline constexpr std::uint64_t FETCH_BODY_CAP = 1'500'000'000;

// Appends as much of `bytes` as keeps the buffer within `cap`; false when
// some was cut. The buffer grows geometrically, as a string does, but never
// past the cap, so a body near the cap does not take a third more memory
// than it needs. Any thread.
bool append_within_cap(std::string& buffer, std::string_view bytes, std::uint64_t cap);

// Fetches one URL. The driver shares one instance between the manifest
// check and the payload downloads, so other implementations (tests) can
// stand in for the network.
class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The whole body, or one error text. Never retries. Blocks the caller
    // for the whole transfer.
    [[nodiscard]] virtual runtime::Result<std::string> get(const std::string& url) = 0;
};

struct FetchLimits {
    std::chrono::milliseconds connect{15000};
    // Silence allowed between received bytes once the request is sent.
    std::chrono::milliseconds idle{60000};
    std::uint64_t body_cap = FETCH_BODY_CAP;
};

// HTTP(S) GET through libcurl with certificate verification on. Every call
// builds its own client, so nothing is shared between calls; any thread.
class HttpFetcher final : public Fetcher {
public:
    HttpFetcher() = default;
    // Only tests pass limits, to keep time-outs and caps small.
    explicit HttpFetcher(FetchLimits limits) : limits_(limits) {}

    // Errors: "{url}: not an http(s) url" (nothing sent), "{url}: HTTP {status}"
    // for a status of 400 or above (its body is not read), otherwise
    // "{url}: {client error text}".
    [[nodiscard]] runtime::Result<std::string> get(const std::string& url) override;

private:
    FetchLimits limits_;
};

// "{base_url}/api/update/{asset}.json".
[[nodiscard]] std::string manifest_url(std::string_view base_url, std::string_view asset);

// The envelope text published for the asset, checked to be UTF-8; nothing
// when the service has none (an error text containing "HTTP 404"). Other
// fetch errors pass through unchanged; bytes that are not UTF-8 give "the
// manifest is not text". Update driver thread.
[[nodiscard]] runtime::Result<std::optional<std::string>> fetch_envelope_text(Fetcher& fetcher,
                                                                              std::string_view base_url,
                                                                              std::string_view asset);

// fetch_envelope_text, then verify(text) turns the envelope into the
// manifest; its error text is returned unchanged. The driver passes a call
// of verify_envelope with its pinned keys. Update driver thread.
template <class Verify, class Manifest = typename std::invoke_result_t<Verify&, std::string_view>::value_type>
[[nodiscard]] runtime::Result<std::optional<Manifest>> fetch_manifest(Fetcher& fetcher, std::string_view base_url,
                                                                      std::string_view asset, Verify&& verify) {
    const std::optional<std::string> text = TRY(fetch_envelope_text(fetcher, base_url, asset));
    if (!text) return std::nullopt;
    return TRY(verify(std::string_view(*text)));
}

}  // namespace ota
