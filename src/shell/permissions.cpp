/*
 * Holds the command permissions of the windows and answers whether a given call or URL is allowed.
 * The table builder creates manifests whose sets carry identifiers, and window grants refer to
 * those sets by identifier text alone. A shell command check follows that chain from window label
 * to grant, to set, to command, and refuses whatever it does not find. The program's own commands
 * take a separate and simpler path with a fixed list for the overlay, while URLs are matched
 * against wildcard patterns.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvel::shell {
namespace {

// Builds the full command names used in every table, for example "plugin:event|listen" from group
// "event" and name "listen".
std::vector<std::string> prefixed(std::string_view group,
                                  std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (auto n : names) out.push_back(fmt::format("plugin:{}|{}", group, n));
    return out;
}

// The manifest knows both lists, but its only set holds the granted one. A command from the other
// list is therefore recognised and still refused: "plugin:window|close" yields "not allowed"
// rather than "not found". Moving a name between the lists changes what each window holding the
// default set may call.
PermissionManifest core_group(std::string_view group,
                              std::initializer_list<std::string_view> granted,
                              std::initializer_list<std::string_view> other) {
    PermissionManifest m;
    m.name = fmt::format("core:{}", group);
    auto g = prefixed(group, granted);
    auto o = prefixed(group, other);
    m.commands = g;
    m.commands.insert(m.commands.end(), o.begin(), o.end());
    m.sets.push_back({fmt::format("core:{}:default", group), g});
    return m;
}

// Besides the default set, each command gets a set of its own, so a grant can name a single
// command without taking the defaults. Set identifiers are built from name, command names from
// group.
PermissionManifest plugin(std::string_view name, std::string_view group,
                          std::initializer_list<std::string_view> defaults,
                          std::initializer_list<std::string_view> other = {}) {
    PermissionManifest m;
    m.name = std::string(name);
    auto d = prefixed(group, defaults);
    auto o = prefixed(group, other);
    m.commands = d;
    m.commands.insert(m.commands.end(), o.begin(), o.end());
    m.sets.push_back({fmt::format("{}:default", name), d});
    for (const auto& c : m.commands) {
        auto bar = c.find('|');
        std::string cmd = c.substr(bar + 1);
        // Set identifiers use dashes where commands use underscores: "is_enabled" of autostart
        // gets the set "autostart:allow-is-enabled". The command inside the set keeps its
        // underscore.
        std::replace(cmd.begin(), cmd.end(), '_', '-');
        m.sets.push_back({fmt::format("{}:allow-{}", name, cmd), {c}});
    }
    return m;
}

// These texts must equal the identifiers core_group builds. A misspelt one matches no set and
// silently grants nothing. The array size has to follow the list, since a shorter list would
// compile and leave empty entries at the end.
constexpr std::array<std::string_view, 9> kCoreDefaults = {
    "core:app:default",  "core:event:default",   "core:image:default",
    "core:menu:default", "core:path:default",    "core:resources:default",
    "core:tray:default", "core:webview:default", "core:window:default"};

// What the overlay page calls (its document and its pill).
constexpr std::array<std::string_view, 25> kOverlayCommands = {"overlay_frontend_ready",
                                                               "get_platform",
                                                               "get_settings",
                                                               "get_overlay_initial_state",
                                                               "report_overlay_visual_metrics",
                                                               "overlay_trace_js",
                                                               "overlay_heartbeat",
                                                               "resize_overlay_to",
                                                               "show_overlay_window",
                                                               "hide_overlay_window",
                                                               "set_overlay_menu_open",
                                                               "set_overlay_cursor_ignore",
                                                               "set_overlay_shape",
                                                               "ui_toggle_dictation",
                                                               "cancel_transcription",
                                                               "retranscribe_last",
                                                               "retry_pending_injection",
                                                               "copy_last_transcription",
                                                               "copy_to_clipboard",
                                                               "dismiss_command_review",
                                                               "set_active_mode",
                                                               "open_health_fix_in_main",
                                                               "focus_main_window",
                                                               "get_effective_stack",
                                                               "get_modes_stack_health"};

}  // namespace

// Matches the whole text without recursion, remembering only the latest '*'. For "a*bc" against
// "abbc" the star first takes nothing, "b" matches, then "c" meets "b". The star then takes one
// character, and the remaining "bc" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Records where the star stands and where its run begins, and goes on as if it matched
            // an empty run.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star swallows one more character and matching resumes just
            // behind it. Earlier stars need no second try, because the latest one can absorb
            // whatever they would have taken.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so the pattern matches only if nothing but stars was left of it.
    return p == pattern.size();
}

// Tests the form of the name only. An unknown "plugin:x|y" also counts as a shell command and is
// refused later by check_shell_command.
bool is_shell_command(std::string_view command) {
    return command.starts_with("plugin:") && command.find('|') != std::string_view::npos;
}

PermissionTables default_permission_tables() {
    PermissionTables t;
    // The shell core: its manifest of default sets and nine command groups.
    PermissionManifest core;
    core.name = "core";
    // This set carries no commands, so granting "core:default" would allow nothing by itself.
    core.sets.push_back({"core:default", {}});
    t.manifests.push_back(core);
    t.manifests.push_back(
        core_group("app", {"version", "name", "identifier", "bundle_type", "shell_version"},
                   {"app_show", "app_hide", "set_app_theme"}));
    t.manifests.push_back(core_group("event", {"listen", "unlisten", "emit", "emit_to"}, {}));
    t.manifests.push_back(core_group("image", {}, {}));
    t.manifests.push_back(core_group("menu", {}, {}));
    t.manifests.push_back(
        core_group("path", {"resolve_directory", "join", "basename", "dirname"}, {}));
    t.manifests.push_back(core_group("resources", {}, {}));
    t.manifests.push_back(core_group("tray", {}, {}));
    t.manifests.push_back(
        core_group("webview", {"get_all_webviews", "internal_toggle_devtools"},
                   {"create_webview", "webview_close", "set_webview_size", "set_webview_position",
                    "set_webview_zoom", "webview_show", "webview_hide"}));
    t.manifests.push_back(
        core_group("window",
                   {"get_all_windows", "title", "inner_size", "outer_size", "inner_position",
                    "outer_position", "scale_factor", "is_visible", "is_maximized", "is_minimized",
                    "is_focused", "is_fullscreen", "is_decorated", "is_resizable", "theme",
                    "current_monitor", "primary_monitor", "available_monitors", "toggle_maximize"},
                   {"create",
                    "show",
                    "hide",
                    "close",
                    "destroy",
                    "set_size",
                    "set_position",
                    "set_min_size",
                    "set_max_size",
                    "set_title",
                    "set_always_on_top",
                    "set_ignore_cursor_events",
                    "set_focus",
                    "set_decorations",
                    "set_fullscreen",
                    "maximize",
                    "unmaximize",
                    "minimize",
                    "unminimize",
                    "start_dragging",
                    "center",
                    "set_skip_taskbar"}));
    // The plug-ins.
    t.manifests.push_back(plugin("autostart", "autostart", {"enable", "disable", "is_enabled"}));
    t.manifests.push_back(plugin("deep-link", "deep-link", {"get_current"},
                                 {"register", "unregister", "is_registered"}));
    t.manifests.push_back(plugin("notification", "notification",
                                 {"is_permission_granted", "request_permission", "notify"}));
    t.manifests.push_back(
        plugin("opener", "opener", {"open_url"}, {"open_path", "reveal_item_in_dir"}));
    // The default set is empty here, so these commands need explicit grants. "open" is reachable
    // through "shell:allow-open", while "spawn", "execute" and "kill" are known but granted to no
    // window.
    t.manifests.push_back(plugin("shell", "shell", {}, {"open", "spawn", "execute", "kill"}));
    t.manifests.push_back(
        plugin("updater", "updater", {"check", "download", "install", "download_and_install"}));

    // The main window gets the core defaults plus the plug-in sets listed below. A new plug-in
    // manifest has no effect on it until one of its sets is added to this grant.
    WindowGrant main{"main", {}, true};
    main.permissions.assign(kCoreDefaults.begin(), kCoreDefaults.end());
    // The event set is referenced a second time, with no further effect.
    main.permissions.push_back("core:event:default");
    for (auto p : {"autostart:default", "deep-link:default", "notification:default",
                   "opener:default", "updater:default", "shell:allow-open"}) {
        main.permissions.push_back(p);
    }
    // The overlay gets the core sets only, so a plug-in call such as "plugin:opener|open_url" is
    // refused there.
    WindowGrant overlay{"overlay", {}, true};
    overlay.permissions.assign(kCoreDefaults.begin(), kCoreDefaults.end());
    overlay.permissions.push_back("core:event:default");
    t.grants = {main, overlay};
    t.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return t;
}

bool PermissionTables::knows_shell_command(std::string_view command) const {
    for (const auto& m : manifests) {
        if (std::find(m.commands.begin(), m.commands.end(), command) != m.commands.end())
            return true;
    }
    return false;
}

Result<void> PermissionTables::check_shell_command(std::string_view window,
                                                   std::string_view command) const {
    // The lookup comes first so that a name no manifest lists gets its own message, distinct from
    // a known command the window lacks.
    if (!knows_shell_command(command)) return fail(fmt::format("Command {} not found", command));
    for (const auto& grant : grants) {
        // Labels are compared exactly, and several grants for one window would add up because the
        // search continues after a grant without a match.
        if (grant.window != window) continue;
        for (const auto& id : grant.permissions) {
            for (const auto& m : manifests) {
                for (const auto& set : m.sets) {
                    // The first set that has both the identifier and the command settles the call.
                    // Repeated identifiers are harmless, and an identifier without a set adds
                    // nothing.
                    if (set.identifier == id && std::find(set.commands.begin(), set.commands.end(),
                                                          command) != set.commands.end()) {
                        return {};
                    }
                }
            }
        }
    }
    // Reached when no grant covers the command, which includes window labels that have no grant at
    // all.
    return fail(fmt::format("{} not allowed on window {}", command, window));
}

// Both tests must pass. The character test covers the entire text because the star in a pattern
// would accept blanks and line breaks. It reads bytes as unsigned, so non-ASCII bytes are not
// mistaken for control characters.
bool PermissionTables::url_allowed(std::string_view url) const {
    // Control characters and blanks never belong in a URL handed to the desktop.
    if (std::any_of(url.begin(), url.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return false;
    }
    return std::any_of(opener_allow.begin(), opener_allow.end(),
                       [&](const std::string& p) { return glob_match(p, url); });
}

// The span refers to an array with static lifetime, so callers may keep it.
std::span<const std::string_view> overlay_program_commands() {
    return kOverlayCommands;
}

// For "main" the name is not looked up, so even an unknown command passes this check and has to be
// handled by whoever dispatches it. A command newly used by the overlay page must be added to
// kOverlayCommands, or it is refused here.
Result<void> check_program_command(std::string_view window, std::string_view command) {
    if (window == "main") return {};
    if (window == "overlay" && std::find(kOverlayCommands.begin(), kOverlayCommands.end(),
                                         command) != kOverlayCommands.end()) {
        return {};
    }
    return fail(fmt::format("Command {} not allowed on window {}", command, window));
}

}  // namespace orvel::shell
