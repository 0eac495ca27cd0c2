#pragma once
// settings.json in the data folder: the connection of the running engine.
// The file belongs to the engine too; the shell only reads "port" and
// "token" here and merges those two keys when it started an engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/result.hpp"

namespace config {

struct Settings {
    std::uint16_t port = 0;  // never 0
    std::string token;       // 64 lower-case hex characters
};

// The saved engine in folder/settings.json, or none when the file is missing,
// unreadable, malformed, or lacks a valid, unrepeated "port" and "token".
// Takes no lock. Any thread.
[[nodiscard]] std::optional<Settings> read_engine_settings(const std::filesystem::path& folder);

// The text of "lang" in folder/settings.json, or none when the file is
// missing, unreadable, malformed, repeats "lang" or holds another type
// there. Takes no lock. Any thread.
[[nodiscard]] std::optional<std::string> read_lang_setting(const std::filesystem::path& folder);

// Whether updates install by themselves: only "autoUpdate" holding the JSON
// value false in folder/settings.json selects ask mode; a missing,
// unreadable or malformed file, a repeated "autoUpdate" and any other value
// mean yes. Takes no lock. Any thread.
[[nodiscard]] bool read_auto_update_setting(const std::filesystem::path& folder);

// Creates the data folder and merges "port" and "token" into its
// settings.json, keeping every other key and the key order, and every value
// as written but for white space (compact form). A missing or malformed
// file starts an empty object; one that cannot be read (too large, not a
// regular file, a read error) is left as it is and the write fails. Errors
// read "Cannot write settings.json: " and the cause. Call only while
// holding the engine lock, so two shells never merge at once.
[[nodiscard]] runtime::Result<void> write_engine_settings(const std::filesystem::path& data_folder, std::uint16_t port,
                                                          const std::string& token);

// A fresh token: 32 random bytes as 64 lower-case hex characters. Any thread.
[[nodiscard]] std::string new_token();

}  // namespace config
