#include "commands/system_cmds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "commands/settings_services.hpp"
#include "config/latency_trace.hpp"
#include "config/paths.hpp"
#include "db/database.hpp"
#include "diagnostics/system_permission.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/x11_grab.hpp"
#include "identity/linux.hpp"
#include "logger/app_log.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/service.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

Answer get_platform(Invocation&) {
    return Reply::value(ipc::json("linux"));
}

namespace {

bool beta_build(const Invocation& call) {
    std::string version = call.app ? call.app->app_version() : ORVEL_VERSION_TEXT;
    return version.find('-') != std::string::npos;
}

}  // namespace

Answer is_beta_build(Invocation& call) {
    return Reply::value(ipc::json(beta_build(call)));
}

Answer set_hotkeys_paused(Invocation& call) {
    ORVEL_ARG(paused, call.args().required<bool>("paused"));
    hotkey::hotkeys_paused().exchange(paused, std::memory_order_seq_cst);
    // Paused, the keys are not held either: the settings window's shortcut
    // field must receive the chord the user presses.
    hotkey::resync_x11_hotkey_grabs();
    return Reply::null();
}

Answer quit_app(Invocation& call) {
    if (call.app) call.app->exit(0);
    return Reply::null();
}

std::string escape_trace_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20 || u == 0x7f)
                    out += fmt::format("\\x{:02x}", u);
                else
                    out += c;
        }
    }
    return out;
}

std::string latency_trace_line(std::uint64_t now_micros, std::string_view event,
                               std::optional<double> js_timestamp) {
    // A page's text must not add fields or lines of its own to the trace.
    std::string line = fmt::format("{}\t{}", now_micros, escape_trace_field(event));
    if (js_timestamp) {
        double t = *js_timestamp;
        std::uint64_t whole = 0;
        if (std::isnan(t) || t <= 0)
            whole = 0;
        else if (t >= 18446744073709551615.0)
            whole = std::numeric_limits<std::uint64_t>::max();
        else
            whole = static_cast<std::uint64_t>(t);
        line += fmt::format("\t{}", whole);
    }
    return line;
}

Answer trace_latency(Invocation& call) {
    ORVEL_ARG(event, call.args().required<std::string>("event"));
    ORVEL_ARG(js_timestamp, call.args().optional<double>("jsTimestamp"));
    if (!config::latency_debug_enabled()) return Reply::null();
    auto dir = config::get_orvel_dir();
    if (!dir) return Reply::null();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    auto line = latency_trace_line(micros > 0 ? static_cast<std::uint64_t>(micros) : 0, event,
                                   js_timestamp) +
                "\n";
    // Private like the other files of the data directory.
    int fd = ::open((*dir / "latency-trace.log").c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Reply::null();
    // One write per line keeps concurrent appends whole.
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
    return Reply::null();
}

Answer remove_orvel(Invocation& call) {
    ORVEL_ARG(delete_data, call.args().required<bool>("deleteData"));
    (void)delete_data;
    return std::unexpected(std::string("Remove Orvel is not available in this build."));
}

Answer remove_orvel_available(Invocation&) {
    return Reply::value(ipc::json(false));
}

Answer prime_macos_accessibility(Invocation&) {
    return Reply::null();
}

Answer open_system_permission_page(Invocation& call) {
    ORVEL_ARG(permission, call.args().required<std::string>("permission"));
    auto uri = diagnostics::system_permission_uri("linux", permission);
    if (!uri) return std::unexpected(uri.error().message());
    // Linux has no settings page for any known permission: nothing to open.
    return Reply::null();
}

Answer start_overlay_message_log(Invocation&) {
    return std::unexpected(std::string("Overlay message log is only available on Windows"));
}

Answer stop_overlay_message_log(Invocation&) {
    return std::unexpected(std::string("Overlay message log is only available on Windows"));
}

Answer get_app_version(Invocation& call) {
    return Reply::value(
        ipc::json(call.app ? call.app->app_version() : std::string(ORVEL_VERSION_TEXT)));
}

Answer get_db_status(Invocation&) {
    // Only whether the database opens; the reason is not the window's concern.
    return Reply::value(ipc::json{{"ok", db::open_db().has_value()}});
}

Answer get_app_log(Invocation&) {
    return Reply::value(json(app_log::get_snapshot()));
}

Answer get_app_log_empty(Invocation&) {
    return Reply::value(json(app_log::is_empty()));
}

Answer get_panel_applet_status(Invocation&) {
    nlohmann::ordered_json out;
    out["serving"] = panel_bus::serving();
    out["connected"] = panel_bus::applet_connected_flag().load();
    return Reply::value(out);
}

Answer get_linux_auto_activate_status(Invocation& call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    return Reply::value(json::parse(identity::linux::status(*desktop).to_json()));
}

Answer get_logging_state(Invocation& call) {
    const auto logging = app_log::current_config();
    return Reply::value(ipc::json{{"enabled", logging.enabled},
                                  {"level", app_log::log_level_text(logging.level)},
                                  {"max_records", logging.max_records},
                                  {"forced", beta_build(call)}});
}

}  // namespace orvel::commands
