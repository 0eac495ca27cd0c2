#pragma once
// A checked app download that the update system asks the window to restart into.

#include <filesystem>
#include <string>

namespace ota {

struct RestartRequest {
    std::string version;               // the version it restarts into
    std::filesystem::path live;        // the application file that runs now
    std::filesystem::path downloaded;  // the checked new file beside it
};

}  // namespace ota
