/*
 * Reads, checks and stores the settings record, then makes the running program follow what was
 * stored. A full save from the window is unmasked, checked, merged with the live record and
 * stored, while save_settings_change applies one small edit to the live record. Both announce the
 * result while they hold the config lock and call apply_saved_settings once it is released,
 * because that step takes the lock again. Snapshots taken before the lock serve for checks; what
 * is stored is built on a snapshot taken under it. The remaining commands reset the program, open
 * its data folder and handle sync, and the account requests here run with no config lock held.
 */
#include "commands/settings_cmds.hpp"

#include <array>
#include <cmath>

#include "app_state/app_state.hpp"
#include "audio/device.hpp"
#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"
#include "config/preserve.hpp"
#include "config/settings_helpers.hpp"
#include "config/text_limits.hpp"
#include "history/history.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/validate.hpp"
#include "ipc/settings_filter.hpp"
#include "llm/polish_capture.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "net/body_text.hpp"
#include "net/http.hpp"
#include "runtime/process.hpp"
#include "sync/client.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using config::AppConfig;
using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;
using Ordered = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSettingsCmdsLog = kSettingsLogTarget;

// ---- hotkeys ------------------------------------------------------------

struct HotkeyField {
    // A pointer to the member, so one loop can read the same setting from both the incoming and
    // the baseline record.
    std::optional<std::string> AppConfig::*field;
    const char* role;  // as messages name it
};

// Every hotkey setting, in the order of the checks.
constexpr std::array<HotkeyField, 6> kHotkeys = {{
    {&AppConfig::hotkey, "hold to dictate"},
    {&AppConfig::toggle_dictation_hotkey, "toggle dictation"},
    {&AppConfig::mode_cycle_hotkey, "cycle modes"},
    {&AppConfig::language_toggle_hotkey, "language toggle"},
    {&AppConfig::voice_edit_hotkey, "voice edit"},
    {&AppConfig::ask_orvel_hotkey, "Ask Orvel"},
}};

// Blank text counts as not set, so a field holding only spaces is neither validated nor compared
// for clashes.
bool is_set(const std::optional<std::string>& v) {
    return v && !text::is_blank(*v);
}

// Unset and unparsable hotkeys both come back empty. Callers that compare the results therefore
// treat bad text as no hotkey; reporting it is the job of first_invalid_hotkey.
std::optional<hotkey::ParsedHotkey> parsed(const std::optional<std::string>& v) {
    if (!is_set(v)) return std::nullopt;
    auto p = hotkey::parse_hotkey(*v);
    if (!p) return std::nullopt;
    return *p;
}

// Returns the message for the first changed hotkey that fails validation, or nothing when all
// changed ones pass. The pairs hold pointers into both records, which must outlive the loop; they
// do, as they are the caller's.
std::optional<std::string> first_invalid_hotkey(const AppConfig& incoming,
                                                const AppConfig& baseline) {
    std::vector<std::pair<const std::optional<std::string>*, const std::optional<std::string>*>>
        pairs;
    for (const auto& h : kHotkeys) pairs.emplace_back(&(incoming.*h.field), &(baseline.*h.field));
    // The command hotkey is checked only while command mode is on, so a bad value left in a
    // disabled feature does not block a save.
    if (incoming.command_config.enabled) {
        pairs.emplace_back(&incoming.command_config.hotkey, &baseline.command_config.hotkey);
    }
    for (const auto& [next, before] : pairs) {
        if (!is_set(*next)) continue;
        const std::string_view trimmed = text::trim(**next);
        // An unchanged hotkey is not checked again. A stored value that validation would refuse
        // today therefore cannot stop the user from saving an unrelated setting. The comparison
        // ignores outer spaces: " F9 " and "F9" are the same.
        if (is_set(*before) && text::trim(**before) == trimmed) continue;
        // The validator returns a message when it objects and nothing when the hotkey is usable,
        // so a filled result is the failure case.
        if (auto message = hotkey::validate_hotkey_for_os(trimmed, "linux")) return message;
    }
    return std::nullopt;
}

