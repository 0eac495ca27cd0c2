#pragma once
// The update status shown in the page: the twelve states the update system
// announces, their compact JSON form, and the script that hands one to the
// page as a "tovra-shell" event.

#include <cstdint>
#include <string>
#include <variant>

#include "window_events/page_script.hpp"

namespace ota {

struct UpdateStatus {
    struct Available {  // a newer version exists; the user may choose "update"
        std::string version;
        bool operator==(const Available&) const = default;
    };
    struct Ready {  // the new app version is proven; a restart completes it
        std::string version;
        bool operator==(const Ready&) const = default;
    };
    struct Critical {  // the app restarts by itself after `seconds`
        std::string version;
        std::uint32_t seconds = 0;
        bool operator==(const Critical&) const = default;
    };
    struct Updating {  // engine and web components are being switched
        bool operator==(const Updating&) const = default;
    };
    struct Updated {  // engine and web components now run this version
        std::string version;
        bool operator==(const Updated&) const = default;
    };
    struct Move {  // the app's folder is not writable: the user must move it
        std::string version;
        bool operator==(const Move&) const = default;
    };
    struct Manual {  // this installation cannot replace itself: download from `url`
        std::string version;
        std::string url;
        bool operator==(const Manual&) const = default;
    };
    struct WebReady {  // a staged engine or web version waits for the page's consent
        std::string version;
        bool operator==(const WebReady&) const = default;
    };
    struct Downloading {
        std::string version;
        bool operator==(const Downloading&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Failed {  // the error text, with its URLs already removed
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    struct Clear {  // hide any update notice
        bool operator==(const Clear&) const = default;
    };

    // The order is the wire order of the variants; keep it.
    std::variant<Available, Ready, Critical, Updating, Updated, Move, Manual, WebReady, Downloading, UpToDate, Failed,
                 Clear>
        value;

    bool operator==(const UpdateStatus&) const = default;
};

// One compact JSON object: "t" with the wire tag first, then the variant's
// fields. Bytes that are not UTF-8 are written as U+FFFD. Any thread.
[[nodiscard]] std::string status_json(const UpdateStatus& status);

// The single-line script that stores the status in window.__tovraShellLast
// and dispatches it as the detail of a "tovra-shell" event. Any thread.
[[nodiscard]] std::string status_script(const UpdateStatus& status);

// Posts the status's script and returns at once; the page sees it whenever the
// event loop gets to it. A refused post is dropped silently. Called on the
// update driver thread.
void publish_status(const window_events::ScriptPoster& post, const UpdateStatus& status);

}  // namespace ota
