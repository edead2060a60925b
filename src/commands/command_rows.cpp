#include "commands/command_rows.hpp"

#include "commands/account.hpp"
#include "commands/app_list_cmds.hpp"
#include "commands/audio_cmds.hpp"
#include "commands/diagnostics_cmds.hpp"
#include "commands/dictionary.hpp"
#include "commands/entries.hpp"
#include "commands/history_cmds.hpp"
#include "commands/hotkey_cmds.hpp"
#include "commands/llm_cmds.hpp"
#include "commands/logs_cmds.hpp"
#include "commands/models_cmds.hpp"
#include "commands/modes.hpp"
#include "commands/overlay_cmds.hpp"
#include "commands/permission_cmds.hpp"
#include "commands/settings_cmds.hpp"
#include "commands/stats_cmds.hpp"
#include "commands/sync_cmds.hpp"
#include "commands/system_cmds.hpp"
#include "commands/updates.hpp"
#include "commands/workspace_cmds.hpp"

namespace orvel::commands {

using ipc::async_command;
using ipc::sync_command;

std::vector<ipc::CommandSpec> command_rows() {
    return {
        // Platform answers and stubs.
        sync_command("get_platform", get_platform),
        sync_command("is_beta_build", is_beta_build),
        sync_command("set_hotkeys_paused", set_hotkeys_paused),
        sync_command("quit_app", quit_app),
        sync_command("trace_latency", trace_latency),
        sync_command("remove_orvel", remove_orvel),
        sync_command("remove_orvel_available", remove_orvel_available),
        sync_command("prime_macos_accessibility", prime_macos_accessibility),
        sync_command("open_system_permission_page", open_system_permission_page),
        sync_command("start_overlay_message_log", start_overlay_message_log),
        sync_command("stop_overlay_message_log", stop_overlay_message_log),
        async_command("get_db_status", on_blocking_pool<get_db_status>),
        sync_command("get_logging_state", get_logging_state),
        async_command("save_log_to_file", save_log_to_file),
        // Self-update.
        async_command("check_for_updates", check_for_updates),
        async_command("download_and_install_update", download_and_install_update),
        async_command("save_logs_csv_to_file", save_logs_csv_to_file),
        // Troubleshooting probes, the report, the polish capture folder and
        // the pre-release telemetry state.
        async_command("run_hook_installation_test", run_hook_installation_test),
        async_command("run_key_capture_test", run_key_capture_test),
        async_command("run_hotkey_matching_test", run_hotkey_matching_test),
        sync_command("get_modifier_state", get_modifier_state),
        async_command("analyze_orvel_config_diagnostic", analyze_orvel_config_diagnostic),
        async_command("run_system_health_check", run_system_health_check),
        sync_command("get_diagnostic_system_info", get_diagnostic_system_info),
        async_command("generate_diagnostics_report", generate_diagnostics_report),
        async_command("save_diagnostics_report_to_file", save_diagnostics_report_to_file),
        sync_command("get_llm_polish_capture_status", get_llm_polish_capture_status),
        sync_command("clear_llm_polish_capture", clear_llm_polish_capture),
        sync_command("open_llm_polish_capture_folder", open_llm_polish_capture_folder),
        sync_command("get_beta_telemetry_state", get_beta_telemetry_state),
        // The overlay window and the actions of its pill.
        async_command("cancel_transcription", cancel_transcription_command),
        async_command("retranscribe_last", retranscribe_last_command),
        async_command("copy_last_transcription", copy_last_transcription_command),
        async_command("dismiss_command_review", dismiss_command_review_command),
        async_command("retry_pending_injection", retry_pending_injection_command),
        async_command("open_health_fix_in_main", open_health_fix_in_main_command),
        sync_command("focus_main_window", focus_main_window_command),
        async_command("ui_toggle_dictation", ui_toggle_dictation),
        async_command("copy_to_clipboard", copy_to_clipboard_command),
        async_command("start_overlay_message_log_for_seconds",
                      start_overlay_message_log_for_seconds),
        async_command("get_overlay_initial_state", get_overlay_initial_state),
        sync_command("hide_overlay_window", hide_overlay_window),
        sync_command("show_overlay_window", show_overlay_window),
        sync_command("overlay_frontend_ready", overlay_frontend_ready),
        sync_command("resize_overlay_to", resize_overlay_to),
        sync_command("set_overlay_menu_open", set_overlay_menu_open),
        sync_command("set_overlay_cursor_ignore", set_overlay_cursor_ignore),
        sync_command("set_overlay_shape", set_overlay_shape),
        sync_command("overlay_heartbeat", overlay_heartbeat),
        sync_command("report_overlay_visual_metrics", report_overlay_visual_metrics),
        sync_command("overlay_trace_js", overlay_trace_js),
        async_command("get_context_previews", get_context_previews),
        async_command("context_platform_support", context_platform_support),
        sync_command("get_app_log", get_app_log),
        sync_command("get_app_log_empty", get_app_log_empty),
        sync_command("get_panel_applet_status", get_panel_applet_status),
        sync_command("get_linux_auto_activate_status", get_linux_auto_activate_status),
        // Application and window pickers (data.db, /proc, the X server, the
        // disk: all off the GTK thread).
        async_command("get_running_apps", get_running_apps),
        async_command("get_open_windows", get_open_windows),
        async_command("get_installed_apps", get_installed_apps),
        async_command("get_app_icon", on_blocking_pool<get_app_icon>),
        async_command("resolve_target_app", on_blocking_pool<resolve_target_app>),
        async_command("pick_executable_file", pick_executable_file),
        // Permissions and capabilities (the device list may run pactl; the
        // portal request waits for the user).
        async_command("get_permission_status", on_blocking_pool<get_permission_status>),
        async_command("get_runtime_capabilities", on_blocking_pool<get_runtime_capabilities>),
        async_command("request_system_permission", request_system_permission),
        async_command("repair_system_permission", repair_system_permission),
        sync_command("get_os_release_info", get_os_release_info),
        // Updates.
        sync_command("get_app_version", get_app_version),
        // Microphones.
        async_command("get_audio_devices", get_audio_devices_command),
        async_command("test_microphone_start", test_microphone_start_command),
        async_command("test_microphone_level", test_microphone_level_command),
        async_command("test_microphone_stop", test_microphone_stop_command),
        // Custom dictionary.
        async_command("get_dictionary_entries", on_blocking_pool<get_dictionary_entries>),
        async_command("add_dictionary_entry", on_blocking_pool<add_dictionary_entry>),
        async_command("delete_dictionary_entry", on_blocking_pool<delete_dictionary_entry>),
        async_command("update_dictionary_entry", on_blocking_pool<update_dictionary_entry>),
        sync_command("validate_replacement_pattern", validate_replacement_pattern),
        // Hotkeys.
        sync_command("ui_hold_edge", ui_hold_edge),
        async_command("check_hotkey_conflict", on_blocking_pool<check_hotkey_conflict>),
        sync_command("get_desktop_environment", get_desktop_environment),
        // History and statistics (each opens the database, so off the GTK thread).
        async_command("get_history", get_history_command),
        async_command("search_history", search_history),
        async_command("clear_history", clear_history),
        async_command("get_recording", get_recording),
        async_command("save_history_export_to_file", save_history_export_to_file),
        async_command("get_daily_stats", on_blocking_pool<get_daily_stats>),
        async_command("get_aggregate_stats", on_blocking_pool<get_aggregate_stats>),
        async_command("get_dashboard_stats", on_blocking_pool<get_dashboard_stats>),
        async_command("get_stats_summary", get_stats_summary),
        // Modes and voice commands.
        async_command("get_active_mode", get_active_mode),
        async_command("set_active_mode", set_active_mode),
        async_command("cycle_mode", cycle_mode),
        async_command("toggle_polish_from_overlay", toggle_polish_from_overlay),
        async_command("get_effective_stack", get_effective_stack),
        async_command("get_modes_stack_health", get_modes_stack_health),
        async_command("create_mode", create_mode),
        async_command("update_mode", update_mode),
        async_command("delete_mode", delete_mode),
        async_command("reset_mode_prompt", reset_mode_prompt),
        async_command("get_builtin_mode_prompt", get_builtin_mode_prompt),
        async_command("list_missing_builtin_modes", list_missing_builtin_modes),
        async_command("restore_missing_builtin_modes", restore_missing_builtin_modes),
        async_command("create_voice_command", create_voice_command),
        async_command("update_voice_command", update_voice_command),
        async_command("delete_voice_command", delete_voice_command),
        async_command("list_missing_builtin_commands", list_missing_builtin_commands),
        async_command("restore_missing_builtin_commands", restore_missing_builtin_commands),
        // Settings, data folder and sync.
        async_command("get_settings", get_settings),
        async_command("save_settings", save_settings),
        async_command("reset_application", reset_application),
        sync_command("get_app_data_path", get_app_data_path),
        sync_command("open_app_data_folder", open_app_data_folder),
        async_command("sync_now", sync_now),
        async_command("get_sync_summary", get_sync_summary),
        async_command("get_sync_status", get_sync_status),
        async_command("reset_sync", reset_sync),
        async_command("disable_sync", disable_sync),
        async_command("enable_sync", enable_sync),
        async_command("enable_sync_start_fresh", enable_sync_start_fresh),
        async_command("enable_sync_restore", enable_sync_restore),
        async_command("set_account_token", set_account_token),
        // The maker's account.
        async_command("begin_sign_in", begin_sign_in),
        async_command("complete_sign_in", complete_sign_in),
        async_command("get_account", get_account),
        async_command("update_account_profile", update_account_profile),
        async_command("get_account_avatar", get_account_avatar),
        async_command("upload_account_avatar", upload_account_avatar),
        async_command("remove_account_avatar", remove_account_avatar),
        async_command("sign_out", sign_out),
        async_command("skip_onboarding_with_defaults", skip_onboarding_with_defaults),
        // Model catalog, local models, engine runtimes and provider keys.
        sync_command("get_model_catalog", get_model_catalog),
        async_command("get_model_status", get_model_status),
        async_command("download_model", download_model),
        async_command("cancel_download", cancel_download),
        async_command("delete_local_model", delete_local_model),
        async_command("start_local_model", start_local_model),
        async_command("stop_local_model", stop_local_model),
        async_command("restart_local_model", restart_local_model),
        async_command("stop_all_local_models", stop_all_local_models),
        async_command("install_runtime", install_runtime),
        async_command("uninstall_runtime", uninstall_runtime),
        async_command("uninstall_sidecar", uninstall_sidecar),
        async_command("get_runtime_status", get_runtime_status),
        sync_command("check_model_requirements", check_model_requirements),
        sync_command("is_sidecar_installed_for_model", is_sidecar_installed_for_model),
        sync_command("is_sidecar_available_for_model", is_sidecar_available_for_model),
        async_command("set_provider_key", set_provider_key),
        async_command("remove_provider_key", remove_provider_key),
        async_command("test_provider_key", test_provider_key),
        async_command("check_api_key", check_api_key),
        // Language-model lists, model test and structured answers.
        async_command("fetch_llm_models", fetch_llm_models),
        async_command("fetch_stt_models", fetch_stt_models),
        async_command("test_llm_model", test_llm_model),
        async_command("generate_structured_data", generate_structured_data),
        async_command("complete_plain_text_command", complete_plain_text_command),
        // Notes, tasks, snippets and attachments (each opens data.db).
        async_command("get_entries_by_type", on_blocking_pool<get_entries_by_type>),
        async_command("get_entries_with_reminder", on_blocking_pool<get_entries_with_reminder>),
        async_command("get_reminders_due_on", on_blocking_pool<get_reminders_due_on>),
        async_command("search_notes", on_blocking_pool<search_notes>),
        async_command("get_note_labels", on_blocking_pool<get_note_labels>),
        async_command("get_note_scope_counts", on_blocking_pool<get_note_scope_counts>),
        async_command("empty_trash", on_blocking_pool<empty_trash>),
        async_command("get_entry", on_blocking_pool<get_entry>),
        async_command("create_entry", on_blocking_pool<create_entry>),
        async_command("update_entry", on_blocking_pool<update_entry>),
        async_command("delete_entry", on_blocking_pool<delete_entry>),
        async_command("save_attachment", on_blocking_pool<save_attachment>),
        async_command("search_similar", on_blocking_pool<search_similar>),
        async_command("get_snippets", on_blocking_pool<get_snippets>),
        async_command("add_snippet", on_blocking_pool<add_snippet>),
        async_command("remove_snippet", on_blocking_pool<remove_snippet>),
        async_command("export_logs_csv", on_blocking_pool<export_logs_csv>),
        // Workspace export.
        async_command("get_workspace_export_counts", on_blocking_pool<get_workspace_export_counts>),
        async_command("export_workspace_json", export_workspace_json),
        async_command("save_workspace_export_to_file", save_workspace_export_to_file),
    };
}

const ipc::CommandTable& program_commands() {
    static const ipc::CommandTable table(command_rows());
    return table;
}

bool dispatch_command(ipc::IpcCall& call) {
    return ipc::dispatch_with(program_commands(), call);
}

}  // namespace orvel::commands
