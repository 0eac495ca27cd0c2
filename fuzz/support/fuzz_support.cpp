#include "support/fuzz_support.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/file_io.hpp"
#include "support/temp_dir.hpp"

namespace fuzz_support {
namespace {

[[noreturn]] void give_up(std::string_view what) {
    std::fprintf(stderr, "fuzz target set-up failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace

void expect(bool condition, std::string_view property, std::source_location where) {
    if (condition) return;
    std::fprintf(stderr, "property does not hold at %s:%u: %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(property.size()), property.data());
    std::abort();
}

const std::filesystem::path& scratch_dir() {
    // Destroyed by the exit that ends a libFuzzer run, which removes the folder.
    static const test_support::TempDir dir;
    return dir.path();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    // Truncating in place keeps the inode, as an editor's save may.
    const runtime::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || !runtime::write_all(fd.get(), content)) give_up("write " + path.string());
}

SocketPair socket_pair(std::size_t bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) give_up("socketpair");
    SocketPair pair{runtime::Fd(fds[0]), runtime::Fd(fds[1])};
    // The kernel doubles the value and caps it; asking is enough for the
    // sizes the targets send.
    const int room = static_cast<int>(std::min<std::size_t>(bytes + 4096, 1 << 20));
    (void)::setsockopt(pair.client.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    (void)::setsockopt(pair.server.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    return pair;
}

void send_request(int client, std::string_view bytes) {
    if (!runtime::write_all(client, bytes)) give_up("send the request");
    if (::shutdown(client, SHUT_WR) != 0) give_up("shutdown");
}

std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR) continue;
            // The server may reset a connection it closed with our bytes unread.
            if (errno == ECONNRESET) return bytes;
            give_up("read the answer");
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace fuzz_support
