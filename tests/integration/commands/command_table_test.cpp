// The whole command surface the windows rely on: every one of the 176
// names (the 173 of the windows' contract, the one that stores the account
// service credential, the one that checks a hotkey for another program's
// grab and the one that shapes the overlay window to its drawn parts), how
// it runs, the argument error each gives without its first
// required argument, and the answer to a name that is not there. Names whose
// owner is still being built elsewhere are listed with that owner; the list
// shrinks as they land and must never hold a name the table has.
#include <algorithm>
#include <map>
#include <set>

#include "commands/command_rows.hpp"
#include "commands_fixture.hpp"
#include "shell/permissions.hpp"

namespace orvel::test {
namespace {

using ipc::RunMode;
constexpr RunMode Sync = RunMode::Sync;
constexpr RunMode Async = RunMode::Async;

struct Row {
    const char* name;
    RunMode mode;                    // as the windows' contract gives it
    const char* first_required_key;  // empty when the command reads none first
};

const Row kContract[] = {
    {"get_platform", Sync, ""},
    {"get_panel_applet_status", Sync, ""},
    {"get_db_status", Sync, ""},
    {"is_beta_build", Sync, ""},
    {"set_hotkeys_paused", Sync, "paused"},
    {"quit_app", Sync, ""},
    {"trace_latency", Sync, "event"},
    {"remove_orvel", Sync, "deleteData"},
    {"remove_orvel_available", Sync, ""},
    {"prime_macos_accessibility", Sync, ""},
    {"repair_system_permission", Sync, "permission"},
    {"open_system_permission_page", Sync, "permission"},
    {"start_overlay_message_log", Sync, ""},
    {"stop_overlay_message_log", Sync, ""},
    {"get_logging_state", Sync, ""},
    {"overlay_heartbeat", Sync, ""},
    {"overlay_frontend_ready", Sync, ""},
    {"report_overlay_visual_metrics", Sync, "devicePixelRatio"},
    {"set_overlay_menu_open", Sync, "open"},
    {"set_overlay_shape", Sync, "boxes"},
    {"resize_overlay_to", Sync, "size"},
    {"show_overlay_window", Sync, ""},
    {"hide_overlay_window", Sync, ""},
    {"set_overlay_cursor_ignore", Sync, "ignore"},
    {"get_overlay_initial_state", Sync, ""},
    {"get_history", Async, ""},
    {"search_history", Async, "query"},
    {"clear_history", Async, ""},
    {"get_recording", Async, "entryId"},
    {"save_history_export_to_file", Async, "contents"},
    {"get_aggregate_stats", Sync, ""},
    {"get_daily_stats", Sync, ""},
    {"get_dashboard_stats", Sync, ""},
    {"get_stats_summary", Async, ""},
    {"get_running_apps", Sync, ""},
    {"get_open_windows", Async, ""},
    {"get_installed_apps", Async, ""},
    {"get_app_icon", Sync, "processName"},
    {"resolve_target_app", Sync, "processName"},
    {"pick_executable_file", Async, ""},
    {"get_permission_status", Sync, ""},
    {"request_system_permission", Sync, "permission"},
    {"get_runtime_capabilities", Sync, ""},
    {"get_os_release_info", Sync, ""},
    {"complete_plain_text_command", Async, "provider"},
    {"get_model_catalog", Sync, ""},
    {"get_model_status", Async, ""},
    {"download_model", Async, "modelType"},
    {"cancel_download", Async, "target"},
    {"delete_local_model", Async, "modelId"},
    {"start_local_model", Async, "modelId"},
    {"stop_local_model", Async, "modelId"},
    {"restart_local_model", Async, "modelId"},
    {"stop_all_local_models", Async, ""},
    {"install_runtime", Async, "sidecarId"},
    {"uninstall_runtime", Async, "sidecarId"},
    {"uninstall_sidecar", Async, "modelId"},
    {"get_runtime_status", Async, ""},
    {"set_provider_key", Async, "provider"},
    {"remove_provider_key", Async, "provider"},
    {"test_provider_key", Async, "provider"},
    {"check_api_key", Async, "provider"},
    {"get_settings", Async, ""},
    {"save_settings", Async, "newConfig"},
    {"get_app_data_path", Sync, ""},
    {"open_app_data_folder", Sync, ""},
    {"reset_application", Async, ""},
    {"get_active_mode", Async, ""},
    {"set_active_mode", Async, "modeId"},
    {"cycle_mode", Async, ""},
    {"toggle_polish_from_overlay", Async, ""},
    {"create_mode", Async, "mode"},
    {"update_mode", Async, "mode"},
    {"delete_mode", Async, "modeId"},
    {"reset_mode_prompt", Async, "modeId"},
    {"get_builtin_mode_prompt", Async, "modeId"},
    {"list_missing_builtin_modes", Async, ""},
    {"restore_missing_builtin_modes", Async, "modeIds"},
    {"get_effective_stack", Async, "modeId"},
    {"get_modes_stack_health", Async, ""},
    {"create_voice_command", Async, "command"},
    {"update_voice_command", Async, "command"},
    {"delete_voice_command", Async, "commandId"},
    {"list_missing_builtin_commands", Async, ""},
    {"restore_missing_builtin_commands", Async, "commandIds"},
    {"get_sync_status", Async, ""},
    {"get_sync_summary", Async, ""},
    {"sync_now", Async, ""},
    {"disable_sync", Async, ""},
    {"reset_sync", Async, ""},
    {"get_audio_devices", Async, ""},
    {"test_microphone_start", Async, ""},
    {"test_microphone_level", Async, ""},
    {"test_microphone_stop", Async, ""},
    {"check_model_requirements", Sync, "modelId"},
    {"is_sidecar_installed_for_model", Sync, "modelId"},
    {"is_sidecar_available_for_model", Sync, "modelId"},
    {"get_linux_auto_activate_status", Sync, ""},
    {"get_desktop_environment", Sync, ""},
    {"ui_hold_edge", Sync, "down"},
    // Ours: whether another X11 program holds a hotkey (the display is asked
    // off the GTK thread).
    {"check_hotkey_conflict", Async, "hotkey"},
    {"fetch_llm_models", Async, "provider"},
    {"fetch_stt_models", Async, "provider"},
    {"generate_structured_data", Async, "provider"},
    {"test_llm_model", Async, "provider"},
    {"enable_sync", Async, ""},
    {"enable_sync_start_fresh", Async, ""},
    {"enable_sync_restore", Async, "buckets"},
    {"set_account_token", Async, "token"},
    {"begin_sign_in", Async, ""},
    {"complete_sign_in", Async, "code"},
    {"get_account", Async, ""},
    {"update_account_profile", Async, ""},
    {"get_account_avatar", Async, ""},
    {"upload_account_avatar", Async, "bytes"},
    {"remove_account_avatar", Async, ""},
    {"sign_out", Async, ""},
    {"skip_onboarding_with_defaults", Async, ""},
    {"get_app_version", Sync, ""},
    {"check_for_updates", Async, ""},
    {"download_and_install_update", Async, "restart"},
    {"create_entry", Sync, "entry"},
    {"get_entry", Sync, "id"},
    {"update_entry", Sync, "entry"},
    {"delete_entry", Sync, "id"},
    {"get_entries_by_type", Sync, "args"},
    {"get_entries_with_reminder", Sync, "args"},
    {"get_reminders_due_on", Sync, "args"},
    {"search_notes", Sync, "args"},
    {"get_note_labels", Sync, ""},
    {"get_note_scope_counts", Sync, ""},
    {"empty_trash", Sync, ""},
    {"save_attachment", Sync, "bytes"},
    {"search_similar", Sync, "queryEmbedding"},
    {"get_snippets", Sync, ""},
    {"add_snippet", Sync, "trigger"},
    {"remove_snippet", Sync, "trigger"},
    {"get_dictionary_entries", Sync, ""},
    {"add_dictionary_entry", Sync, "term"},
    {"update_dictionary_entry", Sync, "id"},
    {"delete_dictionary_entry", Sync, "id"},
    {"validate_replacement_pattern", Sync, "pattern"},
    {"export_logs_csv", Sync, ""},
    {"get_workspace_export_counts", Sync, ""},
    {"export_workspace_json", Async, "args"},
    {"save_workspace_export_to_file", Async, "args"},
    {"overlay_trace_js", Sync, "event"},
    {"focus_main_window", Sync, ""},
    {"copy_last_transcription", Async, ""},
    {"copy_to_clipboard", Async, "text"},
    {"dismiss_command_review", Async, ""},
    {"retranscribe_last", Async, ""},
    {"cancel_transcription", Async, ""},
    {"ui_toggle_dictation", Async, ""},
    {"retry_pending_injection", Async, ""},
    {"get_context_previews", Async, ""},
    {"context_platform_support", Async, ""},
    {"start_overlay_message_log_for_seconds", Async, "seconds"},
    {"open_health_fix_in_main", Async, "code"},
    {"get_app_log", Sync, ""},
    {"get_app_log_empty", Sync, ""},
    {"get_beta_telemetry_state", Sync, ""},
    {"save_log_to_file", Async, ""},
    {"save_logs_csv_to_file", Async, ""},
    {"get_llm_polish_capture_status", Sync, ""},
    {"clear_llm_polish_capture", Sync, ""},
    {"open_llm_polish_capture_folder", Sync, ""},
    {"get_diagnostic_system_info", Sync, ""},
    {"get_modifier_state", Sync, ""},
    {"generate_diagnostics_report", Async, ""},
    {"save_diagnostics_report_to_file", Async, ""},
    {"run_system_health_check", Async, ""},
    {"analyze_orvel_config_diagnostic", Async, ""},
    {"run_hook_installation_test", Async, ""},
    {"run_key_capture_test", Async, "durationSecs"},
    {"run_hotkey_matching_test", Async, "hotkeyStr"},
};

// Registered by the owners still being built: none now.
const std::map<std::string, std::string> kExpectedMissing = {};

// The contract runs these on the GTK thread; they touch SQLite, /proc, the X
// server, the sound server or a portal dialog, so here they run as tasks.
const std::set<std::string> kMovedOffTheGtkThread = {
    "get_overlay_initial_state",
    "get_db_status",
    "get_aggregate_stats",
    "get_daily_stats",
    "get_dashboard_stats",
    "get_running_apps",
    "get_app_icon",
    "resolve_target_app",
    "get_permission_status",
    "get_runtime_capabilities",
    "request_system_permission",
    "repair_system_permission",
    "create_entry",
    "get_entry",
    "update_entry",
    "delete_entry",
    "get_entries_by_type",
    "get_entries_with_reminder",
    "get_reminders_due_on",
    "search_notes",
    "get_note_labels",
    "get_note_scope_counts",
    "empty_trash",
    "save_attachment",
    "search_similar",
    "get_snippets",
    "add_snippet",
    "remove_snippet",
    "get_dictionary_entries",
    "add_dictionary_entry",
    "update_dictionary_entry",
    "delete_dictionary_entry",
    "export_logs_csv",
    "get_workspace_export_counts",
};

class CommandTableTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
    }
};

