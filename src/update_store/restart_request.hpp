#pragma once
// A checked app download that the update system asks the window to restart into.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace update_store {

struct RestartRequest {
    std::string version;               // the version it restarts into
    std::filesystem::path live;        // the application file that runs now
    std::filesystem::path downloaded;  // the checked new file beside it
};

// Why the window did not restart into the download.
struct RestartError {
    enum class Kind {
        Restart,  // the restart failed; the old version runs on
        Install,  // the download was removed with it: the install failed
    };
    Kind kind = Kind::Restart;
    std::string text;

    bool operator==(const RestartError&) const = default;
};

using RestartResult = std::expected<void, RestartError>;

inline std::unexpected<RestartError> restart_failed(RestartError::Kind kind, std::string text) {
    return std::unexpected(RestartError{.kind = kind, .text = std::move(text)});
}

}  // namespace update_store
