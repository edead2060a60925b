/*
 * Deploys the panel applets carried in a payload folder into the user's data folder, at most once
 * per version and AppImage path. A marker file records what was deployed; when it matches and
 * exactly one COSMIC entry is in place, nothing is done. Otherwise the plain trees are copied
 * first, then the steps that write paths into desktop entries and bus service files run, and the
 * marker is written last. An error from one of those steps ends the run before the marker, so the
 * next call starts over.
 */
#include <fmt/format.h>

#include "applets/files.hpp"
#include "applets/linux_applets.hpp"
#include "common/desktop_exec.hpp"
#include "log/log.hpp"

namespace orvel::linux_applets {
namespace fs = std::filesystem;
namespace {

// A value from the environment that no line of a desktop entry can carry.
Error unwritable_path(const fs::path& path) {
    // The debug format prints the path quoted and escaped, so a newline in it can't break the
    // message into two lines.
    return Error(fmt::format("the path {:?} holds a control character", path.string()));
}

// Desktop entry string values escape the backslash; control characters
// are refused where the value is made.
std::string desktop_string_value(std::string_view text) {
    // A folder named a\b is written as a\\b, which a reader of the entry turns back into a\b.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string activation_file_text(const std::string& exec) {
    return fmt::format("# {} on start; rewritten on upgrade.\n[D-BUS Service]\nName={}\nExec={}\n",
                       kAppImageMark, kBusName, exec);
}

// The COSMIC program and its entry, unless the system carries the applet.
Result<void> install_cosmic(const fs::path& payload, const fs::path& data) {
    const fs::path user_entry = data / "applications" / kCosmicDesktopEntry;
    const fs::path system_entry(kSystemCosmicEntry);
    // With a system entry present the user's copy would list the applet twice, so it is removed
    // and nothing is installed. A failed removal is only logged, but it leaves both entries in
    // place, and that alone makes the next deployment run again.
    if (is_file(system_entry)) {
        auto removed = remove_duplicate_user_cosmic_desktop(user_entry, system_entry);
        if (!removed)
            log::warn(kLinuxAppletsLog,
                      "linux_applets: could not remove duplicate COSMIC desktop: {}",
                      removed.error().to_string());
        else if (*removed)
            log::info(kLinuxAppletsLog,
                      "linux_applets: removed user COSMIC desktop; system applet already at {}",
                      system_entry.string());
        return {};
    }
    const fs::path program = payload / "cosmic" / kCosmicProgram;
    const fs::path entry = payload / "cosmic" / kCosmicDesktopEntry;
    // Lacking either file counts as success, so the other applets are still installed.
    if (!is_file(program) || !is_file(entry)) {
        log::warn(kLinuxAppletsLog,
                  "linux_applets: COSMIC sidecar missing from payload ({}); panel will not list "
                  "Orvel Dictation",
                  program.string());
        return {};
    }
    const fs::path bin = data / "orvel" / "bin";
    const fs::path installed = bin / kCosmicProgram;
    // The path is quoted before anything is written, so a refused one leaves no program or folder
    // behind.
    const auto exec = desktop_exec_argument(installed.string());
    if (!exec) return fail(unwritable_path(installed));
    if (auto r = make_folder(bin); !r) return r;
    // The program goes in before its entry, so the panel never finds an entry whose program is not
    // there yet. The mode is given outright because the file has to be executable whatever bits
    // the payload has.
    if (auto r = copy_file_replacing(program, installed, 0755); !r) return r;
    auto text = read_small_text(entry);
    if (!text) return fail(text.error());
    if (auto r = make_folder(user_entry.parent_path()); !r) return r;
    return write_text_replacing(user_entry, set_desktop_key(*text, "Exec", *exec));
}

// The plug-in library into DATA/orvel/lib and the panel's entry pointing at it.
Result<void> install_xfce(const fs::path& payload, const fs::path& data) {
    const fs::path library = payload / "xfce" / kXfcePluginLibrary;
    const fs::path entry = payload / "xfce" / kXfceDesktopEntry;
    if (!is_file(library) || !is_file(entry)) return {};
    const fs::path lib = data / "orvel" / "lib";
    // The path becomes a single line of the entry, where a newline would end the value and start
    // another key. Backslashes are escaped further down instead of refused.
    if (has_control_character(lib.string())) return fail(unwritable_path(lib));
    if (auto r = make_folder(lib); !r) return r;
    // Without a mode the library keeps the permission bits it has in the payload.
    if (auto r = copy_file_replacing(library, lib / kXfcePluginLibrary); !r) return r;
    auto text = read_small_text(entry);
    if (!text) return fail(text.error());
    const fs::path plugins = data / "xfce4/panel/plugins";
    if (auto r = make_folder(plugins); !r) return r;
    return write_text_replacing(
        plugins / kXfceDesktopEntry,
        set_desktop_key(*text, "X-XFCE-Module-Path", desktop_string_value(lib.string())));
}

// Lets the session bus start the AppImage itself when a client asks for kBusName and nobody owns
// that name. The file is rewritten on each deployment, so it follows an AppImage that was moved.
Result<void> install_activation_file(const fs::path& data, const fs::path& appimage) {
    const auto exec = dbus_exec_argument(appimage.string());
    if (!exec) return fail(unwritable_path(appimage));
    const fs::path services = data / "dbus-1/services";
    if (auto r = make_folder(services); !r) return r;
    return write_text_replacing(services / (std::string(kBusName) + ".service"),
                                activation_file_text(*exec));
}

// The MATE panel starts its applet factory, the carried script, through the bus.
Result<void> install_mate_factory(const fs::path& payload, const fs::path& data) {
    const fs::path script = data / "mate-panel/applets" / kMateScript;
    // The script is looked for in the data folder, not in the payload, so this step has to come
    // after the tree copies. If it is not there, no service file is written that would point at
    // nothing.
    if (!is_folder(payload / "mate") || !is_file(script)) return {};
    const auto exec = dbus_exec_argument(script.string());
    if (!exec) return fail(unwritable_path(script));
    std::error_code ec;
    // The tree copy keeps the payload's permission bits, which may lack the execute bit the bus
    // needs to start the script.
    fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec) return fail(io_error(script, ec.value()));
    const fs::path services = data / "dbus-1/services";
    if (auto r = make_folder(services); !r) return r;
    // One string serves as both the file name and the Name key, so the two can't drift apart.
    const std::string name = fmt::format("org.mate.panel.applet.{}", kMateFactory);
    return write_text_replacing(services / (name + ".service"),
                                fmt::format("[D-BUS Service]\nName={}\nExec={}\n", name, *exec));
}

}  // namespace

