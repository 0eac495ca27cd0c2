#include "instance/handover.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ranges>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "deep_links/deep_links.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/loopback.hpp"
#include "runtime/random.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace instance {
namespace {

constexpr const char* IPC_FILE = "instance.ipc";
// Connecting, then sending and reading the answer, each within this.
constexpr std::chrono::milliseconds CLIENT_LIMIT{2000};
// A whole connection of the running copy: well within the client's own
// limit, so a client that dawdles cannot keep the next start from handing
// over.
constexpr std::chrono::milliseconds SERVER_LIMIT{1000};
// At most this many bytes of a command line are read, its line feed included.
constexpr std::size_t COMMAND_LIMIT = 2177;
// The running copy answers "ok"; anything this long is not that.
constexpr std::size_t REPLY_LIMIT = 8192;
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// --- the second copy's side ---

// Decimal digits with an optional leading "+", fitting 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

struct IpcRecord {
    std::uint16_t port;
    std::string token;
};

runtime::Result<IpcRecord> read_ipc_record(const std::filesystem::path& data_dir) {
    auto text = runtime::read_file(data_dir / IPC_FILE, runtime::SMALL_FILE_CAP);
    if (text && !runtime::is_utf8(*text)) text = runtime::fail(std::string(NOT_UTF8));
    if (!text) return runtime::fail(fmt::format("read {}: {}", IPC_FILE, text.error()));
    const auto fields = runtime::split_white_space(*text);
    const auto port = fields.size() == 2 ? parse_port(fields[0]) : std::nullopt;
    if (!port) return runtime::fail(fmt::format("{} is malformed", IPC_FILE));
    return IpcRecord{*port, std::string(fields[1])};
}

// --- the running copy's side ---

runtime::Result<std::pair<runtime::Fd, std::uint16_t>> bind_listener() {
    runtime::Fd listener = TRY(runtime::listen_on_loopback(0));
    const std::uint16_t port = TRY(runtime::local_port(listener.get()));
    return std::pair{std::move(listener), port};
}

// Replaced whole through a private temp file, never written through a link
// planted at the name: the token is all that keeps other local users from
// driving the window.
runtime::Result<void> write_ipc_record(const std::filesystem::path& data_dir, std::uint16_t port,
                                       const std::string& token) {
    const runtime::AtomicWriteOptions options{
        .temp_path = runtime::pid_temp_path(data_dir / IPC_FILE),
        .mode = 0600,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    const std::string record = fmt::format("{} {}\n", port, token);
    const auto written = runtime::replace_file_atomically(data_dir / IPC_FILE, record, options);
    if (!written) return runtime::fail(fmt::format("write {}: {}", IPC_FILE, written.error()));
    return {};
}

bool is_deep_link(std::string_view link) {
    return deep_links::is_join_link(link) || deep_links::parse_settings_link(link).has_value();
}

// Carries out a command line (line ends removed); false when it is refused.
bool run_command(std::string_view line, const std::string& token, const HandoverCallbacks& callbacks) {
    std::vector<std::string_view> fields;
    for (auto field : std::views::split(line, ' ')) fields.emplace_back(field.begin(), field.end());
    if (fields.size() < 2 || fields[1] != token) return false;
    if (fields.size() == 2 && fields[0] == "show") {
        (void)callbacks.on_show();
        return true;
    }
    if (fields.size() == 3 && fields[0] == "open" && is_deep_link(fields[2])) {
        (void)callbacks.on_show();
        (void)callbacks.on_open(std::string(fields[2]));
        return true;
    }
    return false;
}

}  // namespace

runtime::Result<void> send_handover(const std::filesystem::path& data_dir, std::optional<std::string_view> link) {
    const IpcRecord record = TRY(read_ipc_record(data_dir));
    const auto fd = runtime::connect_to_loopback(record.port, CLIENT_LIMIT);
    if (!fd) return runtime::fail("connect: " + fd.error());
    const runtime::Deadline deadline = runtime::deadline_after(CLIENT_LIMIT);
    const std::string command =
        link ? fmt::format("open {} {}\n", record.token, *link) : fmt::format("show {}\n", record.token);
    if (auto sent = runtime::send_all(fd->get(), command, deadline); !sent)
        return runtime::fail("send: " + sent.error());
    auto reply = runtime::receive_line(fd->get(), REPLY_LIMIT, deadline);
    if (reply && !runtime::is_utf8(*reply)) reply = runtime::fail(std::string(NOT_UTF8));
    if (!reply) return runtime::fail("reply: " + reply.error());
    if (runtime::trim_white_space(*reply) != "ok") return runtime::fail("the running copy did not answer ok");
    return {};
}

runtime::Result<void> start_handover_server(const std::filesystem::path& data_dir, HandoverCallbacks callbacks) {
    auto [listener, port] = TRY(bind_listener());
    std::string token = runtime::random_hex(16);
    TRY(write_ipc_record(data_dir, port, token));
    auto started = runtime::try_spawn_detached_thread(
        "instance-ipc",
        [listener = std::move(listener), token = std::move(token), callbacks = std::move(callbacks)]() mutable {
            serve_handover(std::move(listener), std::move(token), std::move(callbacks));
        });
    if (!started) return runtime::fail("start thread instance-ipc: " + started.error());
    return {};
}

void serve_handover_connection(int fd, const std::string& token, const HandoverCallbacks& callbacks) {
    const runtime::Deadline deadline = runtime::deadline_after(SERVER_LIMIT);
    const auto read = runtime::receive_line(fd, COMMAND_LIMIT, deadline);
    if (!read || !runtime::is_utf8(*read)) return;
    // A line that has no line feed within the limit is too long, whatever
    // it would look like with its line-end characters trimmed.
    if (token.empty() || (read->size() >= COMMAND_LIMIT && !read->ends_with('\n'))) return;
    std::string_view line = *read;
    while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
    if (run_command(line, token, callbacks)) (void)runtime::send_all(fd, "ok\n", deadline);
}

void serve_handover(runtime::Fd listener, std::string token, HandoverCallbacks callbacks) {
    for (;;) {
        const runtime::Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            serve_handover_connection(connection.get(), token, callbacks);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            // Out of descriptors and the like: pause rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace instance