// Logs whether a key came in and how long it is, never the key's text. The lookup goes from
// provider_keys to the nested api_keys to the single api_key and stops at the first map that has
// an entry for the provider, even an empty one.
void log_key_probe_incoming(const AppConfig& c) {
    const std::string provider(text::trim(c.stt_config.provider));
    std::optional<std::string> key;
    if (!c.provider_keys.empty() && c.provider_keys.contains(provider)) {
        key = c.provider_keys.at(provider);
    } else if (!c.stt_config.api_keys.empty() && c.stt_config.api_keys.contains(provider)) {
        key = c.stt_config.api_keys.at(provider);
    } else {
        key = c.stt_config.api_key;
    }
    const bool present = key && !key->empty();
    log::info(kSettingsCmdsLog, "Selected provider API key present: {}", present);
    log::info(kSettingsCmdsLog, "Selected provider API key length: {}",
              key ? fmt::format("Some({})", key->size()) : std::string("None"));
    log::info(kSettingsCmdsLog, "Audio device: {}",
              c.audio_device ? fmt::format("Some(\"{}\")", *c.audio_device) : std::string("None"));
}

// Unlike the probe above, an empty entry does not end the search here: any one of the three places
// with a non-empty key is enough.
bool key_present_for_get(const AppConfig& c) {
    const std::string provider(text::trim(c.stt_config.provider));
    auto non_empty = [&](const config::json::StringMap& m) {
        auto it = m.find(provider);
        return it != m.end() && !it->second.empty();
    };
    return non_empty(c.provider_keys) || non_empty(c.stt_config.api_keys) ||
           (c.stt_config.api_key && !c.stt_config.api_key->empty());
}

// What the native side owns: the window's copy may be stale or masked, so
// account, credential and sync bookkeeping always come from the live record.
void keep_native_fields(AppConfig& next, const AppConfig& live) {
    // Must run last in the merge, so that nothing copied from the window's record survives in
    // these fields. A new field that the native side alone maintains belongs in this list, or a
    // save from a window with an older copy would roll it back.
    next.account_token = live.account_token;
    next.account_email = live.account_email;
    next.device_token = live.device_token;
    next.sync_enabled = live.sync_enabled;
    next.sync_preference_set = live.sync_preference_set;
    next.sync_paused = live.sync_paused;
    next.sync_device_id = live.sync_device_id;
    next.sync_last_at = live.sync_last_at;
    next.sync_last_merged_settings_at = live.sync_last_merged_settings_at;
    next.sync_last_merged_keys_at = live.sync_last_merged_keys_at;
    next.sync_encryption_secret = live.sync_encryption_secret;
    next.sync_restore_decision = live.sync_restore_decision;
    next.sync_restore_buckets = live.sync_restore_buckets;
    next.sync_pending_mode_deletes = live.sync_pending_mode_deletes;
    next.workspace_last_export_at = live.workspace_last_export_at;
}

// A setting and a built-in command's `enabled` flag, kept in step.
void link_setting(AppConfig& next, const AppConfig& live, const char* command_id,
                  bool AppConfig::*top, bool config::FormattingConfig::*in_formatting) {
    // Exactly one of the two member pointers is given: top for a flag on the record itself,
    // in_formatting for one inside its formatting part. The other is null and is not dereferenced.
    auto setting = [&](AppConfig& c) -> bool& {
        return top ? c.*top : c.formatting.*in_formatting;
    };
    auto setting_of = [&](const AppConfig& c) -> bool {
        return top ? c.*top : c.formatting.*in_formatting;
    };
    auto find = [&](const AppConfig& c) -> const config::VoiceCommandItem* {
        for (const auto& v : c.commands)
            if (v.id == command_id) return &v;
        return nullptr;
    };
    const auto* in_new = find(next);
    // Without the command in the new list there is nothing to link, and the setting keeps the
    // value the window sent.
    if (!in_new) return;
    const auto* in_live = find(live);
    // Decides which of the two the user touched. If both were on and the window sends the setting
    // off with the command still on, only the setting moved, so the command is switched off too.
    // If the window sends the command off and the setting on, the command's flag wins and the
    // setting goes off. The command also wins when both changed, or when the live list does not
    // have it.
    if (in_live && in_live->enabled == in_new->enabled && setting_of(next) != setting_of(live)) {
        for (auto& v : next.commands)
            if (v.id == command_id) v.enabled = setting_of(next);
    } else {
        setting(next) = in_new->enabled;
    }
}

