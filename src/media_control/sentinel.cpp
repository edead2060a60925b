/*
 * Keeps a marker file whose mere existence says that a media pause is in effect; its content is
 * not read back here. Each call resolves the path anew, and a failure ends in a log line or in
 * silence, not in an error for the caller.
 */
#include "media_control/sentinel.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "config/paths.hpp"
#include "log/log.hpp"

namespace orvel::media_control::sentinel {
namespace {

constexpr std::string_view kSentinelLog = "orvel_voice::media_control::sentinel";
constexpr const char* kFileName = "media_pause_active";

std::optional<std::filesystem::path> sentinel_path(bool quiet) {
    auto dir = config::get_orvel_dir();
    if (!dir) {
        if (!quiet)
            log::warn(kSentinelLog, "Failed to resolve media pause sentinel path: {}",
                      dir.error().message());
        return std::nullopt;
    }
    return *dir / kFileName;
}

}  // namespace

void mark_active() {
    auto path = sentinel_path(false);
    if (!path) return;
    if (int err = atomic_file::replace(*path, "1"); err != 0)
        log::warn(kSentinelLog, "Failed to write media pause sentinel: {}", std::strerror(err));
}

void clear() {
    auto path = sentinel_path(false);
    if (!path) return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

// An unresolved path or a failed lookup reads as not active, and unlike the other two calls this
// one logs neither.
bool was_active() {
    auto path = sentinel_path(true);
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

}  // namespace orvel::media_control::sentinel
