// A manifest text: the reader gives a Manifest or its error, never a crash.
// Signed here with a test key and carried in an envelope, the same text is
// accepted by verification exactly when the reader accepts it, with the same
// Manifest; and the versions it names order consistently.

#include "ota/envelope.hpp"
#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"
#include "support/manifest_signing.hpp"
#include "update_store/version.hpp"

using fuzz_support::expect;

namespace {

std::vector<std::string> versions_in(const ota::Manifest& manifest) {
    std::vector<std::string> versions{manifest.version, std::string(update_store::APP_VERSION)};
    if (manifest.app) versions.push_back(manifest.app->version);
    if (manifest.engine) {
        versions.push_back(manifest.engine->version);
        versions.push_back(manifest.engine->min_shell);
    }
    if (manifest.web) {
        versions.push_back(manifest.web->version);
        versions.push_back(manifest.web->min_engine);
    }
    return versions;
}

void check_order(const std::vector<std::string>& versions) {
    for (const std::string& a : versions) {
        expect(!update_store::version_less(a, a), "no version is older than itself");
        for (const std::string& b : versions) {
            if (!update_store::version_less(a, b)) continue;
            expect(!update_store::version_less(b, a), "two versions are never each older than the other");
            for (const std::string& c : versions) {
                if (update_store::version_less(b, c))
                    expect(update_store::version_less(a, c), "older than is transitive");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const manifest_signing::TestKey primary = manifest_signing::key_from_seed(1);
    static const manifest_signing::TestKey backup = manifest_signing::key_from_seed(2);
    static const std::vector<ota::PinnedKey> keys = manifest_signing::pinned(primary, backup);

    const std::string_view text = fuzz_support::as_text(data, size);
    const runtime::Result<ota::Manifest> direct = ota::read_manifest(text);
    if (direct) check_order(versions_in(*direct));
    // An envelope is JSON, so it can only carry a UTF-8 manifest.
    if (!runtime::is_utf8(text)) return 0;
    const manifest_signing::TestKey& signer = size % 2 == 0 ? primary : backup;
    const runtime::Result<ota::Manifest> verified =
        ota::verify_envelope(manifest_signing::signed_envelope(text, signer), keys);
    expect(verified.has_value() == direct.has_value(), "verification accepts exactly what the reader accepts");
    if (direct) {
        expect(*verified == *direct, "verification gives the reader's manifest");
    } else {
        expect(verified.error() == "manifest: " + direct.error(), "verification gives the reader's error");
    }
    return 0;
}
