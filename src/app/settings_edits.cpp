/*
 * Collects settings changes from the tray and the panel applets and saves them in batches from a
 * background task. A request is added to the queue on the application state, and the queue's
 * answer decides whether a drain has to be spawned. The drain takes batches until none is left;
 * each becomes one to three steps: the dictation switch, the mode change and the options. Failures
 * end in the log, since the requester has already returned.
 */
#include "app/settings_edits.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/tray.hpp"
#include "app_state/app_state.hpp"
#include "commands/modes.hpp"
#include "commands/settings_cmds.hpp"
#include "log/log.hpp"
#include "panel_bus/mirror.hpp"
#include "runtime/runtime.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

constexpr std::string_view kPanelEditsLog = "orvel_voice";

using app_state::EditSource;
using app_state::OptionRequest;
using app_state::WaitingSettingsEdits;
using StatePtr = std::shared_ptr<app_state::AppState>;

// One save of the waiting dictation switch (when `dictation`) and options.
runtime::Task<void> save_fields(ipc::AppHandle* app, const WaitingSettingsEdits& batch,
                                bool dictation, const std::vector<OptionRequest>& options) {
    std::vector<std::string> refused;
    // Captures by reference, so the batch, the options and the refused list must stay alive until
    // the save below has been awaited.
    auto edit = [&batch, dictation, &options, &refused](config::AppConfig& c) {
        bool changed = false;
        // Starts empty on every run of the edit, so running it again would not list an option
        // twice.
        refused.clear();
        if (dictation) {
            // Worked out from the live record, not from a value read when the request was queued.
            // If the switch already stands as wanted, it does not count as a change.
            const bool next = batch.dictation_for(c.dictation_enabled);
            if (next != c.dictation_enabled) {
                c.dictation_enabled = next;
                changed = true;
            }
        }
        // An accepted option is saved even when it had the value already.
        for (const auto& o : options) {
            if (panel_bus::apply_option(c, o.id, o.on))
                changed = true;
            else
                refused.push_back(o.id);
        }
        return commands::EditResult(changed);
    };
    auto saving = commands::save_settings_change(app, std::move(edit));
    auto saved = co_await std::move(saving);
    // Refused options are reported whether or not the save succeeded, which is why this comes
    // before the early return.
    for (const auto& id : refused)
        log::warn(kPanelEditsLog, "panel applet: option {} could not be set", id);
    if (saved) co_return;
    if (dictation) {
        if (batch.dictation_from == EditSource::tray)
            log::error(kTrayTarget, "Failed to toggle dictation from tray: {}", saved.error());
        else
            log::warn(kPanelEditsLog, "panel applet: {} dictation failed: {}",
                      batch.dictation_toggle ? "toggle" : "set", saved.error());
    }
    // Refused options were already logged above, so only those that were accepted and then lost
    // with the failed save are named.
    for (const auto& o : options)
        if (std::find(refused.begin(), refused.end(), o.id) == refused.end())
            log::warn(kPanelEditsLog, "panel applet: set option {} failed: {}", o.id,
                      saved.error());
}

// A batch: the dictation switch first, ahead of a waiting mode change; the
// options after the mode change when one waits (the polish option speaks of
// the mode in front).
runtime::Task<void> apply_batch(ipc::AppHandle* app, StatePtr state, WaitingSettingsEdits batch) {
    const bool mode_waits = batch.mode_id.has_value();
    const std::vector<OptionRequest> none;
    // With the switch, a mode and one option waiting, this save carries the switch alone, then the
    // mode is selected, then a second save carries the option. Without a mode, a single save
    // carries both.
    if (batch.dictation || (!mode_waits && !batch.options.empty())) {
        auto saving = save_fields(app, batch, batch.dictation, mode_waits ? none : batch.options);
        co_await std::move(saving);
    }
    if (!mode_waits) co_return;
    // Only the mode id is moved out of the batch; its options are still needed below.
    auto selecting = commands::select_active_mode(app, state, std::move(*batch.mode_id));
    auto selected = co_await std::move(selecting);
    if (!selected)
        log::warn(kPanelEditsLog, "panel applet: set active mode failed: {}",
                  selected.error().message());
    // Reached after a failed mode change too: the options are then saved all the same.
    if (!batch.options.empty()) {
        auto saving = save_fields(app, batch, false, batch.options);
        co_await std::move(saving);
    }
}

runtime::Task<void> drain_settings_edits(ipc::AppHandle* app, StatePtr state) {
    // Requests queued while a batch is being applied are picked up by a later take, so they need
    // no drain of their own.
    while (auto batch = state->settings_edits->take()) {
        // One batch that fails must not stall the ones behind it.
        try {
            auto applying = apply_batch(app, state, std::move(*batch));
            co_await std::move(applying);
        } catch (const std::exception& e) {
            log::warn(kPanelEditsLog, "panel applet: settings change failed: {}", e.what());
        }
    }
}

}  // namespace

void queue_settings_edit(ipc::AppHandle& app, app_state::SettingsEditRequest request) {
    StatePtr state = app.state();
    if (!state) return;
    switch (state->settings_edits->add(std::move(request))) {
        case app_state::SettingsEditQueue::Added::start_drain:
            // The drain shares ownership of the state but holds only a plain pointer to the
            // handle, which must outlive it.
            runtime::spawn(drain_settings_edits(&app, std::move(state)), "settings edits");
            break;
        case app_state::SettingsEditQueue::Added::refused:
            log::warn(kPanelEditsLog, "panel applet: too many options waiting; change dropped");
            break;
        case app_state::SettingsEditQueue::Added::waiting: break;
    }
}

void toggle_dictation_from_tray(ipc::AppHandle& app, app_state::EditSource from) {
    // No wanted value means a toggle; save_fields works out the new value when it saves.
    queue_settings_edit(app, app_state::DictationSwitchRequest{std::nullopt, from});
}

}  // namespace orvel::app