void merge_into_new_record(AppConfig& next, const AppConfig& live) {
    // The order matters: lists missing from the incoming record are filled in first, so
    // link_setting below finds the built-in commands to work on, and the native fields are put
    // back at the end.
    config::merge_provider_keys_from_existing(next, live);
    next.window_width = live.window_width;
    next.window_height = live.window_height;
    // An empty list comes from a window that never had the modes or the
    // commands (nothing was removed either): the live ones stay. Any other
    // list is what the user edited, and is stored.
    if (next.modes.empty() && !live.modes.empty() && next.removed_builtin_ids.empty()) {
        // The mode ids and the list of removed modes come along with the modes, since they refer
        // to entries of that same list.
        next.modes = live.modes;
        next.removed_builtin_ids = live.removed_builtin_ids;
        next.sync_pending_mode_deletes = live.sync_pending_mode_deletes;
        next.active_mode_id = live.active_mode_id;
        next.default_mode_id = live.default_mode_id;
    }
    if (next.commands.empty() && !live.commands.empty() &&
        next.removed_builtin_command_ids.empty()) {
        next.commands = live.commands;
        next.removed_builtin_command_ids = live.removed_builtin_command_ids;
        next.sync_pending_command_deletes = live.sync_pending_command_deletes;
    }
    link_setting(next, live, "builtin-press-enter", &AppConfig::voice_capture_press_enter, nullptr);
    link_setting(next, live, "builtin-quick-edits", nullptr,
                 &config::FormattingConfig::voice_commands);
    // A pending version belongs to its channel. Changing the channel drops it; on the same channel
    // a record that arrives without one gets the live one back, so a save does not lose a found
    // update.
    if (next.update_channel != live.update_channel) {
        next.pending_update_version.reset();
    } else if (!next.pending_update_version) {
        next.pending_update_version = live.pending_update_version;
    }
    // Zero stands for a time the window did not send, so the live time is kept.
    if (next.last_update_check_ms == 0) next.last_update_check_ms = live.last_update_check_ms;
    // Two levels of optional: a locale that is absent, or present but empty, passes through
    // untouched. Only actual text is checked; text that does not parse falls back to the live
    // locale, and the rest is stored in canonical form.
    if (next.ui_locale && *next.ui_locale) {
        if (!config::parse_ui_locale(**next.ui_locale)) {
            next.ui_locale = live.ui_locale;
        } else {
            next.ui_locale = config::canonicalize_ui_locale(next.ui_locale);
        }
    }
    keep_native_fields(next, live);
}

bool session_idle(app_state::AppState& state) {
    // The recording flag is tested first because it needs no lock. If the audio state's lock is
    // busy, the flag's answer stands and the session counts as idle, so this never waits.
    if (state.is_recording->load()) return false;
    auto guard = state.audio_state->try_lock();
    return !guard || guard->get() == audio::AudioState::Idle;
}

// GNOME's stored shortcuts, taken over when they are valid and differ from
// the live record. The read runs first, without the lock; the hotkeys are
// then changed on the record live once the lock is held, so a change made
// meanwhile (a mode switch, a sync merge) is kept.
runtime::Task<void> apply_gnome_shortcut_readback(ipc::AppHandle* app, app_state::AppState& state) {
    // Runs on the blocking pool with its own copy of the desktop session, so the read does not
    // hold up the coroutine's thread or depend on state.
    auto read = [session = state.desktop] { return hotkey::read_gnome_shortcut_hotkeys(session); };
    hotkey::GnomeHotkeys stored = co_await runtime::blocking(std::move(read));
    // With nothing stored on the desktop the config lock is not taken at all.
    if (stored.empty()) co_return;
    auto guard = co_await state.config->lock();
    AppConfig record = guard->snapshot();
    bool changed = false;
    for (const auto& [action, text] : stored) {
        if (!text) continue;
        std::optional<std::string> AppConfig::*field = nullptr;
        if (action == "hold")
            field = &AppConfig::hotkey;
        else if (action == "toggle")
            field = &AppConfig::toggle_dictation_hotkey;
        else if (action == "ask-orvel")
            field = &AppConfig::ask_orvel_hotkey;
        else if (action == "mode-cycle")
            field = &AppConfig::mode_cycle_hotkey;
        else if (action == "voice-edit")
            field = &AppConfig::voice_edit_hotkey;
        else if (action == "language-toggle")
            field = &AppConfig::language_toggle_hotkey;
        // Action names that match no setting are ignored. An action without text, skipped above,
        // leaves its setting alone and does not clear it.
        if (!field) continue;
        // Equal text is skipped before validation, so it neither logs a warning nor causes a save.
        if (record.*field && *(record.*field) == *text) continue;
        // The desktop's text is outside input: only a hotkey we accept replaces a setting.
        if (!hotkey::parse_hotkey(*text) || hotkey::validate_hotkey_for_os(*text, "linux")) {
            log::warn(kSettingsCmdsLog, "Ignoring desktop shortcut for {}: not a usable hotkey",
                      action);
            continue;
        }
        record.*field = *text;
        changed = true;
    }
    // Without a real difference nothing is written: the sync revision stays as it was and the
    // record is not marked for upload.
    if (!changed) co_return;
    record.sync_settings_rev = format_rfc3339(now_utc());
    record.sync_config_dirty = true;
    auto saved = co_await save_locked(guard.get(), std::move(record));
    // After a failed save the old hotkeys stay in force; nothing is announced or installed.
    if (!saved) co_return;
    if (app) commands::emit_settings_updated(*app, *saved);
    // The flag is raised just for this install, whose hotkeys came from the desktop itself, and
    // lowered straight after so that it does not carry over to a later install.
    hotkey::skip_portal_push() = true;
    state.settings_services->install_hotkeys(app, *saved, false);
    hotkey::skip_portal_push().exchange(false);
}

