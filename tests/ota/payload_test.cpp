/*
 * Tests ota::download_payload, which gets a release by applying a zstd patch to the installed copy
 * or by downloading the full file, and the helpers zstd_decode, sha256_hex and hash_matches. The
 * DownloadPayload fixture makes an installed engine and a release close to it, serves the release
 * as a full zstd frame and as a frame compressed against the installed bytes, and captures
 * standard error to see the fallback message. In these tests a patch is tried when its from
 * matches the PatchBase version; any failure along the patch path logs one line and falls back to
 * the full file, whose own failures come back as the result.
 */
#include <gtest/gtest.h>

// For ZSTD_getFrameHeader, to check the test data has the window it claims.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ota/payload.hpp"
#include "support/update_server.hpp"
#include "support/zstd_frames.hpp"

namespace {

using ota::DownloadKind;
using ota::Patch;
using ota::PatchBase;
using ota::PayloadRequest;
using test_support::noise;
using test_support::Route;
using test_support::UpdateServer;
using test_support::zstd_compress;
using Source = ota::DownloadKind::Source;

// Changes only the letters a to f, which is all a hex digest holds.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An installed engine of version 0.1.4, the release that replaces it, and
// a server that publishes the release as a zstd full file and a patch.
class DownloadPayload : public ::testing::Test {
protected:
    // The routes are registered in the constructor body, after every member has been built, so
    // each test starts with both files published.
    DownloadPayload() {
        server.serve("/engine.zst", Route{.body = full_file});
        server.serve("/patches/0.1.4", Route{.body = patch_file});
    }

    // 777 is the published size and differs from the real patch length, so a result reporting 777
    // shows the size comes from the Patch and not from the bytes received.
    Patch good_patch() const {
        return {
            .from = "0.1.4", .url = server.url("/patches/0.1.4"), .size = 777, .sha256 = ota::sha256_hex(patch_file)};
    }

    // decode is true and the hash is of the decoded release, so a frame that decodes to other
    // bytes is refused.
    PayloadRequest request(std::vector<Patch> patches = {}) const {
        return {.url = server.url("/engine.zst"),
                .sha256 = ota::sha256_hex(release),
                .patches = std::move(patches),
                .decode = true};
    }

    // Runs the download and returns it with what it wrote to standard error.
    std::pair<runtime::Result<ota::Payload>, std::string> download(const PayloadRequest& request,
                                                                   const std::optional<PatchBase>& patch_base) {
        ::testing::internal::CaptureStderr();
        // CaptureStderr must start before the call, and GetCapturedStderr stops the capture and
        // returns what was written in between.
        auto result = ota::download_payload(fetcher, request, patch_base);
        return {std::move(result), ::testing::internal::GetCapturedStderr()};
    }

    // release keeps installed except for 100 bytes swapped for "new code" and a new 2000-byte
    // tail, so a frame made against installed is far smaller than the full one.
    const std::string installed = noise(50000, 1);
    const std::string release = installed.substr(0, 30000) + "new code" + installed.substr(30100) + noise(2000, 2);
    const std::string full_file = zstd_compress(release);
    // Compressed with installed as a prefix; as NeedsTheRightPrefixForAPatch shows, it decodes
    // only when those bytes are supplied.
    const std::string patch_file = zstd_compress(release, installed);
    // Version 0.1.4 matches good_patch().from.
    const std::optional<PatchBase> base = PatchBase{"0.1.4", installed};
    UpdateServer server;
    ota::HttpFetcher fetcher;
};

TEST_F(DownloadPayload, RebuildsThePayloadFromAPatchAndReportsItsPublishedSize) {
    const Patch other{.from = "0.1.3", .url = server.url("/patches/0.1.3"), .size = 5, .sha256 = "00"};
    // The 0.1.3 patch does not match the base, so it is skipped without a request, as the target
    // list below confirms.
    const auto [result, log] = download(request({other, good_patch()}), base);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->bytes, release);
    EXPECT_EQ(result->kind, (DownloadKind{Source::Patch, 777}));
    EXPECT_EQ(ota::to_string(result->kind), "Patch { bytes: 777 }");
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/patches/0.1.4"});
    EXPECT_EQ(log, "");
    // Confirms the test data gives a real patch, under a quarter of the full file.
    ASSERT_LT(patch_file.size(), full_file.size() / 4);
}

// Both no base and a base version with no matching patch take the full file; its kind reports the
// compressed bytes received, not the decoded length.
TEST_F(DownloadPayload, DecodesAZstdFullFileAndReportsTheBytesReceived) {
    const std::optional<PatchBase> no_patch_bases[] = {std::nullopt, PatchBase{"0.1.2", installed}};
    for (const std::optional<PatchBase>& no_patch : no_patch_bases) {
        const auto [result, log] = download(request({good_patch()}), no_patch);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->bytes, release);
        EXPECT_EQ(result->kind, (DownloadKind{Source::Full, full_file.size()}));
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/engine.zst", "/engine.zst"}));
}

