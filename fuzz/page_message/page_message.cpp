// Messages the page posts through window.ipc: heard only from an in-app
// page; a folder request, an update choice or nothing; the picker's title is
// short, UTF-8 and free of control characters; the folder answer hands the
// page exactly the id and path.

#include <algorithm>

#include <fuzzer/FuzzedDataProvider.h>

#include "runtime/json.hpp"
#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"
#include "window_events/page_script.hpp"
#include "window_policy/navigation.hpp"
#include "window_policy/page_message.hpp"

using fuzz_support::expect;
using namespace window_policy;

namespace {

constexpr std::uint16_t ENGINE_PORT = 4242;

bool is_in_app_address(std::string_view address) {
    if (address.starts_with("blob:")) address.remove_prefix(5);
    return address.starts_with("http://127.0.0.1:4242") || address.starts_with("http://localhost:4242") ||
           address.starts_with("data:") || address == "about:blank";
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é!" is C3 A9 21, A9 is
// skipped, giving 2.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Catches C0 controls and DEL as single bytes, and C1 controls in their two-byte form.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

void check_folder_answer(const ChooseFolder& request) {
    // Built around the placeholder "@", the dispatch script shows its wrapper: the text before the
    // first "@" is the head, the text after it the tail.
    const std::string frame = window_events::shell_event_script("@", window_events::KeepLast::No);
    const std::string_view head = std::string_view(frame).substr(0, frame.find('@'));
    const std::string_view tail = std::string_view(frame).substr(frame.find('@') + 1);
    const std::string script = folder_event_js(request.id, request.start);
    expect(script.starts_with(head) && script.ends_with(tail), "the answer is one event dispatch");
    // What lies between head and tail in the real script is the event's detail, which must be one
    // JSON object.
    const std::string_view detail =
        std::string_view(script).substr(head.size(), script.size() - head.size() - tail.size());
    const runtime::Result<runtime::ParsedJson> message = runtime::parse_json(detail);
    expect(message && message->value.is_object(), "the event carries one JSON object");
    // Without a start folder the page must get a null path; with one, exactly that path.
    nlohmann::ordered_json expected = {{"t", "folder"}, {"id", request.id}, {"path", nullptr}};
    if (request.start) expected["path"] = *request.start;
    expect(message->value == expected, "the page gets exactly the id and the path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string page_uri = provider.ConsumeRandomLengthString();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    // The address taken from the page's URI must carry no fragment, and any address classified
    // Stay must match the in-app prefixes above.
    const std::string_view address = page_address(page_uri);
    expect(address.find('#') == std::string_view::npos, "a page address has no fragment");
    if (classify_navigation(address, ENGINE_PORT) == NavClass::Stay) {
        expect(is_in_app_address(address), "only in-app pages are heard");
    }

    const std::optional<ChooseFolder> request = parse_pick_in(text);
    const std::optional<ota::UiIn> choice = parse_ui_in(text);
    // No text may read both as a folder request and as an update choice.
    expect(!(request && choice), "a message is one kind at most");
    if (!request) return 0;
    // The prompt may hold any bytes; the title made from it must still fit the picker's limits.
    const std::string title = picker_title(request->prompt);
    expect(runtime::is_utf8(title) && characters(title) <= 120 && !has_control(title),
           "the title is UTF-8, at most 120 characters, without control characters");
    check_folder_answer(*request);
    return 0;
}
