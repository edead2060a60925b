/*
 * Picks the deployment route at program start and runs it on a detached thread, so that file
 * copying and the GNOME tool never hold up the caller. An AppImage path selects the full
 * installation, its absence the refresh of existing copies. Enabling the GNOME extension follows
 * either one.
 */
#include "applets/linux_applets.hpp"
#include "log/log.hpp"
#include "runtime/thread.hpp"

namespace orvel::linux_applets {
namespace fs = std::filesystem;
namespace {

void deploy_thread_body(const fs::path& resource_dir, const std::string& version, bool gnome) {
    const fs::path payload = resource_dir / "applets";
    if (auto appimage = appimage_path()) {
        auto deployed = deploy_appimage_payloads(payload, *appimage, version);
        // Three outcomes: an error, true for a fresh deployment, false for nothing done.
        if (!deployed)
            log::warn(kLinuxAppletsLog, "linux_applets: AppImage applet deploy failed: {}",
                      deployed.error().to_string());
        else if (*deployed)
            log::info(kLinuxAppletsLog, "linux_applets: deployed applets to {}",
                      data_home().string());
        else
            log::debug(kLinuxAppletsLog, "linux_applets: applets already deployed for {}", version);
    } else {
        sync_existing_user_applets(payload, data_home());
    }
    // Must come after the copying, since it looks for the extension's metadata.json on disk; it
    // runs even when the deployment failed.
    if (gnome) enable_gnome_extension_once();
}

}  // namespace

void deploy_on_startup(const Result<fs::path>& resource_dir, std::string version,
                       const platform::DesktopSession& desktop) {
    if (!resource_dir) {
        log::debug(kLinuxAppletsLog, "linux_applets: no resource dir ({}); skipping applet deploy",
                   resource_dir.error().to_string());
        return;
    }
    // The lambda owns copies of all it needs, because the thread can outlive the references passed
    // in.
    auto started = runtime::spawn_detached_thread(
        "orvel-linux-applets",
        [dir = *resource_dir, version = std::move(version), gnome = desktop.desktop == "gnome"] {
            deploy_thread_body(dir, version, gnome);
        });
    if (!started)
        log::warn(kLinuxAppletsLog, "linux_applets: could not spawn deploy thread: {}",
                  started.error().to_string());
}

}  // namespace orvel::linux_applets