// Without decode the bytes are kept as fetched, and the reported 41 is the length of the archive
// text.
TEST_F(DownloadPayload, KeepsAFullFileThatIsNotToBeDecodedAsItIs) {
    const std::string archive = "not zstd, a tar.zst left for the unpacker";
    server.serve("/web.tar.zst", Route{.body = archive});
    const PayloadRequest web{.url = server.url("/web.tar.zst"), .sha256 = ota::sha256_hex(archive)};
    const auto [result, log] = download(web, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->bytes, archive);
    EXPECT_EQ(ota::to_string(result->kind), "Full { bytes: 41 }");
}

// Each case breaks one step of the patch path; the result is still the release, taken from the
// full file, with one log line giving the reason.
TEST_F(DownloadPayload, FallsBackToTheFullFileWhenThePatchCannotBeUsed) {
    struct Case {
        const char* name;
        std::string patch_body;                 // served at the patch URL; nothing: 404
        std::optional<std::string> patch_hash;  // published; nothing: of the served body
        std::string reason;
    };
    const std::string patch_url = server.url("/patches/broken");
    const Case cases[] = {
        {"wrong patch hash", patch_file, ota::sha256_hex("other"), "patch file hash mismatch"},
        {"missing patch", "", {}, patch_url + ": HTTP 404"},
        {"not zstd", "garbage, not a zstd frame", {}, "patch did not apply: Unknown frame descriptor"},
        {"truncated", patch_file.substr(0, patch_file.size() - 10), {}, "patch did not apply: incomplete frame"},
        {"other output", zstd_compress(release + "!", installed), {}, "patch output does not match the release hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty body stands for "not published", so the route answers 404 instead.
        if (c.patch_body.empty()) {
            server.serve("/patches/broken", Route{.status = 404});
        } else {
            server.serve("/patches/broken", Route{.body = c.patch_body});
        }
        const Patch broken{.from = "0.1.4",
                           .url = patch_url,
                           .size = 9,
                           .sha256 = c.patch_hash.value_or(ota::sha256_hex(c.patch_body))};
        // Counting first lets the comparison below see only this iteration's requests.
        const auto before = server.targets().size();
        // broken comes ahead of good_patch with the same from; the targets show good_patch is not
        // fetched after broken fails, so the download goes straight to the full file.
        const auto [result, log] = download(request({broken, good_patch()}), base);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->bytes, release);
        EXPECT_EQ(result->kind, (DownloadKind{Source::Full, full_file.size()}));
        EXPECT_EQ(log, "ota: patch not used (" + c.reason + "): full download\n");
        const std::vector<std::string> all = server.targets();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{"/patches/broken", "/engine.zst"}));
    }
}

// Upper-casing both the patch hash and the release hash still uses the patch, but one trailing
// space makes the full download fail its hash check.
TEST_F(DownloadPayload, ComparesHashesIgnoringLetterCaseOnly) {
    Patch patch = good_patch();
    patch.sha256 = upper(patch.sha256);
    PayloadRequest upper_case = request({patch});
    upper_case.sha256 = upper(upper_case.sha256);
    const auto [patched, patch_log] = download(upper_case, base);
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ(patched->kind.source, Source::Patch);
    EXPECT_EQ(patch_log, "");

    PayloadRequest spaced = request();
    spaced.sha256 += " ";
    // request() has no patches, so the full file is fetched and only its hash comparison fails.
    EXPECT_EQ(download(spaced, base).first, runtime::fail("the download does not match the signed hash"));
}

// Bytes after a valid frame are read as the start of another frame, which is why "trailing" gives
// Unknown frame descriptor and not a hash error.
TEST_F(DownloadPayload, ReportsAFullFileThatDoesNotDecodeOrMatch) {
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {full_file.substr(0, full_file.size() - 3), "the download does not decompress: incomplete frame"},
        {"plain bytes", "the download does not decompress: Unknown frame descriptor"},
        {full_file + "trailing", "the download does not decompress: Unknown frame descriptor"},
        {zstd_compress(release + "?"), "the download does not match the signed hash"},
    };
    for (const Case& c : cases) {
        server.serve("/engine.zst", Route{.body = c.body});
        EXPECT_EQ(download(request(), std::nullopt).first, runtime::fail(c.error));
    }
}

// The patch fails its hash, so the full file is tried, and its HTTP 500 comes back unchanged after
// the fallback line.
TEST_F(DownloadPayload, ReturnsTheFetchErrorOfTheFullFileUnchanged) {
    server.serve("/engine.zst", Route{.status = 500});
    Patch patch = good_patch();
    patch.sha256 = ota::sha256_hex("wrong");
    const auto [result, log] = download(request({patch}), base);
    EXPECT_EQ(result, runtime::fail(server.url("/engine.zst") + ": HTTP 500"));
    EXPECT_EQ(log, "ota: patch not used (patch file hash mismatch): full download\n");
}

