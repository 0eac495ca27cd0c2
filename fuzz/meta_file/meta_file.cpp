// A component's meta.json: reading gives a Meta or nothing, a Meta written
// back reads back equal, and its versions order consistently.

#include "support/fuzz_support.hpp"
#include "update_store/components.hpp"
#include "update_store/version.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = fuzz_support::scratch_dir();
    // The input bytes become meta.json in the scratch folder, and read_meta then reads that folder
    // as a component's folder.
    fuzz_support::write_file(folder / "meta.json", fuzz_support::as_text(data, size));
    const std::optional<update_store::Meta> meta = update_store::read_meta(folder);
    // Bytes that do not read as a Meta end the run here; only a Meta that was read goes on to be
    // written back and checked.
    if (!meta) return 0;
    (void)update_store::check_safe_folder_name(meta->version);
    expect(update_store::write_meta(folder, *meta).has_value(), "a Meta that was read can be written");
    // A second read that fails gives an empty optional, which compares unequal to the Meta, so the
    // round trip must both succeed and match.
    expect(update_store::read_meta(folder) == meta, "the Meta written back reads back equal");
    for (const std::string& version : {meta->version, meta->min}) {
        expect(!update_store::version_less(version, version), "no version is older than itself");
    }
    expect(
        !(update_store::version_less(meta->version, meta->min) && update_store::version_less(meta->min, meta->version)),
        "two versions are never each older than the other");
    return 0;
}
