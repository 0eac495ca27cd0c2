#pragma once
// A real render service in the test process: GTK workers on this (main)
// thread, the listener on its own thread, pages from a loopback server.

#include <gtest/gtest.h>

#include <string>

#include "render_gtk/gtk_workers.hpp"
#include "support/decoded_image.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/raw_http.hpp"
#include "support/render_service.hpp"

namespace render_test {

inline const std::string TOKEN(64, 'a');

using test_support::decode_image;

struct ServiceUnderTest {
    std::uint16_t port = 0;
};

// Starts a service whose listener lives for the rest of the process.
// Main thread only.
inline ServiceUnderTest start_service(render_gtk::WorkerOptions options, render_shell::OpTimings timings = {}) {
    auto ops = render_shell::make_shell_ops(render_gtk::GtkWorkers::create(std::move(options)), {}, timings);
    return ServiceUnderTest{test_support::serve_render_ops(std::move(ops), TOKEN)};
}

// POSTs the body while the main loop runs here. Main thread only.
inline test_support::RawAnswer post(std::uint16_t port, const std::string& path, const std::string& body) {
    return test_support::beside_main_loop(
        [&] { return test_support::raw_exchange(port, test_support::post_request(path, TOKEN, body)); });
}

}  // namespace render_test
