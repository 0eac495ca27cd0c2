#pragma once
// The update service's event stream body cut into lines: the text of every
// "data:" line is handed on as it arrives, whatever the pieces the body
// comes in.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ota {

// Events are short version texts. A line that grows past this without its
// newline would otherwise take memory without bound while bytes keep coming.
inline constexpr std::size_t MAX_EVENT_LINE_BYTES = 1 << 20;

class EventLines {
public:
    // Called with each "data:" line's text, on the thread that feeds the lines.
    using OnEvent = std::function<void(std::string text)>;

    explicit EventLines(OnEvent on_event) : on_event_(std::move(on_event)) {}

    // Takes more body bytes. False, with failure() set, when a line is not
    // UTF-8 or too long; the stream must then end.
    bool take(std::string_view bytes);

    // The body ended: its last line may lack the newline. False as take().
    bool finish();

    [[nodiscard]] bool saw_event() const { return saw_event_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    enum class Ending { Newline, EndOfBody };

    bool end_line(Ending ending);

    OnEvent on_event_;
    std::string pending_;
    std::string failure_;
    bool saw_event_ = false;
};

}  // namespace ota
