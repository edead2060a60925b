// The program's command surface: one row per command name, with how it runs
// and its body. Each area adds its rows here, next to its header.
#include "commands/audio_cmds.hpp"
#include "commands/dictionary.hpp"
#include "commands/hotkey_cmds.hpp"
#include "commands/stats_cmds.hpp"
#include "commands/system_cmds.hpp"
#include "ipc/dispatcher.hpp"

namespace orvel::ipc {

// Row order is free, as CommandTable sorts by name, but names must be unique: a lookup returns one
// row, so a second with the same name would not be reached. CommandSpec keeps a view of the name,
// which the literals here keep valid for the whole run.
std::vector<CommandSpec> program_command_rows() {
    using namespace orvel::commands;
    // A sync row's body runs to its end inside dispatch_with, so whatever it waits for holds up
    // the calling thread; an async row's body is started as a task. Moving a row between the two
    // also changes the body's signature: sync takes Invocation& and returns Answer, async takes
    // Invocation by value and returns Task<Answer>. The on_blocking_pool wrapper gives the
    // dictionary functions that async form.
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
        sync_command("repair_system_permission", repair_system_permission),
        sync_command("open_system_permission_page", open_system_permission_page),
        sync_command("start_overlay_message_log", start_overlay_message_log),
        sync_command("stop_overlay_message_log", stop_overlay_message_log),
        // Updates.
        sync_command("get_app_version", get_app_version),
        // Microphones.
        async_command("get_audio_devices", get_audio_devices_command),
        // Custom dictionary.
        async_command("get_dictionary_entries", on_blocking_pool<get_dictionary_entries>),
        async_command("add_dictionary_entry", on_blocking_pool<add_dictionary_entry>),
        async_command("delete_dictionary_entry", on_blocking_pool<delete_dictionary_entry>),
        async_command("update_dictionary_entry", on_blocking_pool<update_dictionary_entry>),
        sync_command("validate_replacement_pattern", validate_replacement_pattern),
        // Hotkeys.
        sync_command("ui_hold_edge", ui_hold_edge),
        sync_command("get_desktop_environment", get_desktop_environment),
        // Statistics.
        sync_command("get_daily_stats", get_daily_stats),
        sync_command("get_aggregate_stats", get_aggregate_stats),
    };
}

}  // namespace orvel::ipc
