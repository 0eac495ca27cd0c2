// The running copy's side of a hand-over, through the real connection
// handler on a socket pair: it answers "ok" exactly when it carried out a
// command, never without the token, and opens only valid deep links.

#include <string>
#include <vector>

#include "deep_links/deep_links.hpp"
#include "instance/handover.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request = fuzz_support::as_text(data, size);
    fuzz_support::SocketPair pair = fuzz_support::socket_pair(size);
    fuzz_support::send_request(pair.client.get(), request);

    int shows = 0;
    std::vector<std::string> opened;
    const instance::HandoverCallbacks callbacks{
        .on_show = [&shows] { return ++shows, true; },
        .on_open = [&opened](const std::string& link) { return opened.push_back(link), true; },
    };
    instance::serve_handover_connection(pair.server.get(), TOKEN, callbacks);
    pair.server.reset();
    const std::string answer = fuzz_support::read_to_end(pair.client.get());

    expect(answer.empty() || answer == "ok\n", "the answer is \"ok\" or nothing");
    expect((answer == "ok\n") == (shows == 1), "\"ok\" answers exactly a carried-out command");
    expect(shows == 0 || request.find(" " + TOKEN) != std::string_view::npos, "nothing is done without the token");
    expect(opened.size() <= static_cast<std::size_t>(shows), "a link is opened only with the window shown");
    for (const std::string& link : opened) {
        expect(deep_links::is_join_link(link) || deep_links::parse_settings_link(link).has_value(),
               "only valid deep links are opened");
    }
    return 0;
}
