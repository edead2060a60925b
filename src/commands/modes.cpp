#include "commands/modes.hpp"

#include <algorithm>

#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/builtin_ensure.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/modes_json.hpp"
#include "config/text_limits.hpp"
#include "ipc/settings_filter.hpp"
#include "llm/resolution.hpp"
#include "log/log.hpp"
#include "voice/mode_health.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using config::AppConfig;
using config::DictationMode;
using config::VoiceCommandItem;
using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
using Ordered = nlohmann::ordered_json;

#define ORVEL_CO_STATE(var)                                           \
    auto var##_state = state_of(call);                                \
    if (!var##_state) co_return std::unexpected(var##_state.error()); \
    auto var = std::move(*var##_state)

namespace {

std::string now_text() {
    return format_rfc3339(now_utc());
}

template <class Item>
Item* find_by_id(std::vector<Item>& items, std::string_view id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}
template <class Item>
const Item* find_by_id(const std::vector<Item>& items, std::string_view id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

void push_unique(std::vector<std::string>& list, const std::string& id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

void erase_all(std::vector<std::string>& list, const std::string& id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

void emit_mode_changed(ipc::AppHandle* app, const std::string& mode_id) {
    if (app) app->emit("mode-changed", ipc::json(mode_id));
}

std::string display_name_of(const AppConfig& settings, const std::string& mode_id) {
    const DictationMode* mode = find_by_id(settings.modes, mode_id);
    return config::user_facing_mode_name(mode_id, mode ? mode->name : std::string());
}

void peek_mode(ipc::AppHandle* app, app_state::AppState& state, const std::string& display_name) {
    state.settings_services->reset_overlay_state(app);
    state.settings_services->schedule_overlay_idle_peek(app, "Mode: " + display_name);
}

const config::CommandActionSpec::Webhook* webhook_of(const VoiceCommandItem& command) {
    return std::get_if<config::CommandActionSpec::Webhook>(&command.action.value);
}

// A webhook's headers and address carry its credentials: a window sees them
// masked.
Ordered command_for_window(VoiceCommandItem command) {
    if (auto* hook = std::get_if<config::CommandActionSpec::Webhook>(&command.action.value)) {
        hook->url = ipc::mask_webhook_url(hook->url);
        for (auto& [name, value] : hook->headers)
            if (!value.empty()) value = ipc::mask_secret(value);
    }
    return config::write_json(command);
}

// A masked header or address part sent back means the stored value, never a
// value of its own; without a stored one, or once the address names another
// host, it is dropped: the user types a credential again for a new host.
void restore_masked_headers(VoiceCommandItem& incoming, const VoiceCommandItem* stored) {
    auto* hook = std::get_if<config::CommandActionSpec::Webhook>(&incoming.action.value);
    if (!hook) return;
    const auto* kept = stored ? webhook_of(*stored) : nullptr;
    const std::string sent_url = hook->url;
    hook->url = ipc::restore_webhook_url(sent_url, kept ? kept->url : std::string());
    if (kept && !ipc::same_webhook_origin(sent_url, kept->url)) kept = nullptr;
    for (auto it = hook->headers.begin(); it != hook->headers.end();) {
        if (!ipc::looks_masked(it->second)) {
            ++it;
            continue;
        }
        const auto old = kept ? kept->headers.find(it->first) : hook->headers.end();
        if (kept && old != kept->headers.end()) {
            it->second = old->second;
            ++it;
        } else {
            it = hook->headers.erase(it);
        }
    }
}

// The two settings that follow the on/off state of two built-in commands.
void mirror_settings_from_commands(AppConfig& c) {
    if (auto* press = find_by_id(c.commands, "builtin-press-enter"))
        c.voice_capture_press_enter = press->enabled;
    if (auto* quick = find_by_id(c.commands, "builtin-quick-edits"))
        c.formatting.voice_commands = quick->enabled;
}

std::string new_command_id() {
    return "cmd-" + new_uuid_v4();
}

bool is_restorable_mode(std::string_view id) {
    return std::ranges::find(config::kRestorableBuiltinModeIds, id) !=
           std::end(config::kRestorableBuiltinModeIds);
}
bool is_restorable_command(std::string_view id) {
    return std::ranges::find(config::RESTORABLE_BUILTIN_COMMAND_IDS, id) !=
           std::end(config::RESTORABLE_BUILTIN_COMMAND_IDS);
}

Ordered string_list(const std::vector<std::string>& ids) {
    Ordered out = Ordered::array();
    for (const auto& id : ids) out.push_back(id);
    return out;
}

}  // namespace

// ---- active mode ------------------------------------------------------------

runtime::Task<Answer> get_active_mode(Invocation call) {
    ORVEL_CO_STATE(state);
    AppConfig copy = co_await config::current_config(*state->config);
    co_return Reply::value(config::write_json(config::find_active_mode(copy)));
}

runtime::Task<Result<void>> select_active_mode(ipc::AppHandle* app,
                                               std::shared_ptr<app_state::AppState> state,
                                               std::string mode_id) {
    SettingsEdit edit = [&mode_id](AppConfig& c) -> EditResult {
        const DictationMode* mode = find_by_id(c.modes, mode_id);
        if (!mode) return std::unexpected("Unknown mode id: " + mode_id);
        if (mode_id != c.active_mode_id) {
            if (auto issue = voice::validate_mode_voice_issue(c, *mode)) {
                return std::unexpected(
                    "voice_not_ready:" + std::string(voice::to_text(issue->code)) + ":" +
                    issue->message);
            }
        }
        config::apply_user_selected_mode(c, mode_id);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(Error(written.error()));
    const AppConfig& saved = **written;
    // It reads the foreground window, which a slow X server or compositor
    // can hold up: not on an io thread.
    auto reconcile = [app, &mode_id, services = state->settings_services] {
        services->reconcile_auto_activate_after_manual_mode_change(app, mode_id);
    };
    co_await runtime::blocking(std::move(reconcile));
    if (app) commands::emit_settings_updated(*app, saved);
    emit_mode_changed(app, saved.active_mode_id);
    if (!state->is_recording->load()) {
        peek_mode(app, *state, display_name_of(saved, saved.active_mode_id));
    }
    co_return Result<void>{};
}

runtime::Task<Answer> set_active_mode(Invocation call) {
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    ORVEL_CO_STATE(state);
    auto selected = co_await select_active_mode(call.app, std::move(state), std::move(mode_id));
    if (!selected) co_return std::unexpected(selected.error().message());
    co_return Reply::null();
}

runtime::Task<Answer> cycle_mode(Invocation call) {
    ORVEL_CO_STATE(state);
    std::optional<voice::ModeCycleOutcome> outcome;
    std::string current;
    SettingsEdit edit = [&](AppConfig& c) -> EditResult {
        if (c.modes.empty()) return std::unexpected(std::string("No modes"));
        outcome = voice::cycle_to_next_voice_ready(c);
        current = c.active_mode_id;
        return std::holds_alternative<voice::ModeSwitched>(*outcome);
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    const bool recording = state->is_recording->load();
    if (auto* switched = std::get_if<voice::ModeSwitched>(&*outcome)) {
        const AppConfig& saved = **written;
        app_state::clear_auto_activate_tracking(*state);
        if (call.app) commands::emit_settings_updated(*call.app, saved);
        emit_mode_changed(call.app, saved.active_mode_id);
        if (!recording) peek_mode(call.app, *state, switched->display_name);
        co_return Reply::value(ipc::json(saved.active_mode_id));
    }
    if (std::holds_alternative<voice::NoReadyMode>(*outcome) && !recording) {
        state->settings_services->reset_overlay_state(call.app);
    }
    co_return Reply::value(ipc::json(current));
}

runtime::Task<Answer> toggle_polish_from_overlay(Invocation call) {
    ORVEL_CO_STATE(state);
    bool now_enabled = false;
    SettingsEdit edit = [&now_enabled](AppConfig& c) -> EditResult {
        const DictationMode* in_force = config::find_user_active_mode(c);
        if (!in_force) return std::unexpected(std::string("Active mode not found"));
        DictationMode* mode = &c.modes[static_cast<std::size_t>(in_force - c.modes.data())];
        mode->improve_enabled = !mode->improve_enabled;
        now_enabled = mode->improve_enabled;
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    if (!state->is_recording->load()) state->settings_services->reset_overlay_state(call.app);
    // The stored value: the save keeps the base profile unpolished.
    if (const DictationMode* stored = config::find_user_active_mode(saved)) {
        now_enabled = stored->improve_enabled;
    }
    co_return Reply::value(ipc::json(now_enabled));
}

// ---- effective stack and health -----------------------------------------

runtime::Task<Answer> get_effective_stack(Invocation call) {
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    ORVEL_CO_STATE(state);
    AppConfig copy = co_await config::current_config(*state->config);
    const DictationMode* mode = find_by_id(copy.modes, mode_id);
    if (!mode) co_return std::unexpected("Unknown mode id: " + mode_id);

    const config::STTConfig stt = config::effective_stt_for_mode(copy, *mode);
    std::string voice_provider, voice_model, privacy;
    if (stt.mode == config::STTMode::Local) {
        voice_provider = "local";
        voice_model = stt.local_model.value_or("sensevoice");
        privacy = "Local";
    } else {
        voice_provider = stt.provider;
        if (stt.cloud_transcription_model) {
            voice_model = *stt.cloud_transcription_model;
        } else if (text::eq_ignore_ascii_case(stt.provider, "orvel_cloud")) {
            voice_model = "whisper";
        } else if (text::eq_ignore_ascii_case(stt.provider, "groq")) {
            voice_model = "whisper-large-v3-turbo";
        } else {
            voice_model = "gpt-transcribe";
        }
        privacy = "Cloud";
    }

    const auto llm = llm::resolve_llm_for_dictation_mode(copy, *mode);
    std::string language_provider = "None", language_model = "None";
    if (llm) {
        if (const auto* p = std::get_if<llm::ProviderLlm>(&*llm)) {
            language_provider = p->provider;
            language_model = p->model;
        } else {
            language_provider = "Orvel Cloud";
            language_model = "Orvel Max (AI)";
        }
    }
    const bool improve = mode->improve_enabled;
    Ordered out;
    out["voiceProvider"] = voice_provider;
    out["voiceModel"] = voice_model;
    out["languageProvider"] = language_provider;
    out["languageModel"] = language_model;
    out["dataPrivacy"] = privacy;
    out["textProcessingActive"] = improve;
    out["improveActive"] = improve;
    out["instructionsActive"] = improve && !text::is_blank(mode->ai_instructions);
    out["contextActive"] = improve && mode->context.enabled;
    out["willCallLlm"] = improve && llm.has_value();
    co_return Reply::value(out);
}

runtime::Task<Answer> get_modes_stack_health(Invocation call) {
    ORVEL_CO_STATE(state);
    AppConfig copy = co_await config::current_config(*state->config);
    Ordered out = Ordered::array();
    for (const auto& h : voice::evaluate_all_modes_stack_health(copy))
        out.push_back(voice::to_json(h));
    co_return Reply::value(out);
}

// ---- mode management --------------------------------------------------------

runtime::Task<Answer> create_mode(Invocation call) {
    ORVEL_CO_ARG(mode, settings_record_arg<DictationMode>(call, "mode"));
    if (auto refused = config::oversized_text(mode)) co_return std::unexpected(*refused);
    ORVEL_CO_STATE(state);
    mode.id = new_uuid_v4();
    if (text::is_blank(mode.accent_color))
        mode.accent_color = config::default_accent_for_mode_id(mode.id);
    const std::string stamp = now_text();
    mode.created_at = stamp;
    mode.updated_at = stamp;
    mode.is_builtin = false;
    mode.is_deletable = true;
    mode.voice_model = {};
    mode.language_model = {};
    mode.languages.clear();
    SettingsEdit edit = [&mode](AppConfig& c) -> EditResult {
        c.modes.push_back(mode);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    const DictationMode* stored = find_by_id(saved.modes, mode.id);
    co_return Reply::value(config::write_json(stored ? *stored : mode));
}

runtime::Task<Answer> update_mode(Invocation call) {
    ORVEL_CO_ARG(mode, settings_record_arg<DictationMode>(call, "mode"));
    ORVEL_CO_STATE(state);
    SettingsEdit edit = [&mode](AppConfig& c) -> EditResult {
        DictationMode* stored = find_by_id(c.modes, mode.id);
        if (!stored) return std::unexpected(std::string("Mode not found"));
        if (stored->ai_instructions != mode.ai_instructions) {
            if (auto refused = config::oversized_text(mode)) return std::unexpected(*refused);
        }
        DictationMode next = mode;
        // What the catalogue and the first save decided stays with the mode.
        next.is_builtin = stored->is_builtin;
        next.is_deletable = stored->is_deletable;
        if (!stored->created_at.empty()) next.created_at = stored->created_at;
        if (next.id == "default") {
            next.name = "Base";
            next.is_builtin = true;
            next.is_deletable = false;
            next.improve_enabled = false;
            next.ai_instructions.clear();
            next.context = {};
            if (!next.voice_model.is_default()) c.voice_model = next.voice_model;
            c.language_model = next.language_model;
            if (!next.languages.empty()) c.languages = next.languages;
        }
        // Any other mode follows the global engines and languages here; a
        // mode's own choice reaches the settings with the whole record.
        if (next.id != "default") {
            next.voice_model = {};
            next.language_model = {};
            next.languages.clear();
        }
        next.updated_at = now_text();
        *stored = std::move(next);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    if (call.app) commands::emit_settings_updated(*call.app, **written);
    co_return Reply::null();
}

runtime::Task<Answer> delete_mode(Invocation call) {
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    if (mode_id == "default")
        co_return std::unexpected(std::string("The Base profile cannot be deleted."));
    ORVEL_CO_STATE(state);
    SettingsEdit edit = [&mode_id](AppConfig& c) -> EditResult {
        auto it = std::find_if(c.modes.begin(), c.modes.end(),
                               [&](const DictationMode& m) { return m.id == mode_id; });
        if (it == c.modes.end()) return std::unexpected(std::string("Mode not found"));
        if (!it->is_deletable) return std::unexpected(std::string("This mode cannot be deleted."));
        if (it->is_builtin) push_unique(c.removed_builtin_ids, mode_id);
        c.modes.erase(it);
        push_unique(c.sync_pending_mode_deletes, mode_id);
        if (c.active_mode_id == mode_id) c.active_mode_id = "default";
        if (c.default_mode_id == mode_id) c.default_mode_id = "default";
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    app_state::clear_auto_activate_tracking(*state);
    if (call.app) commands::emit_settings_updated(*call.app, **written);
    co_return Reply::null();
}

runtime::Task<Answer> reset_mode_prompt(Invocation call) {
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    static constexpr const char* kNotBuiltin = "Only built-in dictation modes can be reset.";
    auto catalogue = config::reset_storage_ai_instructions(mode_id);
    if (!catalogue) co_return std::unexpected(std::string(kNotBuiltin));
    ORVEL_CO_STATE(state);
    DictationMode result;
    SettingsEdit edit = [&](AppConfig& c) -> EditResult {
        DictationMode* stored = find_by_id(c.modes, mode_id);
        if (!stored) return std::unexpected(std::string("Mode not found"));
        if (!stored->is_builtin) return std::unexpected(std::string(kNotBuiltin));
        if (text::trim(stored->ai_instructions) == text::trim(*catalogue)) {
            result = *stored;
            return false;
        }
        stored->ai_instructions = *catalogue;
        stored->updated_at = now_text();
        result = *stored;
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    if (!*written) co_return Reply::value(config::write_json(result));
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    const DictationMode* stored = find_by_id(saved.modes, mode_id);
    co_return Reply::value(config::write_json(stored ? *stored : result));
}

runtime::Task<Answer> get_builtin_mode_prompt(Invocation call) {
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    auto prompt = config::display_builtin_ai_instructions(mode_id);
    if (!prompt) {
        co_return std::unexpected(
            std::string("Only built-in dictation modes have a default prompt."));
    }
    co_return Reply::value(ipc::json(*prompt));
}

runtime::Task<Answer> list_missing_builtin_modes(Invocation call) {
    ORVEL_CO_STATE(state);
    AppConfig copy = co_await config::current_config(*state->config);
    co_return Reply::value(string_list(config::list_missing_builtin_mode_ids(copy)));
}

runtime::Task<Answer> restore_missing_builtin_modes(Invocation call) {
    ORVEL_CO_ARG(ids, call.args().required<std::vector<std::string>>("modeIds"));
    if (ids.empty()) co_return Reply::value(Ordered::array());
    for (const auto& id : ids) {
        if (!is_restorable_mode(id))
            co_return std::unexpected("Cannot restore built-in mode: " + id);
    }
    ORVEL_CO_STATE(state);
    std::vector<std::string> restored;
    SettingsEdit edit = [&](AppConfig& c) -> EditResult {
        const auto catalogue = config::build_default_modes(now_text());
        for (const auto& id : ids) {
            if (find_by_id(c.modes, id)) continue;
            const DictationMode* fresh = find_by_id(catalogue, id);
            if (!fresh) continue;
            c.modes.push_back(*fresh);
            restored.push_back(id);
            erase_all(c.removed_builtin_ids, id);
            // Otherwise the next sync would delete the restored mode again.
            erase_all(c.sync_pending_mode_deletes, id);
        }
        return !restored.empty();
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    Ordered out = Ordered::array();
    if (!*written) co_return Reply::value(out);
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    for (const auto& id : restored) {
        if (const DictationMode* m = find_by_id(saved.modes, id))
            out.push_back(config::write_json(*m));
    }
    co_return Reply::value(out);
}

// ---- voice commands -----------------------------------------------------------

runtime::Task<Answer> create_voice_command(Invocation call) {
    ORVEL_CO_ARG(command, settings_record_arg<VoiceCommandItem>(call, "command"));
    if (auto refused = config::oversized_text(command)) co_return std::unexpected(*refused);
    ORVEL_CO_STATE(state);
    if (text::is_blank(command.id) || command.id.starts_with("builtin-"))
        command.id = new_command_id();
    const std::string stamp = now_text();
    command.created_at = stamp;
    command.updated_at = stamp;
    command.is_builtin = false;
    restore_masked_headers(command, nullptr);
    SettingsEdit edit = [&command](AppConfig& c) -> EditResult {
        // Two commands with one id could never be told apart by update or delete.
        while (find_by_id(c.commands, command.id)) command.id = new_command_id();
        c.commands.push_back(command);
        mirror_settings_from_commands(c);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    const VoiceCommandItem* stored = find_by_id(saved.commands, command.id);
    co_return Reply::value(command_for_window(stored ? *stored : command));
}

runtime::Task<Answer> update_voice_command(Invocation call) {
    ORVEL_CO_ARG(command, settings_record_arg<VoiceCommandItem>(call, "command"));
    ORVEL_CO_STATE(state);
    VoiceCommandItem result;
    SettingsEdit edit = [&](AppConfig& c) -> EditResult {
        VoiceCommandItem* stored = find_by_id(c.commands, command.id);
        if (!stored) return std::unexpected("Voice command not found: " + command.id);
        VoiceCommandItem next = command.clone();
        restore_masked_headers(next, stored);
        if (stored->action != next.action) {
            if (auto refused = config::oversized_text(next)) return std::unexpected(*refused);
        }
        next.is_builtin = stored->is_builtin;
        if (!stored->created_at.empty()) next.created_at = stored->created_at;
        next.updated_at = now_text();
        *stored = next;
        result = std::move(next);
        mirror_settings_from_commands(c);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    const VoiceCommandItem* stored = find_by_id(saved.commands, command.id);
    co_return Reply::value(command_for_window(stored ? *stored : result));
}

runtime::Task<Answer> delete_voice_command(Invocation call) {
    ORVEL_CO_ARG(command_id, call.args().required<std::string>("commandId"));
    ORVEL_CO_STATE(state);
    SettingsEdit edit = [&command_id](AppConfig& c) -> EditResult {
        auto it = std::find_if(c.commands.begin(), c.commands.end(),
                               [&](const VoiceCommandItem& v) { return v.id == command_id; });
        if (it == c.commands.end())
            return std::unexpected("Voice command not found: " + command_id);
        const bool builtin = it->is_builtin;
        c.commands.erase(it);
        if (builtin) push_unique(c.removed_builtin_command_ids, command_id);
        push_unique(c.sync_pending_command_deletes, command_id);
        mirror_settings_from_commands(c);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    if (call.app) commands::emit_settings_updated(*call.app, **written);
    co_return Reply::null();
}

runtime::Task<Answer> list_missing_builtin_commands(Invocation call) {
    ORVEL_CO_STATE(state);
    AppConfig copy = co_await config::current_config(*state->config);
    co_return Reply::value(string_list(config::list_missing_builtin_command_ids(copy)));
}

runtime::Task<Answer> restore_missing_builtin_commands(Invocation call) {
    ORVEL_CO_ARG(ids, call.args().required<std::vector<std::string>>("commandIds"));
    if (ids.empty()) co_return Reply::value(Ordered::array());
    for (const auto& id : ids) {
        if (!is_restorable_command(id)) {
            co_return std::unexpected("Cannot restore built-in command: " + id);
        }
    }
    ORVEL_CO_STATE(state);
    std::vector<std::string> restored;
    SettingsEdit edit = [&](AppConfig& c) -> EditResult {
        const auto catalogue = config::build_default_commands(now_text());
        for (const auto& id : ids) {
            if (find_by_id(c.commands, id)) continue;
            const VoiceCommandItem* fresh = find_by_id(catalogue, id);
            if (!fresh) continue;
            c.commands.push_back(fresh->clone());
            restored.push_back(id);
            erase_all(c.removed_builtin_command_ids, id);
            erase_all(c.sync_pending_command_deletes, id);
        }
        if (restored.empty()) return false;
        mirror_settings_from_commands(c);
        return true;
    };
    auto written = co_await write_settings(*state->config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    Ordered out = Ordered::array();
    if (!*written) co_return Reply::value(out);
    const AppConfig& saved = **written;
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    for (const auto& id : restored) {
        if (const VoiceCommandItem* v = find_by_id(saved.commands, id))
            out.push_back(command_for_window(*v));
    }
    co_return Reply::value(out);
}

}  // namespace orvel::commands
