#include "engine_run.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace dev_engine_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path ENGINE = fs::path(TOVRA_DEV_ENGINE_DIR) / "tovra-engine";

std::pair<runtime::Fd, runtime::Fd> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {runtime::Fd(ends[0]), runtime::Fd(ends[1])};
}

std::vector<std::string> child_env(const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) all.push_back(std::string(name) + "=" + value);
    }
    return all;
}

// Milliseconds left until the deadline, for poll.
int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there within the deadline; false at end of stream or time-out.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
    pollfd item{fd, POLLIN, 0};
    int ready = ::poll(&item, 1, left_ms(deadline));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

std::string read_rest(int fd, std::string start) {
    auto deadline = Clock::now() + WAIT_LIMIT;
    while (read_some(fd, start, deadline)) {
    }
    return start;
}

}  // namespace

EngineRun EngineRun::start(const fs::path& cwd, const std::vector<std::string>& env) {
    auto [in_read, in_write] = make_pipe();
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> env_items = child_env(env);
    std::vector<char*> envp;
    for (auto& item : env_items) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = ENGINE.string();
    char* argv[] = {program.data(), nullptr};

    EngineRun run;
    int error = ::posix_spawn(&run.pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program);
    run.stdin_ = std::move(in_write);
    run.stdout_ = std::move(out_read);
    run.stderr_ = std::move(err_read);
    return run;
}

EngineRun::EngineRun(EngineRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      stdout_buffer_(std::move(other.stdout_buffer_)) {}

EngineRun::~EngineRun() {
    if (pid_ < 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<std::string> EngineRun::read_stdout_line() {
    auto deadline = Clock::now() + WAIT_LIMIT;
    for (;;) {
        size_t end = stdout_buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = stdout_buffer_.substr(0, end);
            stdout_buffer_.erase(0, end + 1);
            return line;
        }
        if (!read_some(stdout_.get(), stdout_buffer_, deadline)) return std::nullopt;
    }
}

std::string EngineRun::read_stdout_rest() { return read_rest(stdout_.get(), std::exchange(stdout_buffer_, {})); }

std::string EngineRun::read_stderr_rest() { return read_rest(stderr_.get(), {}); }

std::optional<int> EngineRun::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int read_ready_port(EngineRun& engine) {
    std::optional<std::string> line = engine.read_stdout_line();
    const std::string prefix = "TOVRA_READY ";
    if (!line || line->rfind(prefix, 0) != 0) return 0;
    std::string digits = line->substr(prefix.size());
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int port = std::stoi(digits);
    return port <= 65535 ? port : 0;
}

namespace {

runtime::Fd connect_loopback(int port) {
    runtime::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval limit{static_cast<time_t>(WAIT_LIMIT.count()), 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return sock;
}

HttpAnswer parse_answer(const std::string& raw) {
    HttpAnswer answer;
    size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    answer.head = raw.substr(0, head_end);
    answer.body = raw.substr(head_end + 4);
    return answer;
}

}  // namespace

HttpAnswer http_request(int port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers, const std::string& body) {
    runtime::Fd sock = connect_loopback(port);
    if (!sock) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& header : headers) request += header + "\r\n";
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return {};
    }
    std::string raw;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) raw.append(buffer, static_cast<size_t>(got));
    }
    return parse_answer(raw);
}

int free_port() {
    runtime::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    return ntohs(address.sin_port);
}

std::string wait_for_text(const fs::path& file, const std::string& text) {
    auto deadline = Clock::now() + WAIT_LIMIT;
    for (;;) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos || Clock::now() >= deadline) return content.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace dev_engine_test
