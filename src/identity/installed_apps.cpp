#include "identity/installed_apps.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "identity/desktop_entry.hpp"
#include "identity/text.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::identity {
namespace {

namespace fs = std::filesystem;

// Larger desktop files are not application entries anyone wrote by hand.
constexpr std::uintmax_t kMaxDesktopFileBytes = 1 << 20;
// Icons larger than this, and anything that is not a regular file, are not read.
constexpr std::uintmax_t kMaxIconBytes = 4 * 1024 * 1024;

std::optional<std::string> read_file(const fs::path& path, std::uintmax_t cap) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > cap) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

std::optional<std::string> icon_base64(const std::optional<std::string>& icon,
                                       const IconSearch& search) {
    if (!icon) return std::nullopt;
    const fs::path path(*icon);
    std::optional<std::string> bytes;
    std::error_code ec;
    const bool present = path.is_absolute() && fs::exists(fs::symlink_status(path, ec)) && !ec;
    if (present) {
        // An absolute path that exists is the icon itself; no theme lookup.
        bytes = read_file(path, kMaxIconBytes);
    } else if (auto found = lookup_icon(*icon, search)) {
        bytes = read_file(*found, kMaxIconBytes);
    }
    if (!bytes) return std::nullopt;
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace

InstalledScan default_installed_scan(const platform::DesktopSession& session) {
    InstalledScan scan;
    scan.dirs = desktop_entry::linux_applications_dirs();
    scan.current_desktop = session.current_desktop;
    scan.icons = default_icon_search();
    return scan;
}

std::int32_t installed_app_picker_priority(const AppListEntry& e) {
    std::int32_t score = e.icon_base64 ? 1000 : 0;
    std::string key = app_key(e.process_name);
    if (key.size() >= 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
    if (key.size() >= 2 && text::to_lower(e.display_name).find(key) != std::string::npos)
        score += 200;
    score -= static_cast<std::int32_t>(std::min<std::size_t>(e.process_name.size(), 1 << 20));
    return score;
}

std::vector<AppListEntry> scan_installed_apps_sync(const InstalledScan& scan) {
    const std::string desktops = scan.current_desktop.value_or("");
    std::set<std::string> seen_stems;
    std::map<std::string, AppListEntry> by_key;
    for (const auto& dir : scan.dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) continue;
        // One folder's files in a fixed order, so which file wins does not
        // depend on the file system's listing order.
        std::vector<fs::path> files;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string file_name = file.filename().string();
            if (valid_utf8(file_name) && file_name.starts_with(".")) continue;
            if (file.extension() != ".desktop") continue;
            const std::string stem = file.stem().string();
            if (stem.empty() || !valid_utf8(stem)) continue;
            if (!seen_stems.insert(text::to_lower(stem)).second) continue;
            auto content = read_file(file, kMaxDesktopFileBytes);
            if (!content || !valid_utf8(*content)) continue;
            if (!desktop_entry::desktop_entry_visible_in_menus(*content, desktops)) continue;
            auto identity = desktop_entry::desktop_identity(*content, stem);
            if (!identity) continue;
            AppListEntry row{identity->process_name, identity->name,
                             icon_base64(identity->icon, scan.icons), std::nullopt,
                             identity->identity_keys};
            auto existing = by_key.find(row.process_name);
            if (existing == by_key.end()) {
                std::string key = row.process_name;
                by_key.emplace(std::move(key), std::move(row));
            } else if (installed_app_picker_priority(row) >
                       installed_app_picker_priority(existing->second)) {
                existing->second = std::move(row);
            }
        }
    }
    std::vector<AppListEntry> out;
    out.reserve(by_key.size());
    for (auto& [key, row] : by_key) out.push_back(std::move(row));
    sort_by_display_name(out);
    return out;
}

std::vector<AppListEntry> scan_installed_apps_sync(const platform::DesktopSession& session) {
    return scan_installed_apps_sync(default_installed_scan(session));
}

}  // namespace orvel::identity
