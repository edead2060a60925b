/*
 * Builds the lists of running applications and open windows and turns their rows into JSON. A
 * collector picks the Wayland or X11 source from the session, opens the database and hands the raw
 * rows to a builder, which orders them and finds a display name and icon for each through the
 * applications cache. The builders get the session's data as arguments and do not query the
 * desktop themselves. A source without windows gives an empty list, while a database that does not
 * open is returned as an error.
 */
#include "identity/app_lists.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::identity {
namespace {

constexpr std::string_view kLog = "orvel_voice::commands::system";

// Compared with app_key() results, so an entry must be in lower case and without a directory:
// "Bash" here would never match.
constexpr std::array<std::string_view, 24> kExcluded = {
    "svchost.exe",   "csrss.exe",   "smss.exe",     "services.exe",
    "lsass.exe",     "wininit.exe", "winlogon.exe", "explorer.exe",
    "taskhostw.exe", "kernel",      "registry",     "system interrupts",
    "system",        "launchd",     "kernel_task",  "windowserver",
    "dock",          "finder",      "systemd",      "kthreadd",
    "init",          "bash",        "sh",           "zsh"};

struct Named {
    std::string display_name;
    std::optional<std::string> icon_base64;
};

// The cached (or newly resolved) name and icon; a failing cache still names
// the row.
Named name_of(db::Connection& conn, const std::string& name, const std::optional<std::string>& exe,
              std::string_view fallback_key, const db::AppResolver& names) {
    auto resolved = db::get_or_resolve_application(conn, name, exe, names);
    if (!resolved) return {text::capitalize_process_name(fallback_key), std::nullopt};
    Named out{std::move(resolved->display_name), std::nullopt};
    // The icon is binary PNG data, so it is encoded to fit in a JSON string.
    if (resolved->icon_png) out.icon_base64 = base64_encode(*resolved->icon_png);
    return out;
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const AppListEntry& e) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order in
    // the output.
    nlohmann::ordered_json j;
    j["process_name"] = e.process_name;
    j["display_name"] = e.display_name;
    j["icon_base64"] = optional_text(e.icon_base64);
    j["exe_path"] = optional_text(e.exe_path);
    j["identity_keys"] = e.identity_keys;
    return j;
}

nlohmann::ordered_json to_json(const OpenWindowEntry& e) {
    nlohmann::ordered_json j;
    j["window_id"] = e.window_id;
    j["title"] = e.title;
    j["process_name"] = e.process_name;
    j["display_name"] = e.display_name;
    j["icon_base64"] = optional_text(e.icon_base64);
    j["is_browser"] = e.is_browser;
    j["identity_keys"] = e.identity_keys;
    return j;
}

// "/usr/bin/Firefox" becomes "firefox". "/opt/tool/" ends in a slash, so its last component is
// empty and the whole name is kept; the same happens when the last component is not valid UTF-8.
std::string app_key(std::string_view name) {
    const std::string whole(name);
    const std::string last = std::filesystem::path(whole).filename().string();
    if (last.empty() || !text::is_valid_utf8(last)) return text::to_lower(whole);
    return text::to_lower(last);
}

bool is_excluded_process_key(std::string_view key) {
    return std::find(kExcluded.begin(), kExcluded.end(), key) != kExcluded.end();
}

