#pragma once
// What the overlay's buttons and menus do, and the overlay window's own
// commands. Each user action is one operation here; the IPC command, the
// panel applets' methods and the main window's buttons all call it.
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::commands {

// ---- operations -------------------------------------------------------------

// Starting or Recording: the take is thrown away. Processing: the running
// transcription is cancelled ("Cancelling" shows until it winds down).
// Idle: nothing runs, the overlay simply returns to idle.
runtime::Task<void> cancel_transcription(std::shared_ptr<app_state::AppState> state);
// "Already recording", "Already processing", "No recording to transcribe again".
runtime::Task<Result<void>> retranscribe_last(std::shared_ptr<app_state::AppState> state);
// True when the newest transcription went onto the clipboard; false when
// there is none (or it is empty).
runtime::Task<Result<bool>> copy_last_transcription(platform::DesktopSession desktop);
runtime::Task<void> dismiss_command_review(std::shared_ptr<app_state::AppState> state);
// "No command answer to copy", or the clipboard's error.
runtime::Task<Result<void>> copy_command_review(std::shared_ptr<app_state::AppState> state);
// "No text waiting to paste", or "Paste failed: " and the insertion error.
runtime::Task<Result<void>> retry_pending_injection(std::shared_ptr<app_state::AppState> state);
// "dictation_off" switches dictation on; any other code opens its fix in the
// main window ("open-health-fix").
runtime::Task<Result<void>> open_health_fix_in_main(std::shared_ptr<app_state::AppState> state,
                                                    std::string code, std::string mode_id);
void focus_main_window(app_state::AppState& state);
runtime::Task<Result<void>> copy_to_clipboard(std::string text, platform::DesktopSession desktop);

// ---- IPC bodies ---------------------------------------------------------------

runtime::Task<ipc::Answer> cancel_transcription_command(ipc::Invocation call);
runtime::Task<ipc::Answer> retranscribe_last_command(ipc::Invocation call);
runtime::Task<ipc::Answer> copy_last_transcription_command(ipc::Invocation call);
runtime::Task<ipc::Answer> dismiss_command_review_command(ipc::Invocation call);
runtime::Task<ipc::Answer> retry_pending_injection_command(ipc::Invocation call);
runtime::Task<ipc::Answer> open_health_fix_in_main_command(ipc::Invocation call);
ipc::Answer focus_main_window_command(ipc::Invocation& call);
runtime::Task<ipc::Answer> ui_toggle_dictation(ipc::Invocation call);
runtime::Task<ipc::Answer> copy_to_clipboard_command(ipc::Invocation call);
runtime::Task<ipc::Answer> start_overlay_message_log_for_seconds(ipc::Invocation call);

runtime::Task<ipc::Answer> get_overlay_initial_state(ipc::Invocation call);
ipc::Answer hide_overlay_window(ipc::Invocation& call);
ipc::Answer show_overlay_window(ipc::Invocation& call);
ipc::Answer overlay_frontend_ready(ipc::Invocation& call);
ipc::Answer resize_overlay_to(ipc::Invocation& call);
ipc::Answer set_overlay_menu_open(ipc::Invocation& call);
ipc::Answer set_overlay_cursor_ignore(ipc::Invocation& call);
// The overlay page's drawn parts, for the window's shape on X11 without a compositor.
ipc::Answer set_overlay_shape(ipc::Invocation& call);
ipc::Answer overlay_heartbeat(ipc::Invocation& call);
ipc::Answer report_overlay_visual_metrics(ipc::Invocation& call);
ipc::Answer overlay_trace_js(ipc::Invocation& call);
runtime::Task<ipc::Answer> get_context_previews(ipc::Invocation call);
runtime::Task<ipc::Answer> context_platform_support(ipc::Invocation call);

}  // namespace orvel::commands
