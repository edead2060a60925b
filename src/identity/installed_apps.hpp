#pragma once
// The applications installed on the machine, from the desktop entries of the
// XDG application folders: one row per process key, named and iconed by its
// entry, for the settings window's pickers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity/app_lists.hpp"
#include "identity/icon_theme.hpp"

namespace orvel::identity {

struct InstalledScan {
    std::vector<std::filesystem::path> dirs;  // in order; the first file of a stem wins
    std::optional<std::string> current_desktop;
    IconSearch icons;
};

// The folders of linux_applications_dirs, the session's XDG_CURRENT_DESKTOP
// and the default icon themes.
InstalledScan default_installed_scan(const platform::DesktopSession& session);

// Higher is better: an icon, a display name containing the key, a short key.
std::int32_t installed_app_picker_priority(const AppListEntry& entry);

// Never fails: unreadable folders, files and icons are skipped. Icons are
// read only from regular files within the icon size cap.
std::vector<AppListEntry> scan_installed_apps_sync(const InstalledScan& scan);
std::vector<AppListEntry> scan_installed_apps_sync(const platform::DesktopSession& session);

}  // namespace orvel::identity