// Inside the save's lock, after the save: logging, the announcement, the
// polish capture folder.
runtime::Task<void> announce_saved_settings(ipc::AppHandle* app, const AppConfig& before,
                                            const AppConfig& saved) {
    // Logging is switched first, so the lines written from here on follow the new logging
    // settings.
    app_log::reconfigure(saved.logging);
    // The windows see what was stored, after the manager's clamps.
    if (app) commands::emit_settings_updated(*app, saved);
    // Acts only on the change from off to on; a save that leaves capture on does not touch the
    // folder. A failure is logged and does not undo the save, which is already done.
    if (!before.logging.capture_llm_polish && saved.logging.capture_llm_polish) {
        auto readme = co_await runtime::blocking(
            [] { return llm::polish_capture::ensure_capture_dir_and_readme(); });
        if (!readme)
            log::warn(kSettingsCmdsLog, "Failed to create LLM polish capture README: {}",
                      readme.error().message());
    }
}

// After the lock: the overlay, autostart, a take that dictation went off
// under, the hotkeys and the desktop's stored shortcuts follow the record.
runtime::Task<void> apply_saved_settings(ipc::AppHandle* app, app_state::AppState& state,
                                         const AppConfig& saved) {
    // The caller must have released the config lock, because the shortcut readback at the end
    // waits for it.
    auto& services = *state.settings_services;
    services.refresh_overlay_geometry(app);
    services.sync_autostart(app, config::autostart_wanted(saved));
    // An idle overlay can be reset outright. During a take its last event is used instead, so the
    // new visibility setting applies without wiping what the overlay is showing.
    if (session_idle(state)) {
        services.reset_overlay_state(app);
    } else if (auto event = state.overlay->last_event.get()) {
        services.apply_overlay_idle_visibility(app, *event);
    }

    if (!saved.dictation_enabled && state.is_recording->load()) {
        log::info(kSettingsCmdsLog, "Dictation disabled while recording, aborting dictation...");
        // The session's own cancel path clears the flag, stops capture without
        // transcribing and returns the overlay, tray and media to rest.
        co_await services.cancel_dictation(app);
        services.apply_tray_menu_state(app, saved.dictation_enabled);
    }

    // Read after the possible cancel above, so a take that was just aborted no longer defers the
    // install. While a take still runs the install is told to defer, and the skip flag is left as
    // it is.
    const bool defer = state.is_recording->load();
    if (!defer) hotkey::skip_portal_push().exchange(false);
    services.install_hotkeys(app, saved, defer);

    co_await apply_gnome_shortcut_readback(app, state);
}

// ---- sync ---------------------------------------------------------------------

std::string user_agent(ipc::AppHandle* app) {
    return "OrvelVoice/" + (app ? app->app_version() : std::string(ORVEL_VERSION_TEXT));
}

Result<net::HttpClient> account_http_client(ipc::AppHandle* app, const app_state::AppState& state,
                                            std::chrono::milliseconds timeout) {
    // An override in the services replaces whatever timeout the caller asks for: with one set, the
    // 30 seconds of the summary and the 60 of the reset both give way to it.
    net::ClientOptions options;
    options.timeout = state.settings_services->account_timeout_override.value_or(timeout);
    options.user_agent = user_agent(app);
    return net::HttpClient::create(std::move(options));
}