TEST_F(CommandTableTest, TheContractHas176NamesOnce) {
    std::set<std::string> names;
    std::size_t sync = 0;
    for (const auto& row : kContract) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (row.mode == Sync) ++sync;
    }
    EXPECT_EQ(names.size(), 176u);
    EXPECT_EQ(sync, 78u);
}

TEST_F(CommandTableTest, EveryNameIsThereOrAwaitsItsOwner) {
    const auto& table = commands::program_commands();
    std::set<std::string> contract;
    for (const auto& row : kContract) {
        contract.insert(row.name);
        const ipc::CommandSpec* spec = table.find(row.name);
        auto missing = kExpectedMissing.find(row.name);
        if (!spec) {
            EXPECT_TRUE(missing != kExpectedMissing.end()) << row.name << " is not registered";
            continue;
        }
        EXPECT_TRUE(missing == kExpectedMissing.end())
            << row.name << " is registered now: take it off the expected-missing list";
        const RunMode expected = kMovedOffTheGtkThread.contains(row.name) ? Async : row.mode;
        EXPECT_EQ(spec->mode, expected) << row.name;
    }
    for (const auto& [name, owner] : kExpectedMissing)
        EXPECT_TRUE(contract.contains(name)) << name << " (" << owner << ") is no command";
    // Nothing beyond the contract.
    for (const auto& spec : table.specs())
        EXPECT_TRUE(contract.contains(std::string(spec.name))) << spec.name;
}

