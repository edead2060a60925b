#pragma once
// Which application is in front (process name and window title), whether it
// is this program, and the speech settings a dictation gets for it: local
// speech only when the application is marked sensitive.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace orvel::config {

inline constexpr std::string_view kPrivacyLogTarget = "orvel_voice::config::privacy";

struct ForegroundApp {
    std::string process_name;  // may be empty
    std::string window_title;
    bool operator==(const ForegroundApp&) const = default;
};

// What the desktop's active-window query reports.
struct ActiveWindowInfo {
    std::string title;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> executable_path;
};

// The query itself: on X11 the EWMH properties of the root window's active
// window; on Wayland the identity watcher installs its own. None when it fails.
using ActiveWindowQuery = std::function<std::optional<ActiveWindowInfo>()>;
void set_active_window_query(ActiveWindowQuery query);
std::optional<ActiveWindowInfo> query_active_window_x11();

std::optional<ForegroundApp> get_foreground_app();
std::optional<std::string> process_name_from_pid_unix(std::uint32_t pid);
bool is_orvel_process(std::string_view process_name);

// The live application unless it is absent or this program itself.
std::optional<ForegroundApp> resolve_external_foreground_app(
    const std::optional<ForegroundApp>& live, const std::optional<ForegroundApp>& remembered);
std::optional<ForegroundApp> auto_activate_tick_from_live_foreground(
    const std::optional<ForegroundApp>& live);

// Speech settings forced local for a sensitive application; fails when no
// usable local model is installed.
Result<STTConfig> apply_sensitive_force_local(const AppConfig& settings, STTConfig stt,
                                              std::string_view process_name,
                                              std::string_view window_title);
STTConfig effective_stt_config_for_foreground(const AppConfig& settings,
                                              std::string_view process_name,
                                              std::string_view window_title);
STTConfig effective_stt_config(const AppConfig& settings);

}  // namespace orvel::config