struct AccountTarget {
    std::string base;
    std::string credential;
};

// Credential and address under the lock, released before any request.
runtime::Task<std::expected<AccountTarget, std::string>> account_target(
    app_state::AppState& state) {
    // Works on a copy, so no lock is held while the caller talks to the server. A blank token is
    // refused like a missing one, and an address that account_service_base does not accept ends
    // the request before the credential is sent anywhere.
    AppConfig copy = co_await config::current_config(*state.config);
    if (!copy.account_token || text::is_blank(*copy.account_token)) {
        co_return std::unexpected(std::string(kMissingAccountToken));
    }
    auto base = config::account_service_base(copy.recipe_library_url);
    if (!base) co_return std::unexpected(std::string(kInsecureAccountUrl));
    co_return AccountTarget{*base, std::string(text::trim(*copy.account_token))};
}

}  // namespace

// Returns the message for the first clash found, or nothing. Parsed hotkeys are compared, not
// their text, so two spellings that parse to the same chord still clash. The checks run in a fixed
// order, so with several clashes the user is told of one at a time.
std::optional<std::string> hotkey_clash(const AppConfig& c) {
    const auto hold = parsed(c.hotkey);
    const auto toggle = parsed(c.toggle_dictation_hotkey);
    const auto cycle = parsed(c.mode_cycle_hotkey);
    const auto language = parsed(c.language_toggle_hotkey);
    const auto voice_edit = parsed(c.voice_edit_hotkey);
    const auto ask = parsed(c.ask_orvel_hotkey);
    // Both sides must be set and parsable: two empty hotkeys are not a clash.
    auto same = [](const auto& a, const auto& b) { return a && b && *a == *b; };
    if (same(toggle, hold))
        return "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey.";
    if (same(language, hold))
        return "Language toggle hotkey cannot be the same as the hold dictation hotkey.";
    if (same(language, toggle))
        return "Language toggle hotkey cannot be the same as the toggle dictation hotkey.";
    // Ask Orvel is compared with all five others, and the loop only needs pointers because the
    // parsed values live until the function returns.
    const std::pair<const std::optional<hotkey::ParsedHotkey>*, const char*> ask_others[] = {
        {&hold, "hold to dictate"},
        {&toggle, "toggle dictation"},
        {&cycle, "cycle modes"},
        {&voice_edit, "voice edit"},
        {&language, "language toggle"}};
    for (const auto& [other, role] : ask_others) {
        if (same(ask, *other))
            return fmt::format("Ask Orvel hotkey cannot be the same as the {} hotkey.", role);
    }
    // A command hotkey counts only while command mode is on, matching first_invalid_hotkey.
    if (c.command_config.enabled) {
        const auto command = parsed(c.command_config.hotkey);
        if (same(command, hold))
            return "Command mode hotkey cannot be the same as the hold dictation hotkey.";
        if (same(command, toggle))
            return "Command mode hotkey cannot be the same as the toggle dictation hotkey.";
    }
    // Other pairs (cycle modes and voice edit, ...) may share a chord.
    return std::nullopt;
}

// ---- get / save -------------------------------------------------------------

runtime::Task<Answer> get_settings(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    AppConfig copy = co_await config::current_config(*(*state)->config);
    log::debug(kSettingsCmdsLog, "Returning settings, selected provider api key present: {}",
               key_present_for_get(copy));
    // Changes the copy alone; the stored device id is not rewritten by reading the settings.
    copy.audio_device = audio::canonicalize_audio_device_id(copy.audio_device);
    auto form = commands::settings_window_form(copy);
    // The overlay reads its settings too, but never needs a provider key.
    if (call.window == "overlay") form = ipc::settings_for_overlay(form);
    co_return Reply::value(form);
}

