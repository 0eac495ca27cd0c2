/*
 * Works out the per-user data folder from TOVRA_HOME, XDG_DATA_HOME, the home folder and the temp
 * folder, in that order of precedence. data_dir gathers those sources from the environment and the
 * user database, resolve_data_dir picks the path, and checked_data_dir creates and inspects the
 * folder only when the shared temp folder is the fallback. Any other path is returned without
 * touching the disk.
 */
#include "config/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/file_io.hpp"

namespace config {

namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty both give "", so the resolver treats them alike.
    return value ? value : "";
}

std::filesystem::path temp_folder() {
    std::string temp = env_text("TMPDIR");
    // An empty TMPDIR counts as unset.
    return temp.empty() ? "/tmp" : temp;
}

bool uses_temp_folder(const DataDirSources& sources) {
    // True exactly when resolve_data_dir falls through to its last, temp-folder case.
    return sources.tovra_home.empty() && !sources.xdg_data_home.starts_with('/') && sources.home.empty();
}

// A folder only this user may change: another user could otherwise plant a
// settings.json there that sends the engine's token to a port of theirs. A
// link at the name is refused too.
runtime::Result<void> claim_private_folder(const std::filesystem::path& path) {
    // EEXIST is not an error here: the checks below decide whether the existing entry may be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return runtime::fail(runtime::os_error_text(errno));
    struct stat info {};
    // lstat, not stat, so a link at the name is seen as a link and fails the folder test.
    if (::lstat(path.c_str(), &info) != 0) return runtime::fail(runtime::os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return runtime::fail("it is not a folder");
    // Compared with the effective user id, the owner of the folders this process creates.
    if (info.st_uid != ::geteuid()) return runtime::fail("it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return runtime::fail("other users can write to it");
    return {};
}

}  // namespace

std::optional<std::filesystem::path> user_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no fixed limit; a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, no entry, or a null or empty home all give nothing.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// HOME first, then the user database, as shells and most tools do.
std::string home_folder() {
    std::string home = env_text("HOME");
    if (!home.empty()) return home;
    return user_database_home().value_or("").string();
}

std::filesystem::path resolve_data_dir(const DataDirSources& sources) {
    if (!sources.tovra_home.empty()) return sources.tovra_home;
    // A relative XDG_DATA_HOME is skipped. Example: "/data" gives "/data/tovra", while "data"
    // falls through to the home case.
    if (sources.xdg_data_home.starts_with('/')) return std::filesystem::path(sources.xdg_data_home) / "tovra";
    // Example: home "/home/u" gives "/home/u/.local/share/tovra".
    if (!sources.home.empty()) return std::filesystem::path(sources.home) / ".local/share/tovra";
    return sources.temp_dir / "tovra";
}

std::expected<std::filesystem::path, DataDirError> checked_data_dir(const DataDirSources& sources) {
    std::filesystem::path path = resolve_data_dir(sources);
    if (!uses_temp_folder(sources)) return path;
    if (auto claimed = claim_private_folder(path); !claimed)
        return std::unexpected(DataDirError{path, claimed.error()});
    return path;
}

std::expected<std::filesystem::path, DataDirError> data_dir() {
    DataDirSources sources;
    sources.tovra_home = env_text("TOVRA_HOME");
    sources.xdg_data_home = env_text("XDG_DATA_HOME");
    // With TOVRA_HOME set, the home and temp folders are never read, so no user database lookup
    // happens.
    if (sources.tovra_home.empty()) {
        sources.home = home_folder();
        sources.temp_dir = temp_folder();
    }
    return checked_data_dir(sources);
}

runtime::Result<void> create_data_dir(const std::filesystem::path& path) { return runtime::create_folders(path, 0777); }

}  // namespace config
