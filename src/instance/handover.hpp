#pragma once
// The hand-over between a second GUI start and the copy that holds the
// instance lock: the running copy listens on a loopback port named, with a
// fresh token, in instance.ipc; the second copy sends it one command line
// ("show <token>" or "open <token> <link>") and expects "ok" back.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace instance {

// What the listener does with an accepted command. Both run on the thread
// "instance-ipc" and return false when the event loop is gone; the listener
// answers "ok" all the same.
struct HandoverCallbacks {
    std::function<bool()> on_show;
    // Called after on_show, with the link exactly as received.
    std::function<bool(const std::string& link)> on_open;
};

// Asks the copy named in data_dir/instance.ipc to show its window and, with a
// link, to open it. The error is one of "read instance.ipc: <cause>",
// "instance.ipc is malformed", "connect: <cause>", "send: <cause>",
// "reply: <cause>" or "the running copy did not answer ok". Blocks for at
// most 2 s to connect and 2 s for the exchange. Any thread; the GUI start
// uses it on the main thread.
[[nodiscard]] runtime::Result<void> send_handover(const std::filesystem::path& data_dir,
                                                  std::optional<std::string_view> link);

// Listens on 127.0.0.1 at a port the system picks, replaces
// data_dir/instance.ipc (mode 0600) with the port and a new token and starts
// the thread "instance-ipc" running serve_handover. The error is the cause
// alone; the caller words the message. Main thread, once.
[[nodiscard]] runtime::Result<void> start_handover_server(const std::filesystem::path& data_dir,
                                                          HandoverCallbacks callbacks);

// Reads one command line from an accepted connection and answers "ok" when
// it was carried out; anything else gets no answer. The caller closes the
// connection. Takes at most 1 s in all. Any thread; the listener calls it on
// "instance-ipc".
void serve_handover_connection(int fd, const std::string& token, const HandoverCallbacks& callbacks);

// Serves one connection at a time, for ever, each for at most 1 s: a command
// with the right token is carried out through the callbacks and answered
// "ok"; anything else is closed without an answer. Thread "instance-ipc"
// only.
[[noreturn]] void serve_handover(runtime::Fd listener, std::string token, HandoverCallbacks callbacks);

}  // namespace instance
