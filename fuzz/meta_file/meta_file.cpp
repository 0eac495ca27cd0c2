// A component's meta.json: reading gives a Meta or nothing, a Meta written
// back reads back equal, and its versions order consistently.

#include "ota/components.hpp"
#include "ota/version.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = fuzz_support::scratch_dir();
    fuzz_support::write_file(folder / "meta.json", fuzz_support::as_text(data, size));
    const std::optional<ota::Meta> meta = ota::read_meta(folder);
    if (!meta) return 0;
    (void)ota::check_safe_folder_name(meta->version);
    expect(ota::write_meta(folder, *meta).has_value(), "a Meta that was read can be written");
    expect(ota::read_meta(folder) == meta, "the Meta written back reads back equal");
    for (const std::string& version : {meta->version, meta->min}) {
        expect(!ota::version_less(version, version), "no version is older than itself");
    }
    expect(!(ota::version_less(meta->version, meta->min) && ota::version_less(meta->min, meta->version)),
           "two versions are never each older than the other");
    return 0;
}
