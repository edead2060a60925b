#pragma once
// The settings window's application and window pickers: the applications
// that own an open window, and the open windows themselves, each named and
// iconed through the applications cache of data.db (filled as a side effect
// for applications met for the first time).
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "db/applications.hpp"
#include "db/sqlite.hpp"
#include "identity/linux.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/process_table.hpp"

namespace orvel::identity {

struct AppListEntry {
    std::string process_name;
    std::string display_name;
    std::optional<std::string> icon_base64;
    std::optional<std::string> exe_path;
    std::vector<std::string> identity_keys;

    bool operator==(const AppListEntry&) const = default;
};

struct OpenWindowEntry {
    std::string window_id;
    std::string title;
    std::string process_name;
    std::string display_name;
    std::optional<std::string> icon_base64;
    bool is_browser = false;
    std::vector<std::string> identity_keys;

    bool operator==(const OpenWindowEntry&) const = default;
};

// Every key present; absent values null.
nlohmann::ordered_json to_json(const AppListEntry& entry);
nlohmann::ordered_json to_json(const OpenWindowEntry& entry);

// The lower-cased last path component of a name (the whole name when it has
// none): the key rules, the cache and the lists agree on.
std::string app_key(std::string_view name);

// System processes no user picks (compared exactly with the key; X11 only).
bool is_excluded_process_key(std::string_view key);

// Stable, by lower-cased display name compared byte by byte.
void sort_by_display_name(std::vector<AppListEntry>& entries);

inline constexpr std::size_t kMaxOpenWindows = 120;

// Where the running applications and open windows are listed from: the X
// server's client list, or the compositor's toplevels (identity/toplevel_cache).
enum class WindowListRoad { X11ClientList, WaylandToplevels };
std::string_view window_list_road_name(WindowListRoad road);
WindowListRoad window_list_road_for(const platform::DesktopSession& session);
// The road for the session the program started in, logged once.
WindowListRoad make_window_lister(const platform::DesktopSession& session);

using IsBrowser = std::function<bool(std::string_view process_name)>;

// The two ways of the running-application list, over what the session gave.
// `names` names an application the applications cache does not hold yet.
std::vector<AppListEntry> running_apps_wayland(db::Connection& conn,
                                               const std::vector<std::string>& stems,
                                               const db::AppResolver& names);
std::vector<AppListEntry> running_apps_x11(db::Connection& conn,
                                           const std::vector<runtime::ProcessEntry>& processes,
                                           const std::set<std::uint32_t>& window_owners,
                                           std::uint32_t own_pid, const db::AppResolver& names);
// The session's list: Wayland toplevels, or X11 window owners from the
// process table. Fails only when data.db cannot be opened.
Result<std::vector<AppListEntry>> collect_running_apps(const platform::DesktopSession& session,
                                                       const db::AppResolver& names);

// Focused window first, then by title; at most 120 rows, then named.
std::vector<OpenWindowEntry> open_window_entries(db::Connection& conn,
                                                 std::vector<IdentityWindowRow> rows,
                                                 const IsBrowser& is_browser,
                                                 const db::AppResolver& names);
Result<std::vector<OpenWindowEntry>> collect_open_windows_sync(
    const platform::DesktopSession& session, const IsBrowser& is_browser,
    const db::AppResolver& names);

}  // namespace orvel::identity
