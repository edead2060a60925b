#pragma once
// The settings window's mode and voice-command commands: the active mode and
// its cycling, polishing switch, effective stack and health of modes, mode
// and voice-command management with the built-in catalogue's restore.
#include <memory>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::commands {

inline constexpr std::string_view kModesLogTarget = "orvel_voice::commands::modes";

// The user's choice of mode, from the settings window, the overlay or a
// panel applet: an unknown id, or a mode (other than the active one) whose
// speech engine is not ready, is refused with the command's error text
// ("voice_not_ready:<code>:<message>"). Otherwise the mode becomes the active
// and default mode, is saved, reconciled with automatic activation and
// announced ("settings_updated", "mode-changed", the "Mode: …" peek while
// idle).
runtime::Task<Result<void>> select_active_mode(ipc::AppHandle* app,
                                               std::shared_ptr<app_state::AppState> state,
                                               std::string mode_id);

runtime::Task<ipc::Answer> get_active_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> set_active_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> cycle_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> toggle_polish_from_overlay(ipc::Invocation call);

runtime::Task<ipc::Answer> get_effective_stack(ipc::Invocation call);
runtime::Task<ipc::Answer> get_modes_stack_health(ipc::Invocation call);

runtime::Task<ipc::Answer> create_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> update_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> delete_mode(ipc::Invocation call);
runtime::Task<ipc::Answer> reset_mode_prompt(ipc::Invocation call);
runtime::Task<ipc::Answer> get_builtin_mode_prompt(ipc::Invocation call);
runtime::Task<ipc::Answer> list_missing_builtin_modes(ipc::Invocation call);
runtime::Task<ipc::Answer> restore_missing_builtin_modes(ipc::Invocation call);

runtime::Task<ipc::Answer> create_voice_command(ipc::Invocation call);
runtime::Task<ipc::Answer> update_voice_command(ipc::Invocation call);
runtime::Task<ipc::Answer> delete_voice_command(ipc::Invocation call);
runtime::Task<ipc::Answer> list_missing_builtin_commands(ipc::Invocation call);
runtime::Task<ipc::Answer> restore_missing_builtin_commands(ipc::Invocation call);

}  // namespace orvel::commands