// Returns nothing on success and the user's message on failure. All checks come before the device
// switch and the store, so a refused record changes neither.
runtime::Task<std::optional<std::string>> save_settings_body(ipc::AppHandle* app,
                                                             AppConfig incoming) {
    auto state_ptr = app ? app->state() : nullptr;
    if (!state_ptr) co_return std::string("Application state is not ready");
    app_state::AppState& state = *state_ptr;

    config::merge_provider_keys_from_nested_maps(incoming);
    log::info(kSettingsCmdsLog, "=== SAVE_SETTINGS CALLED ===");
    log_key_probe_incoming(incoming);

    // The record as it was before this save, used to tell edited values from untouched ones. It
    // may be out of date by the time of the store, which is why a new snapshot is taken there.
    const AppConfig baseline = co_await config::current_config(*state.config);
    if (auto long_text = config::oversized_edit(incoming, baseline)) co_return long_text;
    if (auto invalid = first_invalid_hotkey(incoming, baseline)) co_return invalid;
    if (auto clash = hotkey_clash(incoming)) co_return clash;

    const auto canonical = audio::canonicalize_audio_device_id(incoming.audio_device);
    {
        // The switch comes before the store, so a device that cannot be opened ends the save and
        // the old choice stays in the record.
        const AppConfig live = co_await config::current_config(*state.config);
        if (!audio::skip_audio_device_reapply(live.audio_device, canonical)) {
            // The capture lock is held until the blocking call has finished; the raw pointer
            // passed to the pool is valid for that reason. No device chosen is passed on as an
            // empty id.
            auto capture = co_await state.audio_capture->lock();
            audio::AudioCapture* target = &capture.get();
            const std::string id = canonical.value_or("");
            auto work = [target, id] { return target->set_device(id); };
            auto switched = co_await runtime::blocking(std::move(work));
            if (!switched) {
                log::error(kSettingsCmdsLog, "Failed to set audio device: {}",
                           switched.error().message());
                co_return "Failed to set audio device: " + switched.error().message();
            }
            log::info(kSettingsCmdsLog, "Audio device set to: {}", canonical.value_or("default"));
        }
    }

    AppConfig next = std::move(incoming);
    next.audio_device = canonical;
    next.sync_settings_rev = format_rfc3339(now_utc());
    next.sync_config_dirty = true;
    // Kept between 0.75 and 1.5: 2.0 becomes 1.5 and 0.1 becomes 0.75. The finite test comes first
    // because clamp lets a NaN through; NaN and infinity both become 1.0.
    next.pill_scale = std::isfinite(next.pill_scale) ? std::clamp(next.pill_scale, 0.75, 1.5) : 1.0;

    AppConfig saved;
    {
        auto guard = co_await state.config->lock();
        // Snapshot, merge and store happen under one guard. A sync or mode switch that finished
        // since the baseline was read is thus seen by the merge, and none can slip in before the
        // store.
        const AppConfig live = guard->snapshot();
        merge_into_new_record(next, live);
        auto result = co_await save_locked(guard.get(), next.clone());
        if (!result) {
            log::error(kSettingsCmdsLog,
                       "=== SAVE_SETTINGS FAILED: {} ===", result.error().message());
            co_return result.error().message();
        }
        saved = std::move(*result);
        // Still inside the lock, so no other save can store a newer record before this one is
        // announced. It gets the stored record, not the one that was sent.
        co_await announce_saved_settings(app, live, saved);
    }
    co_await apply_saved_settings(app, state, saved);
    log::info(kSettingsCmdsLog, "=== SAVE_SETTINGS SUCCESS ===");
    co_return std::nullopt;
}

// Gives true when a change was stored, false when the edit found nothing to do, and otherwise the
// error text of the edit or the store.
runtime::Task<std::expected<bool, std::string>> save_settings_change(ipc::AppHandle* app,
                                                                     SettingsEdit edit) {
    auto state_ptr = app ? app->state() : nullptr;
    if (!state_ptr) co_return std::unexpected(std::string("Application state is not ready"));
    app_state::AppState& state = *state_ptr;
    AppConfig saved;
    {
        auto guard = co_await state.config->lock();
        const AppConfig live = guard->snapshot();
        AppConfig next = live.clone();
        // The edit works on a clone while the lock is held. An error or false therefore leaves the
        // live record untouched, with no write and no event, and the edit itself must not try to
        // take the config lock.
        EditResult verdict = edit(next);
        if (!verdict) co_return std::unexpected(std::move(verdict.error()));
        if (!*verdict) co_return false;
        next.sync_settings_rev = format_rfc3339(now_utc());
        next.sync_config_dirty = true;
        auto result = co_await save_locked(guard.get(), std::move(next));
        if (!result) co_return std::unexpected(result.error().message());
        saved = std::move(*result);
        co_await announce_saved_settings(app, live, saved);
    }
    co_await apply_saved_settings(app, state, saved);
    co_return true;
}