// True means a deployment ran to its end; false means there was no payload or everything was
// already in place.
Result<bool> deploy_appimage_payloads(const fs::path& payload, const fs::path& appimage,
                                      std::string_view version) {
    if (!is_folder(payload)) {
        log::debug(kLinuxAppletsLog,
                   "linux_applets: payload dir {} missing; build without staged applets",
                   payload.string());
        return false;
    }
    const fs::path data = data_home();
    const fs::path marker = data / "orvel" / "applets-deployed";
    // Version 1.2 at /opt/a.AppImage gives "1.2\n/opt/a.AppImage\n". An upgrade or a moved file
    // changes the text, and the installed paths are then written anew.
    const std::string expected = fmt::format("{}\n{}\n", version, appimage.string());
    // An unreadable or strange marker counts as none: the deployment runs again.
    const auto found = read_small_text(marker);
    const bool user_cosmic = is_file(data / "applications" / kCosmicDesktopEntry);
    const bool system_cosmic = is_file(fs::path(kSystemCosmicEntry));
    // Exactly one COSMIC entry is the settled state. Both means a duplicate to remove, and neither
    // means the user's entry is missing, so either case deploys again despite a matching marker.
    if (found && *found == expected && user_cosmic != system_cosmic) return false;

    for (const auto& [name, target] : user_install_targets(data)) {
        if (!is_folder(payload / name)) continue;
        auto copied = copy_dir_all(source_tree_for(name, payload / name), target);
        // A tree that fails to copy is logged and the others go on, unlike the steps below, where
        // an error ends the deployment.
        if (!copied)
            log::warn(kLinuxAppletsLog, "linux_applets: {} copy to {} failed: {}", name,
                      target.string(), copied.error().to_string());
    }
    if (auto r = install_cosmic(payload, data); !r) return fail(r.error());
    if (auto r = install_xfce(payload, data); !r) return fail(r.error());
    if (auto r = install_activation_file(data, appimage); !r) return fail(r.error());
    if (auto r = install_mate_factory(payload, data); !r) return fail(r.error());
    if (auto r = make_folder(marker.parent_path()); !r) return fail(r.error());
    // Written after all the steps: a marker put down earlier would make the next call skip work
    // that an error or a crash had cut short.
    if (auto r = write_text_replacing(marker, expected); !r) return fail(r.error());
    return true;
}

}  // namespace orvel::linux_applets
