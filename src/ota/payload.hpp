#pragma once
// Update payloads: fetched whole, rebuilt from a zstd patch against the
// installed file when one fits, or decoded from a zstd full file, and only
// accepted when their SHA-256 is the one the signed manifest publishes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ota/fetch.hpp"
#include "ota/manifest.hpp"
#include "runtime/result.hpp"

namespace ota {

// Decoded output beyond this is cut without an error; the hash check then
// refuses it.
inline constexpr std::uint64_t PAYLOAD_OUTPUT_CAP = 1'500'000'000;

struct PayloadRequest {
    std::string url{};     // the full file
    std::string sha256{};  // of the final payload, hexadecimal in either case
    std::vector<Patch> patches{};
    bool decode = false;  // the full file is a zstd stream to decode
};

// The installed file that patches are made against.
struct PatchBase {
    std::string version;
    std::string bytes;
};

struct DownloadKind {
    enum class Source { Patch, Full };
    Source source = Source::Full;
    // Patch: the patch's published size; Full: the bytes received.
    std::uint64_t bytes = 0;

    bool operator==(const DownloadKind&) const = default;
};

// "Patch { bytes: N }" or "Full { bytes: N }", for log lines.
[[nodiscard]] std::string to_string(const DownloadKind& kind);

struct Payload {
    std::string bytes;
    DownloadKind kind;
};

// 64 lower-case hexadecimal digits. Any thread.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Equal ignoring ASCII case, nothing else normalised. Any thread.
[[nodiscard]] bool hash_matches(std::string_view digest, std::string_view published);

// Decodes a zstd stream of one or more frames, the first of them against
// prefix as raw content (empty: no prefix). Stops without an error once
// output_cap bytes came out. Errors are zstd's error name, or "incomplete
// frame" for a stream that ends inside a frame. Any thread.
[[nodiscard]] runtime::Result<std::string> zstd_decode(std::string_view input, std::string_view prefix,
                                                       std::uint64_t output_cap);

// Tries the first patch whose `from` is the base's version (logging why
// when it is not used), else fetches the full file. Errors: the fetcher's
// text for the full file, "the download does not decompress: {}", "the
// download does not match the signed hash". Writes nothing to disk.
// Update driver thread.
[[nodiscard]] runtime::Result<Payload> download_payload(Fetcher& fetcher, const PayloadRequest& request,
                                                        const std::optional<PatchBase>& base);

}  // namespace ota
