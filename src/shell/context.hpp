#pragma once
// The application context the shell is built from: the fixed application
// configuration, package information, default window icon, permission
// tables, global interface scripts and the embedded asset table. Built once,
// read-only afterwards, safe to read from any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace orvel::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // application-relative, resolved through the asset table
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool create_at_start = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool focus = true, focusable = true;
    bool transparent = false, fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    bool drag_drop_enabled = true;
};

struct DevUrl {
    std::string scheme, host;
    std::uint16_t port = 0;
};

struct SecurityConfig {
    std::optional<std::string> csp, dev_csp;  // none configured
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool isolation = false;  // pages talk to the native side directly
};

struct ApplicationConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    DevUrl dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    nlohmann::ordered_json plugins;  // "deep-link", then "updater"
    bool with_global_shell = true;
    bool macos_private_api = true;
    bool enable_gtk_app_id = false;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    static Result<SemVer> parse(std::string_view text);
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string version_text;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowIcon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    ApplicationConfig config;
    PackageInfo package;
    WindowIcon default_icon;
    PermissionTables permissions;
    std::span<const GlobalScript> scripts;
    const AssetTable* assets = nullptr;

    // The declared window with this label; the configuration declares "main" only.
    const WindowConfig* find_window(std::string_view label) const;
};

// Builds the context in the fixed order: configuration, package, permission
// tables, then icon, assets and scripts.
Result<AppContext> create_context(const AssetTable& assets);

// Runs fn on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: <reason>" when it cannot start.
Result<void> run_on_large_stack(const char* thread_name, void (*fn)(void*), void* arg);

// Start-up form: creates the context on its own thread; a thread that cannot
// start is fatal, and a creation failure ends the process with status 101.
AppContext obtain_context_or_exit(const AssetTable& assets);

}  // namespace orvel::shell
