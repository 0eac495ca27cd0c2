/*
 * Turns a PayloadRequest into bytes whose SHA-256 matches the published hash. download_payload
 * first looks for a patch whose from equals the installed base's version and rebuilds the file by
 * zstd-decoding that patch with the base's bytes as prefix. Any failure on that path is logged,
 * and the full file is fetched instead, zstd-decoded when the request says so. Both paths accept
 * bytes only when their lower-case hex digest equals the published one, ignoring ASCII case.
 */
#include "ota/payload.hpp"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ota/log.hpp"
#include "ota/zstd_reader.hpp"

namespace ota {
namespace {

// Only A to Z are mapped; every other byte passes unchanged, so hash_matches folds hex case and
// nothing else.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const Patch* patch_for(const PayloadRequest& request, const std::optional<PatchBase>& base) {
    if (!base) return nullptr;
    // The first patch in manifest order whose from equals the base version as exact text; a later
    // patch with the same from is never tried.
    const auto found = std::ranges::find(request.patches, base->version, &Patch::from);
    return found == request.patches.end() ? nullptr : &*found;
}

// The patched payload, or why the patch cannot be used.
runtime::Result<std::string> apply_patch(Fetcher& fetcher, const Patch& patch, const PatchBase& base,
                                         std::string_view release_hash) {
    // The patch is checked against its own published hash before decoding, so a damaged patch
    // fails here and never reaches zstd.
    const std::string patch_file = TRY(fetcher.get(patch.url));
    if (!hash_matches(sha256_hex(patch_file), patch.sha256)) return runtime::fail("patch file hash mismatch");
    // The base's bytes are the raw-content prefix of the first frame; a base that differs from the
    // one the patch was made from yields an error or output that fails the next check.
    runtime::Result<std::string> output = zstd_decode(patch_file, base.bytes, PAYLOAD_OUTPUT_CAP);
    if (!output) return runtime::fail(fmt::format("patch did not apply: {}", output.error()));
    // The rebuilt file is held to the same release hash as a full download.
    if (!hash_matches(sha256_hex(*output), release_hash)) {
        return runtime::fail("patch output does not match the release hash");
    }
    return output;
}

runtime::Result<Payload> download_full(Fetcher& fetcher, const PayloadRequest& request) {
    std::string body = TRY(fetcher.get(request.url));
    // The size is taken before decoding, so a 40000000-byte zstd file that decodes to 120000000
    // bytes is reported as Full { bytes: 40000000 }.
    const DownloadKind kind{DownloadKind::Source::Full, body.size()};
    if (request.decode) {
        runtime::Result<std::string> decoded = zstd_decode(body, {}, PAYLOAD_OUTPUT_CAP);
        if (!decoded) return runtime::fail(fmt::format("the download does not decompress: {}", decoded.error()));
        body = std::move(*decoded);
    }
    // When decode is set, the hash covers the decoded bytes, not the bytes fetched.
    if (!hash_matches(sha256_hex(body), request.sha256)) {
        return runtime::fail("the download does not match the signed hash");
    }
    return Payload{std::move(body), kind};
}

}  // namespace

std::string to_string(const DownloadKind& kind) {
    const char* source = kind.source == DownloadKind::Source::Patch ? "Patch" : "Full";
    return fmt::format("{} {{ bytes: {} }}", source, kind.bytes);
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    // sodium_bin2hex writes 64 digits and a terminating NUL into the 65-byte buffer; the NUL is
    // dropped.
    return std::string(hex.data(), hex.size() - 1);
}

bool hash_matches(std::string_view digest, std::string_view published) {
    // Lengths must match too, so a 63-digit published hash never matches.
    return std::ranges::equal(digest, published, {}, ascii_lower, ascii_lower);
}

runtime::Result<std::string> zstd_decode(std::string_view input, std::string_view prefix, std::uint64_t output_cap) {
    std::string output;
    ZstdReader reader = TRY(ZstdReader::create(input, prefix));
    // A frame that declares its size gets one allocation of it.
    if (const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
        declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR)
        output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, output_cap)));
    // Each read fills at most one chunk of zstd's recommended output size.
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    // The loop ends at end of stream (a read of 0), on a read error returned through TRY, or once
    // output reaches output_cap.
    while (output.size() < output_cap) {
        const std::size_t got = TRY(reader.read(chunk));
        if (got == 0) break;
        // A false result from append_within_cap also ends the loop; whatever was collected is
        // returned as success.
        if (!append_within_cap(output, std::string_view(chunk.data(), got), output_cap)) break;
    }
    return output;
}

runtime::Result<Payload> download_payload(Fetcher& fetcher, const PayloadRequest& request,
                                          const std::optional<PatchBase>& base) {
    if (const Patch* patch = patch_for(request, base)) {
        runtime::Result<std::string> patched = apply_patch(fetcher, *patch, *base, request.sha256);
        // A patched payload reports the patch's published size, not the bytes fetched.
        if (patched) return Payload{std::move(*patched), {DownloadKind::Source::Patch, patch->size}};
        // Every patch failure, a fetch error included, falls through to the full download, so only
        // the full download's errors reach the caller.
        ota_log(fmt::format("patch not used ({}): full download", patched.error()));
    }
    return download_full(fetcher, request);
}

}  // namespace ota
