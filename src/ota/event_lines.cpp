#include "ota/event_lines.hpp"

#include <fmt/format.h>

#include "runtime/utf8.hpp"

namespace ota {

bool EventLines::take(std::string_view bytes) {
    for (;;) {
        const std::size_t end = bytes.find('\n');
        pending_.append(bytes.substr(0, end));
        if (pending_.size() > MAX_EVENT_LINE_BYTES) {
            failure_ = fmt::format("stream line longer than {} bytes", MAX_EVENT_LINE_BYTES);
            return false;
        }
        if (end == std::string_view::npos) return true;
        if (!end_line(Ending::Newline)) return false;
        bytes.remove_prefix(end + 1);
    }
}

bool EventLines::finish() { return pending_.empty() || end_line(Ending::EndOfBody); }

bool EventLines::end_line(Ending ending) {
    std::string_view line = pending_;
    // Only a carriage return right before the newline belongs to the line end.
    if (ending == Ending::Newline && line.ends_with('\r')) line.remove_suffix(1);
    if (!runtime::is_utf8(line)) {
        failure_ = "stream did not contain valid UTF-8";
        return false;
    }
    // Other fields (event, id, retry), comments and blank lines mean nothing here.
    if (line.starts_with("data:")) {
        line.remove_prefix(5);
        if (line.starts_with(' ')) line.remove_prefix(1);
        on_event_(std::string(line));
        saw_event_ = true;
    }
    pending_.clear();
    return true;
}

}  // namespace ota
