/*
 * Works out the per-user data folder from the environment and creates it on request.
 * orvel_dir_path settles the name; get_orvel_dir builds on it and makes the folder when stat
 * cannot reach it. Both creating functions share one helper that walks the path from its root
 * down. No result is cached, so a changed variable takes effect on the next call.
 */
#include "config/paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "common/text.hpp"

namespace orvel::config {
namespace {

// A variable's value when it is set and valid UTF-8.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    if (v && !text::is_valid_utf8(v)) return nullptr;
    return v;
}

// Creates every missing folder; the new ones get 0700.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
    std::filesystem::path partial;
    // For "/a/b" the loop sees "/", "/a" and "/a/b"; the root is skipped, and each parent exists
    // before its child is made.
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    // EEXIST also answers for a file in the way.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

}  // namespace

Result<void> create_private_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!create_private_dirs(dir, ec)) return fail(ec.message());
    return {};
}

Result<std::filesystem::path> orvel_dir_path() {
    if (const char* over = env("ORVEL_CONFIG_DIR")) return std::filesystem::path(over);
    const char* home = env("USERPROFILE");
    if (!home) home = env("HOME");
    if (!home) {
        // Asks getenv directly, because env() answers null both for an unset variable and for one
        // with invalid UTF-8.
        const char* why = std::getenv("HOME") ? "environment variable was not valid unicode"
                                              : "environment variable not found";
        return fail(fmt::format("Could not find home directory: {}", why));
    }
    return std::filesystem::path(home) / ".orvel";
}

bool is_default_orvel_dir(const std::filesystem::path& dir) {
    const char* home = env("USERPROFILE");
    if (!home) home = env("HOME");
    if (!home) return false;
    const std::filesystem::path own = std::filesystem::path(home) / ".orvel";
    std::error_code ec;
    // Catches the same folder reached by another spelling or through a symlink. It yields false
    // when the folders cannot be examined, for instance before they exist, so the text comparison
    // below decides then.
    if (std::filesystem::equivalent(dir, own, ec)) return true;
    // Appending an empty part ends both paths in a slash, so "/home/u/.orvel" and
    // "/home/u/.orvel/" compare equal.
    return (dir.lexically_normal() / "").string() == (own.lexically_normal() / "").string();
}

Result<std::filesystem::path> get_orvel_dir() {
    auto named = orvel_dir_path();
    if (!named) return named;
    std::filesystem::path dir = std::move(*named);
    // An empty value names the working directory, which exists.
    if (dir.empty()) return dir;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        if (!create_private_dirs(dir, ec)) {
            return fail(
                fmt::format("Failed to create directory \"{}\": {}", dir.string(), ec.message()));
        }
    }
    return dir;
}

}  // namespace orvel::config
