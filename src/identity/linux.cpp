#include "identity/linux.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "common/private_files.hpp"
#include "common/text.hpp"
#include "identity/desktop_entry.hpp"
#include "identity/process_match.hpp"
#include "identity/text.hpp"
#include "identity/toplevel_cache.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::identity {
namespace {

namespace fs = std::filesystem;

struct AppletToplevels {
    std::mutex mutex;
    std::vector<WaylandToplevelSnap> snaps;
};

AppletToplevels& applet_toplevels() {
    static AppletToplevels instance;
    return instance;
}

// A desktop entry is a few KiB; a FIFO, a device or a huge file under that
// name is skipped unread.
constexpr std::size_t kMaxEntryFileBytes = 1u << 20;

std::optional<std::string> read_text_file(const fs::path& path) {
    auto content = read_regular_file(path, kMaxEntryFileBytes);
    if (!content || !valid_utf8(*content)) return std::nullopt;
    return std::move(*content);
}

// Every "*.desktop" file of one folder, in a stable order; none when unlistable.
std::vector<fs::path> desktop_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return files;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string file_stem_text(const fs::path& file) {
    const std::string stem = file.stem().string();
    return valid_utf8(stem) ? stem : std::string();
}

std::string last_dot_piece(std::string_view text) {
    const auto dot = text.rfind('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

bool is_orvel(std::string_view name) {
    return is_orvel_process(name);
}

}  // namespace

std::string LinuxIdentityStatus::to_json() const {
    nlohmann::ordered_json j;
    j["identity_available"] = identity_available;
    j["wayland"] = wayland;
    j["message"] = message;
    return j.dump();
}

namespace linux {

void store_applet_toplevels(const std::vector<std::string>& app_ids,
                            const std::vector<std::string>& titles) {
    std::vector<WaylandToplevelSnap> snaps;
    const std::size_t count = std::min(app_ids.size(), titles.size());
    for (std::size_t i = 0; i < count; ++i)
        snaps.push_back({"a:" + std::to_string(i), app_ids[i], titles[i], false});
    std::lock_guard lock(applet_toplevels().mutex);
    applet_toplevels().snaps = std::move(snaps);
}

void clear_applet_toplevels() {
    std::lock_guard lock(applet_toplevels().mutex);
    applet_toplevels().snaps.clear();
}

std::vector<WaylandToplevelSnap> applet_toplevel_snaps() {
    std::lock_guard lock(applet_toplevels().mutex);
    return applet_toplevels().snaps;
}

std::string process_name_from_app_id(const std::string& app_id) {
    const std::string_view trimmed = trim_unicode(app_id);
    if (trimmed.empty()) return {};
    const std::string key = ascii_lower(trimmed);
    for (const auto& dir : desktop_entry::linux_applications_dirs()) {
        for (const auto& file : desktop_files(dir)) {
            const auto content = read_text_file(file);
            if (!content) continue;
            const std::string stem = file_stem_text(file);
            const auto entry = desktop_entry::desktop_identity(*content, stem);
            if (!entry) continue;
            const bool by_key = std::find(entry->identity_keys.begin(), entry->identity_keys.end(),
                                          key) != entry->identity_keys.end();
            const bool by_stem = iequals_ascii(stem, trimmed);
            const bool by_piece = last_dot_piece(ascii_lower(stem)) == key;
            if (by_key || by_stem || by_piece) return entry->process_name;
        }
    }
    return ascii_lower(final_path_component(trimmed));
}

std::vector<std::string> wayland_running_app_stems() {
    std::vector<std::string> ids = cached_toplevel_app_ids();
    if (ids.empty()) {
        for (const auto& snap : applet_toplevel_snaps())
            if (!snap.app_id.empty()) ids.push_back(snap.app_id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    std::vector<std::string> names;
    for (const auto& id : ids) {
        std::string name = process_name_from_app_id(id);
        if (name.empty() || is_orvel(name)) continue;
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<IdentityWindowRow> collect_open_windows_wayland() {
    std::vector<WaylandToplevelSnap> snaps;
    for (const auto& w : cached_toplevel_windows())
        snaps.push_back({w.id, w.app_id, w.title, w.activated});
    if (snaps.empty()) snaps = applet_toplevel_snaps();

    // One scan of the application folders; the first folder wins for a stem.
    std::vector<desktop_entry::DrawerApp> index;
    std::set<std::string> seen_stems;
    for (const auto& dir : desktop_entry::linux_applications_dirs()) {
        for (const auto& file : desktop_files(dir)) {
            const std::string stem = file_stem_text(file);
            if (!seen_stems.insert(ascii_lower(stem)).second) continue;
            const auto content = read_text_file(file);
            if (!content) continue;
            if (auto entry = desktop_entry::desktop_identity(*content, stem))
                index.push_back(std::move(*entry));
        }
    }

    std::vector<IdentityWindowRow> rows;
    for (const auto& snap : snaps) {
        const std::string_view trimmed = trim_unicode(snap.app_id);
        if (trimmed.empty()) continue;
        const std::string key = ascii_lower(trimmed);
        const desktop_entry::DrawerApp* match = nullptr;
        for (const auto& entry : index) {
            bool hit = iequals_ascii(entry.process_name, key);
            for (const auto& k : entry.identity_keys)
                hit = hit || k == key || last_dot_piece(k) == key;
            if (hit) {
                match = &entry;
                break;
            }
        }
        IdentityWindowRow row;
        if (match) {
            row.process_name = match->process_name;
            row.identity_keys = match->identity_keys;
        } else {
            row.process_name = ascii_lower(final_path_component(snap.app_id));
            row.identity_keys = {row.process_name};
        }
        if (row.process_name.empty() || is_orvel(row.process_name)) continue;
        row.title = trim_unicode(snap.title).empty()
                        ? text::capitalize_process_name(row.process_name)
                        : snap.title;
        row.window_id = snap.id;
        row.pid = 0;
        row.not_active = !snap.activated;
        rows.push_back(std::move(row));
    }
    return rows;
}

LinuxIdentityStatus status(const platform::DesktopSession& session) {
    if (!session.wayland) return {true, false, ""};
    if (identity_watcher_ready()) return {true, true, ""};
    return {false, true, kWaylandIdentityUnavailableMessage};
}

}  // namespace linux

std::optional<std::pair<std::string, std::string>> wayland_identity_foreground() {
    if (!identity_watcher_ready()) return std::nullopt;
    const auto cookie = cached_activated_toplevel();
    if (!cookie) return std::nullopt;
    std::string name = linux::process_name_from_app_id(cookie->app_id);
    if (name.empty() || is_orvel(name)) return std::nullopt;
    return std::make_pair(std::move(name), cookie->title);
}

}  // namespace orvel::identity
