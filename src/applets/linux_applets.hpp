#pragma once
// Panel applet deployment: the desktop-panel applets the program carries in
// its resource folder "applets", installed into the user's data folders when
// it runs from an AppImage (whose own folder moves at every start), refreshed
// where per-user copies exist when it runs from a package, and the session
// bus activation file through which an applet starts the program. Nothing is
// shown to the user: every outcome is a log line, no failure stops the program.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::linux_applets {

inline constexpr std::string_view kLinuxAppletsLog = "orvel_voice::linux_applets";

// The GNOME Shell extension's uuid; also the Cinnamon applet's folder name.
inline constexpr std::string_view kAppletUuid = "orvel-voice@orvel.org";
inline constexpr std::string_view kPlasmoidId = "com.orvel.voice.panel";
inline constexpr std::string_view kCosmicProgram = "orvel-panel-cosmic";
inline constexpr std::string_view kCosmicDesktopEntry = "com.orvel.Voice.Panel.desktop";
inline constexpr std::string_view kXfcePluginLibrary = "liborvel-panel-xfce.so";
inline constexpr std::string_view kXfceDesktopEntry = "orvel-panel-xfce.desktop";
inline constexpr std::string_view kMateScript = "orvel-panel-mate.py";
inline constexpr std::string_view kMateFactory = "OrvelAppletFactory";
inline constexpr std::string_view kBusName = "org.orvel.Voice1";
// The words that mark an activation file this deployment wrote.
inline constexpr std::string_view kAppImageMark = "Written by Orvel (AppImage)";
inline constexpr std::string_view kDevMarker = ".orvel-dev";

// The system-wide files that take the place of per-user ones.
inline constexpr std::string_view kSystemCosmicEntry =
    "/usr/share/applications/com.orvel.Voice.Panel.desktop";
inline constexpr std::string_view kSystemActivationFile =
    "/usr/share/dbus-1/services/org.orvel.Voice1.service";
inline constexpr std::string_view kSystemGnomeExtensions = "/usr/share/gnome-shell/extensions";

// $APPIMAGE when it is an absolute path naming a regular file (links
// followed); none otherwise.
std::optional<std::filesystem::path> appimage_path();

// The user's data home: $XDG_DATA_HOME when set to an absolute path, else the
// home directory's ".local/share", else "/tmp/.local/share". Never fails.
std::filesystem::path data_home();

// (desktop name, target folder) for "gnome", "cinnamon", "kde", "mate" and
// "xfce", in this order.
using InstallTargets = std::vector<std::pair<std::string, std::filesystem::path>>;
InstallTargets user_install_targets(const std::filesystem::path& data);

// The folder whose content goes to a desktop's target: `folder` joined with
// the plasmoid id for "kde", with the applet uuid for "gnome" and
// "cinnamon", `folder` itself for any other name.
std::filesystem::path source_tree_for(std::string_view name, const std::filesystem::path& folder);

// Recursive copy of `source`'s content into `destination` (created first).
// Every file is replaced whole (a new file renamed over the old one, so an
// applet that has the old one open or loaded keeps it intact) with its
// source's permission bits; links in the source are followed. Files the
// source lacks stay. The first error ends the copy.
Result<void> copy_dir_all(const std::filesystem::path& source,
                          const std::filesystem::path& destination);

// The desktop entry text with every line that starts with "key=" set to
// "key=value", or that line appended when none did; CR LF ends become LF.
std::string set_desktop_key(std::string_view content, std::string_view key, std::string_view value);

// Deletes the user's COSMIC entry when the system one exists too; true when
// it removed it.
Result<bool> remove_duplicate_user_cosmic_desktop(const std::filesystem::path& user_entry,
                                                  const std::filesystem::path& system_entry);

// The AppImage installation into data_home(): true when it deployed, false
// when the marker showed nothing to do (or there is no payload), an error
// when a step that the rest depends on failed (no marker is written then).
Result<bool> deploy_appimage_payloads(const std::filesystem::path& payload,
                                      const std::filesystem::path& appimage,
                                      std::string_view version);

// Without an AppImage: refreshes existing per-user GNOME, Cinnamon and KDE
// copies from the payload and removes per-user files that duplicate
// system-wide ones. Installs nothing new; failures are handled inside.
void sync_existing_user_applets(const std::filesystem::path& payload,
                                const std::filesystem::path& data);

// On GNOME: enables the extension once with "gnome-extensions" and
// remembers it in a marker file.
void enable_gnome_extension_once();

// The start-up entry: starts the thread "orvel-linux-applets" that installs
// or refreshes the applets (and enables the GNOME extension on GNOME), and
// returns at once. Without a resource folder it logs and starts nothing.
void deploy_on_startup(const Result<std::filesystem::path>& resource_dir, std::string version,
                       const platform::DesktopSession& desktop);

}  // namespace orvel::linux_applets