// A release whose second megabyte repeats its first from 128 MiB back: only a
// window larger than zstd's default limit can decode it.
TEST_F(DownloadPayload, DecodesFramesWithWindowsAbove128MiB) {
    // The second copy of random sits at distance = 128 MiB + 1 MiB = 129 MiB from the first, in a
    // 130 MiB release, so reusing it needs a window above 2^27.
    const std::size_t block = std::size_t{1} << 20;
    const std::size_t distance = (std::size_t{1} << 27) + block;
    std::string big(distance + block, '\0');
    const std::string random = noise(block, 3);
    big.replace(0, block, random);
    big.replace(distance, block, random);
    const std::string frame = zstd_compress(big, {}, 28);
    ZSTD_frameHeader header{};
    // ZSTD_getFrameHeader returns 0 when the whole header was read and filled in.
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    ASSERT_GT(header.windowSize, std::uint64_t{1} << 27);
    // Random data does not compress, so a frame under 1.5 MiB shows the second megabyte was
    // encoded as a match of the first.
    ASSERT_LT(frame.size(), block + block / 2);  // the repeat really is a match
    server.serve("/big.zst", Route{.body = frame});

    const PayloadRequest request{.url = server.url("/big.zst"), .sha256 = ota::sha256_hex(big), .decode = true};
    const auto [result, log] = download(request, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    // EXPECT_TRUE on == avoids EXPECT_EQ printing both 130 MiB strings if they differ.
    EXPECT_TRUE(result->bytes == big);
}

// Reaching the cap ends decoding with the bytes so far and no error; even half a frame succeeds
// when it yields the first 10 bytes.
TEST(ZstdDecode, StopsQuietlyAtTheOutputCap) {
    const std::string data = noise(100000, 4);
    const std::string frame = zstd_compress(data);
    EXPECT_EQ(ota::zstd_decode(frame, {}, 1000), data.substr(0, 1000));
    EXPECT_EQ(ota::zstd_decode(frame, {}, data.size()), data);
    EXPECT_EQ(ota::zstd_decode(frame.substr(0, frame.size() / 2), {}, 10), data.substr(0, 10));
}

// Frames say how much they hold, so the output needs one buffer of that
// size rather than one that doubled past it.
TEST(ZstdDecode, HoldsTheOutputInABufferOfTheDeclaredSizeOrTheCap) {
    const std::string data = noise(3'000'000, 7);
    const std::string frame = zstd_compress(data);
    const auto whole = ota::zstd_decode(frame, {}, ota::PAYLOAD_OUTPUT_CAP);
    ASSERT_TRUE(whole && *whole == data);
    // A capacity no larger than the data shows the buffer was allocated once at the frame's
    // declared size.
    EXPECT_LE(whole->capacity(), data.size());
    // With a cap below the declared size the buffer is sized to the cap: 1,000,000 bytes.
    const auto cut = ota::zstd_decode(frame, {}, 1'000'000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1'000'000u);
    EXPECT_LE(cut->capacity(), 1'000'000u);
}

TEST(ZstdDecode, DecodesConsecutiveFramesAndNothingFromNoInput) {
    // Consecutive frames decode one after another into a single output, and empty input gives an
    // empty string rather than an error.
    EXPECT_EQ(ota::zstd_decode(zstd_compress("first ") + zstd_compress("second"), {}, 100), "first second");
    EXPECT_EQ(ota::zstd_decode("", {}, 100), "");
}

// The decoder's output is taken in chunks of ZSTD_DStreamOutSize bytes.
TEST(ZstdDecode, DecodesOutputThatEndsExactlyAtAChunkBoundary) {
    // Three whole chunks end the output exactly on a boundary; the two-frame copy puts a boundary
    // where one frame ends and the next begins.
    const std::string data = noise(ZSTD_DStreamOutSize() * 3, 6);
    EXPECT_TRUE(ota::zstd_decode(zstd_compress(data), {}, ota::PAYLOAD_OUTPUT_CAP) == data);
    const std::string twice = zstd_compress(data) + zstd_compress(data);
    EXPECT_TRUE(ota::zstd_decode(twice, {}, ota::PAYLOAD_OUTPUT_CAP) == data + data);
}

TEST(ZstdDecode, NeedsTheRightPrefixForAPatch) {
    const std::string base = noise(20000, 5);
    const std::string patch = zstd_compress(base + "tail", base);
    EXPECT_EQ(ota::zstd_decode(patch, base, 100000), base + "tail");
    // Without the prefix the patch does not decode, so the result is an error and not wrong bytes.
    EXPECT_FALSE(ota::zstd_decode(patch, {}, 100000));
}

TEST(Sha256Hex, GivesTheLowerCaseDigest) {
    // The well-known digests of the empty string and of "abc", checked in lower case.
    EXPECT_EQ(ota::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ota::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only letter case is ignored; added spaces, a dropped character and an empty string all fail.
TEST(HashMatches, IgnoresCaseButNothingElse) {
    const std::string digest = ota::sha256_hex("abc");
    EXPECT_TRUE(ota::hash_matches(digest, digest));
    EXPECT_TRUE(ota::hash_matches(digest, upper(digest)));
    EXPECT_FALSE(ota::hash_matches(digest, digest + " "));
    EXPECT_FALSE(ota::hash_matches(digest, " " + digest));
    EXPECT_FALSE(ota::hash_matches(digest, digest.substr(1)));
    EXPECT_FALSE(ota::hash_matches(digest, ""));
}

}  // namespace
