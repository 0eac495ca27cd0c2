#pragma once
// The update log: every step of the update system worth remembering, on
// standard error and, once the data folder is known, in ota.log there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace ota {

// ota.log is cut to its newer half once it grows past this many bytes.
inline constexpr std::uintmax_t OTA_LOG_LIMIT = 400000;

// Writes "ota: {message}\n" to standard error and, when LOG_DATA_DIR is set,
// appends a time-stamped line to ota.log there. Never fails and keeps no
// state; any thread.
void ota_log(std::string_view message);

// Logs "cannot {what}: {error}" when `done` failed: bookkeeping whose loss
// the update work goes on without, but that must leave a trace. Any thread.
void ota_log_failure(std::string_view what, const runtime::Result<void>& done);

// The file half of ota_log for an explicit data folder: cuts ota.log to its
// newer half when it is over the limit (through ota.log.tmp), then appends
// "{seconds since the epoch} {message}\n". Only a regular file at the name
// is written: a link, FIFO or folder there is left alone. Every failure is
// swallowed. Any thread.
void append_ota_log_line(const std::filesystem::path& data_dir, std::string_view message,
                         std::chrono::system_clock::time_point now);

}  // namespace ota