TEST_F(CommandTableTest, AMissingFirstArgumentGetsTheDispatchersText) {
    for (const auto& row : kContract) {
        if (!*row.first_required_key) continue;
        if (!commands::program_commands().find(row.name)) continue;
        auto r = call(row.name);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.text,
                  fmt::format("invalid args `{}` for command `{}`: command {} missing "
                              "required key {}",
                              row.first_required_key, row.name, row.name, row.first_required_key))
            << row.name;
    }
}

TEST_F(CommandTableTest, WrongTypesAndBytesPayloadsAreRefusedBeforeTheBody) {
    auto typed = call("search_history", {{"query", 5}});
    EXPECT_EQ(typed.text,
              "invalid args `query` for command `search_history`: invalid type: integer `5`, "
              "expected a string");
    auto nulled = call("get_app_icon", {{"processName", nullptr}});
    EXPECT_EQ(nulled.text,
              "invalid args `processName` for command `get_app_icon`: invalid type: null, "
              "expected a string");
    auto box = std::make_shared<Pending>();
    ipc::Responder responder("get_recording", [box](ipc::Answer a) {
        std::lock_guard lock(box->m);
        box->answer = std::move(a);
        box->cv.notify_all();
    });
    ipc::IpcCall c{"get_recording", ipc::Payload::from_bytes({1, 2}), "main", &app,
                   std::move(responder)};
    ASSERT_TRUE(commands::dispatch_command(c));
    EXPECT_EQ(wait(box).text,
              "invalid args `entryId` for command `get_recording`: command get_recording expected "
              "a value for key entryId but the IPC call used a bytes payload");
}