runtime::Task<std::optional<std::string>> switch_dictation(ipc::AppHandle* app,
                                                           std::optional<bool> enabled) {
    // Without a value this toggles. The current state is read inside the edit, under the lock, so
    // two quick toggles flip on and back off instead of both acting on the same old value.
    auto edit = [enabled](AppConfig& c) -> EditResult {
        const bool next = enabled.value_or(!c.dictation_enabled);
        if (c.dictation_enabled == next) return false;
        c.dictation_enabled = next;
        return true;
    };
    auto switching = save_settings_change(app, std::move(edit));
    auto switched = co_await std::move(switching);
    // Asking for the state that is already set comes back as false, which counts as success here.
    if (!switched) co_return std::move(switched.error());
    co_return std::nullopt;
}

runtime::Task<Answer> save_settings(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto raw = call.args().required<json>("newConfig");
    if (!raw) co_return std::unexpected(raw.error());
    // Secrets the window only saw masked come back from the stored record.
    const AppConfig live = co_await config::current_config(*(*state)->config);
    // Parsing with exceptions off: text that fails to parse gives a discarded value instead of
    // throwing out of the coroutine.
    const json stored = json::parse(live.serialize(config::JsonForm::Compact), nullptr, false);
    const json merged = ipc::merge_incoming_settings(*raw, stored);
    // Typed reading comes after the merge, since the raw JSON may still hold masked secrets. The
    // error names the argument and the command, as for any other bad argument.
    auto incoming = config::read_app_config_value(merged);
    if (!incoming) {
        co_return std::unexpected(fmt::format("invalid args `newConfig` for command `{}`: {}",
                                              call.command, incoming.error().message()));
    }
    auto failure = co_await save_settings_body(call.app, std::move(*incoming));
    if (failure) co_return std::unexpected(*failure);
    co_return Reply::null();
}

// ---- reset and data folder ------------------------------------------------

runtime::Task<Answer> reset_application(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto dir = config::get_orvel_dir();
    if (!dir) co_return std::unexpected(dir.error().message());
    std::error_code ec;
    // With an error code passed in, a missing or locked file does not throw. A failure to delete
    // the history is logged and the reset goes on.
    std::filesystem::remove(*dir / "config.json", ec);
    if (auto r = history::delete_all_persisted_data(); !r) {
        log::warn(kSettingsCmdsLog, "reset_application: failed to delete history data: {}",
                  r.error().message());
    }
    AppConfig defaults = AppConfig::default_config();
    AppConfig saved;
    {
        auto guard = co_await (*state)->config->lock();
        // The defaults are stored without merge_into_new_record, so this function carries nothing
        // over from the live record: neither the account and sync fields nor the window size.
        auto result = co_await save_locked(guard.get(), defaults.clone());
        if (!result) co_return std::unexpected(result.error().message());
        saved = std::move(*result);
        app_log::reconfigure(saved.logging);
    }
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    auto& services = *(*state)->settings_services;
    services.refresh_overlay_geometry(call.app);
    services.reset_overlay_state(call.app);
    hotkey::skip_portal_push().exchange(false);
    services.install_hotkeys(call.app, saved, false);
    // Sent last, when the default record is stored and the overlay and hotkeys already follow it.
    if (call.app) call.app->emit("app_reset", json(nullptr));
    co_return Reply::null();
}

Answer get_app_data_path(Invocation&) {
    auto dir = config::get_orvel_dir();
    if (!dir) return std::unexpected(dir.error().message());
    // Linux paths are plain bytes and need not be valid UTF-8, while JSON text must be.
    return Reply::value(json(net::lossy_utf8(dir->string())));
}

namespace {

// The shared pointer lives in the coroutine's frame and keeps the child object alive until the
// wait ends, long after the command has replied.
runtime::Task<void> reap(std::shared_ptr<runtime::ChildProcess> child) {
    (void)co_await child->async_wait();
}

}  // namespace

