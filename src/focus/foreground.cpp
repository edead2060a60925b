/*
 * Names the application in front and decides which one counts as the target. A queried window
 * becomes a pair of process name and title; the two rule functions then either replace this
 * program's own window with the remembered one or drop it.
 */
#include "focus/foreground.hpp"

#include <filesystem>

#include "common/text.hpp"
#include "focus/active_window.hpp"
#include "identity/process_match.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"

namespace orvel::focus {

std::optional<ForegroundPair> get_foreground_app() {
    auto active = query_active_window();
    if (!active) return std::nullopt;
    return foreground_pair_from(*active);
}

ForegroundPair foreground_pair_from(const ActiveWindow& active) {
    std::string name;
    if (active.pid != 0) name = process_name_from_pid_unix(active.pid).value_or("");
    // The path is used only when the pid gave no name: "/usr/bin/foot" yields "foot". A file name
    // that is not valid UTF-8 leaves the name empty.
    if (name.empty() && !active.exe_path.empty()) {
        std::string file = std::filesystem::path(active.exe_path).filename().string();
        if (text::is_valid_utf8(file)) name = std::move(file);
    }
    return ForegroundPair(std::move(name), active.title);
}

std::optional<std::string> process_name_from_pid_unix(std::uint32_t pid) {
    auto name = identity::process_name_from_pid(pid);
    if (!name || name->empty()) return std::nullopt;
    return net::lossy_utf8(*name);
}

bool is_orvel_process(std::string_view process_name) {
    return identity::is_orvel_process(process_name);
}

std::optional<ForegroundPair> resolve_external_foreground_app(
    const std::optional<ForegroundPair>& live, const std::optional<ForegroundPair>& remembered) {
    // A live window with an empty name still wins over the remembered one, unlike in the function
    // below.
    if (!live || is_orvel_process(live->first)) return remembered;
    return live;
}

std::optional<ForegroundPair> auto_activate_tick_from_live_foreground(
    const std::optional<ForegroundPair>& live) {
    // Nothing remembered is put in its place.
    if (!live || text::is_blank(live->first) || is_orvel_process(live->first)) {
        return std::nullopt;
    }
    return live;
}

}  // namespace orvel::focus
