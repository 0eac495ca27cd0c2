// A web archive as the update service sends it, plain or as a zstd stream:
// unpacking succeeds or gives an error, never a crash, and whatever it does,
// nothing lands outside the staging folder and nothing it makes is a link, a
// special file or a file with special mode bits. Both forms of one archive
// give the same result and the same files. The input is either the archive's
// bytes or, to get past the header checksums, entries built from it: types,
// names, long names, pax paths and data.

#include <sys/stat.h>

#include <map>
#include <set>

#include <fuzzer/FuzzedDataProvider.h>

#include "ota/web_archive.hpp"
#include "support/fuzz_support.hpp"
#include "support/tar_builder.hpp"
#include "support/zstd_frames.hpp"

using fuzz_support::expect;
namespace fs = std::filesystem;

namespace {

// Well below the real cap, so a small stream that expands greatly stays quick.
constexpr std::uint64_t CAP = 1 << 20;
constexpr char TYPES[] = {'0', '\0', '5', 'L', 'x', 'g', '1', '2', '3', '4', '6', '7', 'K', 'S'};

std::string built_archive(FuzzedDataProvider& provider) {
    std::string archive;
    while (provider.remaining_bytes() > 0) {
        const char type = provider.ConsumeBool() ? provider.PickValueInArray(TYPES) : provider.ConsumeIntegral<char>();
        const std::string name = provider.ConsumeRandomLengthString(200);
        const std::string data = provider.ConsumeRandomLengthString(600);
        switch (provider.ConsumeIntegralInRange(0, 3)) {
        case 0: archive += test_support::tar_long_name(name); break;
        case 1: archive += test_support::tar_pax({{"path", name}}, provider.ConsumeBool() ? 'x' : 'g'); break;
        case 2:
            archive += test_support::tar_header_block({.type = type,
                                                       .name = name.substr(0, 100),
                                                       .size = data.size(),
                                                       .mode = provider.ConsumeIntegral<std::uint32_t>() & 07777,
                                                       .prefix = name.size() > 100 ? name.substr(100, 155) : "",
                                                       .gnu_magic = provider.ConsumeBool()});
            archive += data + std::string((512 - data.size() % 512) % 512, '\0');
            continue;
        default: break;
        }
        archive += test_support::tar_entry(type, name.substr(0, 100), data);
    }
    return archive;
}

// Every path below the folder, relative to it, with its kind; checks that
// each is a plain file or folder without special mode bits.
std::map<std::string, char> checked_tree(const fs::path& dir) {
    std::map<std::string, char> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        expect(::lstat(entry.path().c_str(), &info) == 0, "an unpacked entry can be examined");
        expect(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode), "only files and folders are unpacked");
        expect((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "no special mode bits are set");
        found[fs::relative(entry.path(), dir).native()] = S_ISDIR(info.st_mode) ? 'd' : 'f';
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string archive =
        provider.ConsumeBool() ? built_archive(provider) : provider.ConsumeRemainingBytesAsString();

    // The staging folders sit in an arena of their own; nothing else may appear in it.
    const fs::path arena = fuzz_support::scratch_dir() / "arena";
    const fs::path plain = arena / "tar";
    const fs::path streamed = arena / "zstd";
    fs::remove_all(arena);
    fs::create_directories(plain);
    fs::create_directory(streamed);

    const runtime::Result<void> from_tar = ota::unpack_tar(archive, plain, CAP);
    const runtime::Result<void> from_zstd =
        ota::unpack_web_archive(test_support::zstd_compress(archive), streamed, CAP);
    expect(from_tar == from_zstd, "both forms of an archive give the same result");
    expect(checked_tree(plain) == checked_tree(streamed), "both forms of an archive give the same files");
    std::set<std::string> arena_entries;
    for (const auto& entry : fs::directory_iterator(arena)) arena_entries.insert(entry.path().filename());
    expect(arena_entries == std::set<std::string>{"tar", "zstd"}, "nothing lands outside the staging folder");
    std::set<std::string> scratch_entries;
    for (const auto& entry : fs::directory_iterator(fuzz_support::scratch_dir())) {
        scratch_entries.insert(entry.path().filename());
    }
    expect(scratch_entries == std::set<std::string>{"arena"}, "nothing lands beside the arena");
    return 0;
}
