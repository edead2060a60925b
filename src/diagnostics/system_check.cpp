/*
 * Collects what the program can learn about its own process and desktop integration, and turns it
 * into JSON. gather_system_info asks one source after another: the session, the config file, the
 * sound devices, the user bus and the live state of the hotkey portal and panel. A source that
 * gives nothing leaves its fields at their defaults and the next one still runs. run_health_check
 * is separate and returns fixed values.
 */
#include "diagnostics/system_check.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "audio/device.hpp"
#include "common/atomic_file.hpp"
#include "config/app_config.hpp"
#include "config/paths.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/portal_session.hpp"
#include "logger/app_log.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/interface.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/service.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::diagnostics {

namespace {

constexpr std::string_view kSystemCheckLog = "orvel_voice::diagnostics";

// Each pair becomes a two-element array, as in [["a","b"]], which keeps order and duplicates that
// an object would lose. An empty list gives [].
nlohmann::ordered_json pairs_json(const TextPairs& pairs) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& [a, b] : pairs) out.push_back({a, b});
    return out;
}

}  // namespace

// The keys are always present: an optional without a value is written as null, so a consumer can
// rely on the same set of keys and the same order.
void to_json(nlohmann::ordered_json& out, const SystemInfo& i) {
    out = nlohmann::ordered_json::object();
    out["os_name"] = i.os_name;
    out["os_version"] = i.os_version;
    out["architecture"] = i.architecture;
    out["orvel_config_path"] = i.orvel_config_path;
    out["orvel_config_exists"] = i.orvel_config_exists;
    out["app_version"] = i.app_version;
    out["exe_path"] = i.exe_path;
    out["pid"] = i.pid;
    out["desktop_environment"] = i.desktop_environment;
    out["session_type"] = i.session_type;
    out["panel_bus_serving"] = i.panel_bus_serving;
    out["panel_bus_owner_pid"] =
        i.panel_bus_owner_pid ? nlohmann::ordered_json(*i.panel_bus_owner_pid) : nullptr;
    out["applet_connected"] = i.applet_connected;
    out["shell_watches_modifiers"] = i.shell_watches_modifiers;
    out["applet_update_pending"] = i.applet_update_pending;
    out["modifier_chords"] = pairs_json(i.modifier_chords);
    out["portal_status"] = i.portal_status;
    out["portal_bound_shortcuts"] = pairs_json(i.portal_bound_shortcuts);
    auto gnome = nlohmann::ordered_json::array();
    // Each entry is an array of the id and its trigger, with null in second place when there is no
    // trigger.
    for (const auto& [id, trigger] : i.gnome_saved_shortcuts)
        gnome.push_back({id, trigger ? nlohmann::ordered_json(*trigger) : nullptr});
    out["gnome_saved_shortcuts"] = std::move(gnome);
    out["audio_device_config"] =
        i.audio_device_config ? nlohmann::ordered_json(*i.audio_device_config) : nullptr;
    out["detected_microphones"] = i.detected_microphones;
}

void to_json(nlohmann::ordered_json& out, const HealthCheckResult& r) {
    out = nlohmann::ordered_json::object();
    out["dism_status"] = r.dism_status;
    out["vc_redist_installed"] = r.vc_redist_installed;
    // HealthCheckResult has no field for this key; it is always an empty array.
    out["registry_checks"] = nlohmann::ordered_json::array();
    out["windows_version"] = r.windows_version;
    out["recommendations"] = r.recommendations;
}

// Opens a connection of its own and closes it again, so it shares no bus state with other code.
// The call is synchronous and holds the calling thread until the daemon answers or the call times
// out.
std::optional<std::uint32_t> bus_name_owner_pid(const std::string& name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::uint32_t> out;
    // "s" describes the argument, the bus name, and "u" below the unsigned 32-bit reply. A name
    // without an owner makes the daemon answer with an error, so the call returns a negative value
    // and `out` stays empty.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", &err, &reply, "s",
                           name.c_str()) >= 0) {
        std::uint32_t pid = 0;
        if (sd_bus_message_read(reply, "u", &pid) >= 0) out = pid;
    }
    // Reached on success and failure alike; sd-bus accepts a null reply and an unset error here.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    return out;
}

