/*
 * Turns environment variables and the password database into the folders the rest of the
 * deployment works on. data_home() gives the root, user_install_targets() hangs each desktop's
 * folder below it, and source_tree_for() names the matching folder on the payload side. Nothing is
 * created or cached here, so each call sees the environment as it is then.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "applets/linux_applets.hpp"

namespace orvel::linux_applets {
namespace fs = std::filesystem;

std::optional<fs::path> appimage_path() {
    const char* value = std::getenv("APPIMAGE");
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as no AppImage instead
    // of throwing.
    if (!path.is_absolute() || !fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

fs::path data_home() {
    // A relative value would put the session bus's activation files where no
    // bus looks (the working directory); the base-directory rules ignore it.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
        return fs::path(home) / ".local/share";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry also returns 0 and leaves `found` null, so both are tested.
    // pw_dir points into `buffer`; the path copies it before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir) / ".local/share";
    return fs::path("/tmp/.local/share");
}

InstallTargets user_install_targets(const fs::path& data) {
    return {
        {"gnome", data / "gnome-shell/extensions" / kAppletUuid},
        {"cinnamon", data / "cinnamon/applets" / kAppletUuid},
        {"kde", data / "plasma/plasmoids" / kPlasmoidId},
        {"mate", data / "mate-panel/applets"},
        {"xfce", data / "xfce4/panel/plugins"},
    };
}

fs::path source_tree_for(std::string_view name, const fs::path& folder) {
    if (name == "kde") return folder / kPlasmoidId;
    if (name == "gnome" || name == "cinnamon") return folder / kAppletUuid;
    return folder;
}

}  // namespace orvel::linux_applets