Answer open_app_data_folder(Invocation&) {
    auto dir = config::get_orvel_dir();
    if (!dir) return std::unexpected(dir.error().message());
    runtime::ProcessSpec spec;
    // The folder is an argument of its own, so a path with spaces stays in one piece.
    spec.argv = {"xdg-open", dir->string()};
    spec.env = runtime::without_own_allocator_settings();
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    auto child = runtime::ChildProcess::spawn(spec);
    // A failed start is the only error the caller hears; the exit status of xdg-open is collected
    // by reap and dropped.
    if (!child) return std::unexpected(child.error().message());
    // Not waited for, but reaped when it ends.
    runtime::spawn(reap(std::make_shared<runtime::ChildProcess>(std::move(*child))), "xdg-open");
    return Reply::null();
}

// ---- sync -------------------------------------------------------------------------

runtime::Task<Answer> sync_now(Invocation call) {
    auto services = services_of(call.app);
    if (!services) co_return std::unexpected(services.error().message());
    auto cycling = (*services)->run_sync_cycle(call.app, true);
    auto failure = co_await std::move(cycling);
    // The cycle reports failure as text and success as an empty optional, hence the
    // reversed-looking test.
    if (failure) co_return std::unexpected(*failure);
    co_return Reply::null();
}

runtime::Task<Answer> get_sync_summary(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto target = co_await account_target(**state);
    if (!target) co_return std::unexpected(target.error());
    auto client = account_http_client(call.app, **state, std::chrono::seconds(30));
    if (!client) co_return std::unexpected(client.error().message());
    auto fetching = sync::client::fetch_sync_summary(*client, target->base, target->credential);
    auto summary = co_await std::move(fetching);
    if (!summary) co_return std::unexpected(summary.error());
    // The summary arrives as JSON text and is parsed into the ordered type, which keeps its fields
    // in the order they were written.
    co_return Reply::value(Ordered::parse(sync::client::sync_summary_json(*summary)));
}

runtime::Task<Answer> get_sync_status(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    AppConfig copy = co_await config::current_config(*(*state)->config);
    // Whether a cycle is running and its last error live in the services, not in the saved record;
    // the other fields come from the record copy.
    auto [syncing, error] = (*state)->settings_services->sync_ui_state();
    // A missing value is sent as null, so the window finds the same six keys in each reply.
    auto opt = [](const std::optional<std::string>& v) {
        return v ? Ordered(*v) : Ordered(nullptr);
    };
    Ordered out;
    out["enabled"] = copy.sync_enabled;
    out["lastSyncAt"] = opt(copy.sync_last_at);
    out["syncing"] = syncing;
    out["error"] = opt(error);
    out["deviceId"] = opt(copy.sync_device_id);
    out["paused"] = copy.sync_paused;
    co_return Reply::value(out);
}

runtime::Task<Answer> reset_sync(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto client = account_http_client(call.app, **state, std::chrono::seconds(60));
    if (!client) co_return std::unexpected(client.error().message());
    auto target = co_await account_target(**state);
    if (!target) co_return std::unexpected(target.error());
    net::Request request = net::Request::post(target->base + "/api/sync/reset");
    request.add_header("Authorization", "Bearer " + target->credential);
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply) co_return std::unexpected(reply.error().to_string());
    // Any reply that is not a success returns here, before the local record is touched: the sync
    // marks are cleared only once the server has confirmed the reset.
    if (!reply->ok()) {
        co_return std::unexpected("reset_" + reply->status_text() + ": " +
                                  net::error_body_excerpt(reply->body));
    }
    // A second lock, so a settings change made during the request survives.
    auto guard = co_await (*state)->config->lock();
    AppConfig record = guard->snapshot();
    // With the last-sync and last-merged times gone and the record marked dirty, the stored state
    // no longer claims that anything was exchanged with the server. Whether sync is enabled is
    // left unchanged.
    record.sync_last_at.reset();
    record.sync_last_merged_settings_at.reset();
    record.sync_last_merged_keys_at.reset();
    record.sync_config_dirty = true;
    auto saved = co_await save_locked(guard.get(), std::move(record));
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return Reply::null();
}

runtime::Task<Answer> disable_sync(Invocation call) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto guard = co_await (*state)->config->lock();
    AppConfig record = guard->snapshot();
    record.sync_enabled = false;
    // Records that the user has made a choice, so that off can be told apart from never decided.
    // The account and the times of earlier syncs stay in the record, and no request is sent from
    // here.
    record.sync_preference_set = true;
    auto saved = co_await save_locked(guard.get(), std::move(record));
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return Reply::null();
}

}  // namespace orvel::commands
