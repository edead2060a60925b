#pragma once
// The small platform answers of the command surface: platform, build,
// latency trace, quitting, and the stubs for features of other systems.
#include "ipc/dispatcher.hpp"

namespace orvel::commands {

ipc::Answer get_platform(ipc::Invocation& call);
ipc::Answer is_beta_build(ipc::Invocation& call);
ipc::Answer set_hotkeys_paused(ipc::Invocation& call);
ipc::Answer quit_app(ipc::Invocation& call);
ipc::Answer trace_latency(ipc::Invocation& call);
ipc::Answer remove_orvel(ipc::Invocation& call);
ipc::Answer remove_orvel_available(ipc::Invocation& call);
ipc::Answer prime_macos_accessibility(ipc::Invocation& call);
ipc::Answer open_system_permission_page(ipc::Invocation& call);
ipc::Answer start_overlay_message_log(ipc::Invocation& call);
ipc::Answer stop_overlay_message_log(ipc::Invocation& call);
ipc::Answer get_app_version(ipc::Invocation& call);
// {"ok": whether the database opens}; it opens the database, so run it off
// the GTK thread.
ipc::Answer get_db_status(ipc::Invocation& call);
// {"enabled", "level", "max_records"} of the running logger and "forced"
// (a pre-release build).
ipc::Answer get_logging_state(ipc::Invocation& call);

// The log lines held in memory, and whether there are none.
ipc::Answer get_app_log(ipc::Invocation& call);
ipc::Answer get_app_log_empty(ipc::Invocation& call);
// {"serving": the panel service runs, "connected": an applet is attached}.
ipc::Answer get_panel_applet_status(ipc::Invocation& call);
// Whether the focused application can be known in this session (the
// environment and the Wayland watcher's flag: cheap).
ipc::Answer get_linux_auto_activate_status(ipc::Invocation& call);

// Backslash, tab, line breaks and other control characters written as
// escapes, so one event stays one field of one line.
std::string escape_trace_field(std::string_view text);
// The line trace_latency appends (without the line feed).
std::string latency_trace_line(std::uint64_t now_micros, std::string_view event,
                               std::optional<double> js_timestamp);

}  // namespace orvel::commands
