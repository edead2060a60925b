#pragma once
// Which application is in front (process name and window title) and whether
// it is this program. The one home of these rules; focus tracking, the
// pipeline and auto-activation use them from here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvel::focus {

struct ActiveWindow;

// (process name, window title) of the application in front; the name may be
// empty.
using ForegroundPair = std::pair<std::string, std::string>;

// Built from the desktop's active-window query (focus/active_window.hpp):
// the process table's name of the window's pid, else the executable's file
// name when it is valid UTF-8, else empty. None when the query fails.
std::optional<ForegroundPair> get_foreground_app();
// The same pair for a window the caller has already queried.
ForegroundPair foreground_pair_from(const ActiveWindow& active);
std::optional<std::string> process_name_from_pid_unix(std::uint32_t pid);
// The trimmed, lower-cased name equals this program's executable name (a
// path never matches).
bool is_orvel_process(std::string_view process_name);

// The live application unless it is absent or this program itself.
std::optional<ForegroundPair> resolve_external_foreground_app(
    const std::optional<ForegroundPair>& live, const std::optional<ForegroundPair>& remembered);
std::optional<ForegroundPair> auto_activate_tick_from_live_foreground(
    const std::optional<ForegroundPair>& live);

}  // namespace orvel::focus
