// Addresses and download names that web content hands the window: a page
// is shown only when it is in-app, a frame never opens the browser, only web
// addresses go to the browser, no page opens a second window, and a download
// always lands directly inside the download folder, in a file of its own.

#include <fuzzer/FuzzedDataProvider.h>

#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"
#include "window_policy/navigation.hpp"

using fuzz_support::expect;
using namespace window_policy;

namespace {

constexpr std::uint16_t ENGINE_PORT = 4242;

bool is_web_address(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string address = provider.ConsumeRandomLengthString();
    const std::string proposed = provider.ConsumeRemainingBytesAsString();

    std::vector<std::string> opened;
    const UrlOpener open = [&opened](const std::string& url) { opened.push_back(url); };
    const NavClass kind = classify_navigation(address, ENGINE_PORT);
    expect((navigation_decision(address, ENGINE_PORT, NavFrame::Main, open) == NavDecision::Allow) ==
               (kind == NavClass::Stay || address == "about:srcdoc"),
           "exactly the in-app pages are shown");
    expect(opened.size() == (kind == NavClass::External ? 1u : 0u), "exactly the outside pages go to the browser");
    if (navigation_decision(address, ENGINE_PORT, NavFrame::Sub, open) == NavDecision::Allow) {
        expect((kind == NavClass::Stay && !address.starts_with("data:")) || address == "about:srcdoc",
               "a frame shows only the engine's pages");
    }
    expect(opened.size() <= 1, "a frame never opens the browser");
    expect(new_window_decision(address, open) == NavDecision::Refuse, "no page opens a second window");
    for (const std::string& url : opened)
        expect(url == address && is_web_address(url), "only web addresses are opened");

    static const std::filesystem::path folder = fuzz_support::scratch_dir() / "downloads";
    const runtime::Result<std::filesystem::path> destination = reserve_download(folder, proposed);
    expect(destination.has_value(), "a download name is always found");
    const std::string name = destination->filename().native();
    expect(destination->parent_path() == folder, "a download lands directly inside the folder");
    expect(!name.empty() && name != "." && name != ".." && runtime::is_utf8(name), "a download gets a plain name");
    expect(std::filesystem::is_regular_file(std::filesystem::symlink_status(*destination)) &&
               std::filesystem::file_size(*destination) == 0,
           "the name is reserved by an empty file of its own");
    std::filesystem::remove(*destination);
    return 0;
}
