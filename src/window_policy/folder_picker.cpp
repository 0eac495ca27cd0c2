#include "window_policy/folder_picker.hpp"

#include <unistd.h>

#include <cerrno>

#include "runtime/spawn.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"

namespace window_policy {
namespace {

// Answers one folder request exactly once and frees the picker first, so a
// page that asks again as soon as it sees the answer gets a new picker. An
// answer never given (the thread panicked or never started) becomes a null
// path, so neither the page nor PICKER_BUSY is left waiting.
class PickerReply {
public:
    PickerReply(std::optional<window_events::ScriptPoster> post, std::uint32_t id) : post_(std::move(post)), id_(id) {}
    PickerReply(const PickerReply&) = delete;
    PickerReply& operator=(const PickerReply&) = delete;
    ~PickerReply() {
        if (pending_) finish(std::nullopt);
    }

    void finish(const std::optional<std::string>& path) {
        pending_ = false;
        PICKER_BUSY.store(false);
        if (post_ && *post_) (void)(*post_)(folder_event_js(id_, path));
    }

    // The answer is someone else's now.
    void dismiss() { pending_ = false; }

private:
    std::optional<window_events::ScriptPoster> post_;
    std::uint32_t id_;
    bool pending_ = true;
};

// "/a/b" and "/a/b/" both become "/a/b/"; "/" stays "/".
std::string start_argument(const std::string& start) {
    auto end = start.find_last_not_of('/');
    return (end == std::string::npos ? std::string() : start.substr(0, end + 1)) + "/";
}

std::string read_to_end(runtime::Fd& fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Runs the dialog and gives the folder chosen.
std::optional<std::string> run_picker(const std::string& title, const std::optional<std::string>& start,
                                      const std::optional<std::string>& search_path) {
    runtime::assert_off_main_loop();
    runtime::SpawnOptions launch;
    if (search_path) launch.env_set = {{"PATH", *search_path}};
    launch.stdin_mode = runtime::Stdio::Null;
    launch.stdout_mode = runtime::Stdio::Pipe;
    // Dialog programs chatter on stderr; the user has no use for it.
    launch.stderr_mode = runtime::Stdio::Null;
    auto child = start_dialog(folder_picker_command(title, start), std::move(launch));
    if (!child) return std::nullopt;
    std::string output = read_to_end(child->stdout_pipe());
    auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    return picked_folder(output);
}

}  // namespace

DialogCommand folder_picker_command(std::string_view title, const std::optional<std::string>& start) {
    DialogCommand command;
    command.zenity = {"--file-selection", "--directory", "--title", std::string(title)};
    if (start) {
        command.zenity.emplace_back("--filename");
        command.zenity.push_back(start_argument(*start));
    }
    command.kdialog = {"--title", std::string(title), "--getexistingdirectory", start ? start_argument(*start) : "."};
    return command;
}

std::optional<std::string> picked_folder(std::string_view output) {
    std::string text = runtime::to_lossy_utf8(output);
    auto kept = text.find_last_not_of("\r\n");
    if (kept == std::string::npos) return std::nullopt;
    text.resize(kept + 1);
    auto last = text.find_last_not_of("/\\");
    // Only slashes ("/"), or a drive root ("C:\"): leave the root as it is.
    if (last == std::string::npos || text[last] == ':') return text;
    text.resize(last + 1);
    return text;
}

void choose_folder_thread(FolderPickerJob job) {
    PickerReply reply(std::move(job.post), job.id);
    const std::string title = job.title.empty() ? "Tovra" : job.title;
    reply.finish(run_picker(title, job.start, job.search_path));
}

void start_folder_picker(FolderPickerJob job) {
    if (PICKER_BUSY.exchange(true)) {
        // The open picker keeps the flag and answers its own request later.
        if (job.post && *job.post) (void)(*job.post)(folder_event_js(job.id, std::nullopt));
        return;
    }
    PickerReply if_not_started(job.post, job.id);
    runtime::spawn_detached_thread("", [job = std::move(job)]() mutable { choose_folder_thread(std::move(job)); });
    if_not_started.dismiss();
}

}  // namespace window_policy
