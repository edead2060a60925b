/*
 * Keeps applets that are already in the user's folders in step with the packaged ones, and turns
 * the GNOME extension on. The refresh first clears per-user files that hide system-wide ones, then
 * copies payload trees over the folders that exist. Enabling runs an outside tool and leaves a
 * marker file under the data home once that succeeded. Failures end in a log line or are ignored,
 * so callers get no result to check.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "applets/files.hpp"
#include "applets/linux_applets.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "runtime/process.hpp"

namespace orvel::linux_applets {
namespace fs = std::filesystem;
namespace {

// GNOME's tool answers in well under a second; a hung one must not keep
// the deployment thread (and its child) forever.
constexpr std::chrono::seconds kGnomeExtensionsTimeout{30};

// The loop has no step of its own: decode_next() moves `i` past what it read.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::decode_next(bytes, i));
    return out;
}

// Looks at the link itself, so a dangling link counts as present; a status that cannot be read
// counts as absent.
bool exists_at_all(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void sync_existing_user_applets(const fs::path& payload, const fs::path& data) {
    (void)remove_duplicate_user_cosmic_desktop(data / "applications" / kCosmicDesktopEntry,
                                               fs::path(kSystemCosmicEntry));

    const fs::path user_activation =
        data / "dbus-1/services" / (std::string(kBusName) + ".service");
    if (is_file(fs::path(kSystemActivationFile)) && is_file(user_activation)) {
        // Only a file this deployment wrote gives way; one written by hand stays.
        if (auto text = read_small_text(user_activation);
            text && text->find(kAppImageMark) != std::string::npos)
            (void)::unlink(user_activation.c_str());
    }

    // Tested only after the clean-up above, which needs no payload.
    if (!is_folder(payload)) return;
    for (const auto& [name, target] : user_install_targets(data)) {
        // The "mate" and "xfce" targets are the panels' general applet folders, so their existence
        // would not show that this applet was installed.
        if (name != "kde" && name != "cinnamon" && name != "gnome") continue;
        if (!is_folder(target)) continue;
        if (exists_at_all(target / kDevMarker)) {
            log::info(kLinuxAppletsLog,
                      "linux_applets: leaving the development {} applet at {} in place", name,
                      target.string());
            continue;
        }
        // For "kde" this is payload/kde/com.orvel.voice.panel, whose content lands directly in
        // `target`.
        const fs::path source = source_tree_for(name, payload / name);
        if (!is_folder(source)) continue;
        // A failed copy leaves the files already replaced in place, and the loop goes on with the
        // next desktop.
        if (auto copied = copy_dir_all(source, target); !copied)
            log::warn(kLinuxAppletsLog, "linux_applets: could not refresh user {} applet at {}: {}",
                      name, target.string(), copied.error().to_string());
    }
}

void enable_gnome_extension_once() {
    const fs::path data = data_home();
    const fs::path marker = data / "orvel" / "gnome-extension-enabled";
    // Comes before everything else: once enabled, an extension the user later turns off stays off.
    if (exists_at_all(marker)) return;
    const fs::path metadata = fs::path(kAppletUuid) / "metadata.json";
    if (!is_file(fs::path(kSystemGnomeExtensions) / metadata) &&
        !is_file(data / "gnome-shell/extensions" / metadata)) {
        log::debug(kLinuxAppletsLog,
                   "linux_applets: GNOME extension not installed; skipping enable");
        // No marker is written on this or the failure returns below, so the next start tries
        // again.
        return;
    }

    runtime::ProcessSpec spec;
    spec.argv = {"gnome-extensions", "enable", std::string(kAppletUuid)};
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Capture;
    spec.timeout = kGnomeExtensionsTimeout;
    spec.max_output_bytes = 64 * 1024;
    auto ran = runtime::run_process(spec);
    if (!ran) {
        log::warn(kLinuxAppletsLog, "linux_applets: gnome-extensions not runnable: {}",
                  ran.error().to_string());
        return;
    }
    // Tested before the exit status, so that a tool that hung is logged as such.
    if (ran->timed_out) {
        log::warn(kLinuxAppletsLog,
                  "linux_applets: gnome-extensions enable failed: no answer in {} s",
                  kGnomeExtensionsTimeout.count());
        return;
    }
    if (!ran->status.success()) {
        log::warn(kLinuxAppletsLog, "linux_applets: gnome-extensions enable failed: {}",
                  text::trim(lossy_utf8(ran->stderr_text)));
        return;
    }
    log::info(kLinuxAppletsLog, "linux_applets: enabled GNOME extension {}", kAppletUuid);
    // If the marker cannot be written, the only effect is that the next start enables the
    // extension again.
    if (make_folder(marker.parent_path())) (void)write_text_replacing(marker, "1\n");
}

}  // namespace orvel::linux_applets