SystemInfo gather_system_info(const platform::DesktopSession& session) {
    SystemInfo i;
    i.app_version = ORVEL_VERSION_TEXT;
    i.pid = static_cast<std::uint32_t>(::getpid());
    std::error_code ec;
    // The link names the running executable. If it cannot be read, exe_path stays empty.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) i.exe_path = app_log::redact_user_home_in_string(app_log::to_valid_utf8(exe.string()));
    // current_desktop wins whenever it is set, even to an empty text; desktop_session is used only
    // when it is absent.
    i.desktop_environment =
        session.current_desktop ? *session.current_desktop : session.desktop_session.value_or("");
    i.session_type = session.session_type.value_or("");

    if (auto dir = config::get_orvel_dir()) {
        const auto path = *dir / "config.json";
        i.orvel_config_path = app_log::display_orvel_path(app_log::to_valid_utf8(path.string()));
        (void)std::filesystem::symlink_status(path, ec);
        // `ec` is shared with the exe lookup above, but a successful call clears it. The link
        // itself is examined, not its target, so a config.json link whose target is gone still
        // counts as existing.
        i.orvel_config_exists = !ec;
        if (i.orvel_config_exists) {
            // A file that cannot be read or parsed leaves the device setting and the chords empty,
            // while orvel_config_exists stays true. The Markdown report then shows "system
            // default" for the device.
            if (auto text = atomic_file::read_all(path)) {
                if (auto record = config::read_app_config(*text)) {
                    i.audio_device_config = record->audio_device;
                    i.modifier_chords = panel_bus::config_modifier_chords(*record);
                }
            }
        }
    }

    if (auto devices = audio::list_devices()) {
        // The default device is listed without its id, as "Mic (default)", and others as "Mic
        // [id]". If listing fails, the list stays empty.
        for (const auto& d : *devices)
            i.detected_microphones.push_back(d.is_default ? d.name + " (default)"
                                                          : d.name + " [" + d.id + "]");
    }
    // Worth comparing with pid: a different number means that another process owns the panel's bus
    // name.
    i.panel_bus_owner_pid = bus_name_owner_pid(std::string(panel_bus::kBusName));
    // Status and bound shortcuts come from one snapshot, so they belong together; the panel flags
    // below are loaded one by one and may change in between.
    auto portal = hotkey::portal_status_snapshot();
    i.portal_status = portal.status;
    i.portal_bound_shortcuts = portal.bound;
    i.panel_bus_serving = panel_bus::serving();
    i.applet_connected = panel_bus::applet_connected_flag().load();
    i.shell_watches_modifiers = panel_bus::shell_modifier_watch_flag().load();
    i.applet_update_pending = panel_bus::applet_update_pending_flag().load();
    i.gnome_saved_shortcuts = hotkey::read_gnome_shortcut_hotkeys(session);
    return i;
}

// Reads nothing from the system: the result is made of constants, which are partly logged on the
// way.
HealthCheckResult run_health_check() {
    const std::string version = "linux x86_64";
    log::info(kSystemCheckLog, "[DIAGNOSTIC] === System Health Check ===");
    log::info(kSystemCheckLog, "[DIAGNOSTIC] OS version string: {}", version);
    log::info(kSystemCheckLog, "[DIAGNOSTIC] Checking DISM component store health...");
    HealthCheckResult r;
    r.dism_status = "N/A (not Windows)";
    log::info(kSystemCheckLog, "[DIAGNOSTIC] DISM status: {}", r.dism_status);
    r.vc_redist_installed = true;
    r.windows_version = version;
    r.recommendations = {
        "Optional: in Registry Editor check NoWinKeys and LowLevelHooksTimeout if Win-key or "
        "hooks misbehave."};
    return r;
}

}  // namespace orvel::diagnostics