void sort_by_display_name(std::vector<AppListEntry>& entries) {
    std::vector<std::pair<std::string, AppListEntry>> keyed;
    keyed.reserve(entries.size());
    // Lower-cases once per entry instead of in each comparison. The key is a finished string
    // before the entry is emptied: std::move is only a cast, and the pair takes the contents after
    // both arguments are evaluated.
    for (auto& e : entries) keyed.emplace_back(text::to_lower(e.display_name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& k : keyed) entries.push_back(std::move(k.second));
}

// Stems that reduce to the same key, such as "Foo" and "foo", give one row. A stem carries no
// path, so exe_path stays null, and the exclusion list is not applied here.
std::vector<AppListEntry> running_apps_wayland(db::Connection& conn,
                                               const std::vector<std::string>& stems,
                                               const db::AppResolver& names) {
    std::set<std::string> seen;
    std::vector<AppListEntry> out;
    for (const auto& stem : stems) {
        const std::string key = app_key(stem);
        if (key.empty() || !seen.insert(key).second) continue;
        Named named = name_of(conn, key, std::nullopt, key, names);
        out.push_back(
            {key, std::move(named.display_name), std::move(named.icon_base64), std::nullopt, {}});
    }
    sort_by_display_name(out);
    return out;
}

// Walks the process table and keeps the processes that own a window. Those with the same key share
// one row, and the first in table order supplies its path: if pids 10 and 11 are both "firefox"
// with windows, the row comes from 10.
std::vector<AppListEntry> running_apps_x11(db::Connection& conn,
                                           const std::vector<runtime::ProcessEntry>& processes,
                                           const std::set<std::uint32_t>& window_owners,
                                           std::uint32_t own, const db::AppResolver& names) {
    std::set<std::string> seen;
    std::vector<AppListEntry> out;
    if (window_owners.empty()) return out;
    for (const auto& p : processes) {
        if (p.pid == own || !window_owners.contains(p.pid)) continue;
        std::optional<std::string> exe;
        // Paths and process names can hold arbitrary bytes on Linux, and the JSON library throws
        // when it serializes invalid UTF-8, so both are made valid first.
        if (p.exe_path) exe = net::lossy_utf8(*p.exe_path);
        const std::string lowered = text::to_lower(net::lossy_utf8(p.name));
        const std::string key = app_key(lowered);
        if (!seen.insert(key).second) continue;
        if (is_excluded_process_key(key)) continue;
        // Has to run before the push_back, which moves exe away.
        Named named = name_of(conn, lowered, exe, key, names);
        out.push_back(
            {key, std::move(named.display_name), std::move(named.icon_base64), std::move(exe), {}});
    }
    sort_by_display_name(out);
    return out;
}

Result<std::vector<AppListEntry>> collect_running_apps(const platform::DesktopSession& session,
                                                       const db::AppResolver& names) {
    if (window_list_road_for(session) == WindowListRoad::WaylandToplevels) {
        const auto stems = linux::wayland_running_app_stems();
        auto conn = db::open_db();
        if (!conn) return fail(conn.error());
        return running_apps_wayland(*conn, stems, names);
    }
    // The processes are read before the windows, so a program started in between owns a window but
    // has no process entry, and is left out of this list.
    const auto processes = runtime::process_snapshot();
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());
    std::set<std::uint32_t> owners;
    // No display means no windows: an empty list, not an error.
    if (auto windows = linux::collect_open_windows_x11(own_pid()))
        for (const auto& w : *windows) owners.insert(w.pid);
    return running_apps_x11(*conn, processes, owners, own_pid(), names);
}

std::vector<OpenWindowEntry> open_window_entries(db::Connection& conn,
                                                 std::vector<IdentityWindowRow> rows,
                                                 const IsBrowser& is_browser,
                                                 const db::AppResolver& names) {
    // Sorting comes before the cut, so the focused window survives it, and at most 120 rows are
    // named. With "Beta" focused and "Gamma" and "alpha" not, the order is Beta, alpha, Gamma.
    if (rows.size() >= 2) {
        std::vector<std::pair<std::string, IdentityWindowRow>> keyed;
        keyed.reserve(rows.size());
        for (auto& r : rows) keyed.emplace_back(text::to_lower(r.title), std::move(r));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.second.not_active != b.second.not_active) return !a.second.not_active;
            return a.first < b.first;
        });
        rows.clear();
        for (auto& k : keyed) rows.push_back(std::move(k.second));
        if (rows.size() > kMaxOpenWindows) rows.resize(kMaxOpenWindows);
    }
    std::vector<OpenWindowEntry> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        Named named = name_of(conn, r.process_name, std::nullopt, r.process_name, names);
        OpenWindowEntry e;
        e.window_id = std::move(r.window_id);
        e.title = std::move(r.title);
        // Calling an empty std::function would throw, hence the test. The process name is still
        // needed here and is moved out only on the next line.
        e.is_browser = is_browser ? is_browser(r.process_name) : false;
        e.process_name = std::move(r.process_name);
        e.display_name = std::move(named.display_name);
        e.icon_base64 = std::move(named.icon_base64);
        e.identity_keys = std::move(r.identity_keys);
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::vector<OpenWindowEntry>> collect_open_windows_sync(
    const platform::DesktopSession& session, const IsBrowser& is_browser,
    const db::AppResolver& names) {
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());
    std::vector<IdentityWindowRow> rows;
    if (window_list_road_for(session) == WindowListRoad::WaylandToplevels) {
        rows = linux::collect_open_windows_wayland();
    } else if (auto x11 = linux::collect_open_windows_x11(own_pid())) {
        rows = std::move(*x11);
    } else {
        // The failure is not passed on: the caller gets an empty list, as if no window were open.
        log::debug(kLog, "Linux X11 open windows: {}", x11.error().message());
    }
    return open_window_entries(*conn, std::move(rows), is_browser, names);
}

std::string_view window_list_road_name(WindowListRoad road) {
    return road == WindowListRoad::WaylandToplevels ? "WaylandToplevels" : "X11ClientList";
}

// Wayland wins even when Xwayland offers a display too; a session with neither takes
// X11ClientList.
WindowListRoad window_list_road_for(const platform::DesktopSession& session) {
    return session.wayland ? WindowListRoad::WaylandToplevels : WindowListRoad::X11ClientList;
}

// Keeps no state: the collectors work out the road again from the session they are given.
WindowListRoad make_window_lister(const platform::DesktopSession& session) {
    const auto road = window_list_road_for(session);
    log::info(kLog, "Window lists on {}: {}", session.desktop, window_list_road_name(road));
    return road;
}

}  // namespace orvel::identity
