#pragma once
// The tray's and the panel applets' settings changes: queued per setting on
// the application state and saved by one drain at a time, each change made on
// the live record inside the save's lock (commands::save_settings_change).
#include "app_state/settings_edits.hpp"
#include "ipc/call.hpp"

namespace orvel::app {

// Queues the request and starts the drain when none runs; returns at once.
void queue_settings_edit(ipc::AppHandle& app, app_state::SettingsEditRequest request);

// The tray's "toggle_dictation" item (also the panel's ToggleDictation).
void toggle_dictation_from_tray(ipc::AppHandle& app,
                                app_state::EditSource from = app_state::EditSource::tray);

}  // namespace orvel::app