TEST_F(CommandTableTest, UnknownNamesReachNoBody) {
    for (const char* name : {"Get_history", "get_history ", "get-history", "save_voice_command",
                             "restore_default_commands", "get_histories", ""}) {
        auto answered = std::make_shared<std::optional<ipc::Answer>>();
        ipc::Responder responder(name, [answered](ipc::Answer a) { *answered = std::move(a); });
        ipc::IpcCall c{name, ipc::Payload::from_json(json::object()), "main", &app,
                       std::move(responder)};
        EXPECT_FALSE(commands::dispatch_command(c)) << name;
        EXPECT_FALSE(answered->has_value()) << name;
        // What the bridge then answers itself.
        c.responder.fail(ipc::command_not_found(c.command));
        ASSERT_TRUE(answered->has_value());
        EXPECT_EQ(answered->value().error(), fmt::format("Command {} not found", name));
    }
}

// The overlay page reaches only what it uses: none of the history, the
// pickers or the permission request.
TEST_F(CommandTableTest, TheOverlayKeepsItsAllowList) {
    std::set<std::string> contract;
    for (const auto& row : kContract) contract.insert(row.name);
    for (auto name : shell::overlay_program_commands())
        EXPECT_TRUE(contract.contains(std::string(name))) << name;
    for (const char* name :
         {"get_history", "clear_history", "get_recording", "save_history_export_to_file",
          "get_running_apps", "get_installed_apps", "pick_executable_file",
          "request_system_permission", "get_stats_summary", "resolve_target_app"}) {
        EXPECT_FALSE(shell::check_program_command("overlay", name)) << name;
        EXPECT_TRUE(shell::check_program_command("main", name)) << name;
    }
}

}  // namespace
}  // namespace orvel::test
