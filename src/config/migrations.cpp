/*
 * Brings a stored settings record up to the current version, one version at a time. The loop in
 * migrate_config hands the record to run_migration, which picks the step by the version being
 * left; each step edits the record in place. The order matters, because later steps build on
 * earlier ones: step 20 gathers the old speech and language settings into the default mode, and
 * step 27 lifts them from the modes to the global fields. Steps that must reach sync also mark the
 * record dirty. The time is passed in as text, so that one run stamps everything alike.
 */
#include "config/migrations.hpp"

#include <algorithm>

#include "catalog/queries.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/builtin_ensure.hpp"
#include "config/builtin_prompts.hpp"
#include "config/mode_catalog.hpp"
#include "config/preserve.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kMigrationsLog = "orvel_voice::config";

using text::eq_ignore_ascii_case;
using text::is_blank;
using text::trim;

bool is_blank_opt(const std::optional<std::string>& s) {
    return !s || is_blank(*s);
}

// Marks the settings as changed for sync and uses the migration time as their revision. Steps that
// change synced content call it; the others leave the sync state alone.
void sync_stamp(AppConfig& c, std::string_view now) {
    c.sync_config_dirty = true;
    c.sync_settings_rev = std::string(now);
}

// Gives the first match when ids repeat, and null when there is none. The pointer refers into the
// modes vector, so it must not be used after a mode has been added or erased.
DictationMode* first_mode(AppConfig& c, std::string_view id) {
    for (auto& m : c.modes)
        if (m.id == id) return &m;
    return nullptr;
}

ModeContextConfig all_off() {
    return ModeContextConfig{};
}

// Step 1: a record without modes gets the built-in ones.
void step_1(AppConfig& c, std::string_view now) {
    // Any existing mode ends the step, so the active id and the hotkey are then left as they were,
    // even if blank.
    if (!c.modes.empty()) return;
    c.modes = build_default_modes(now);
    if (is_blank(c.active_mode_id)) c.active_mode_id = "default";
    if (!c.mode_cycle_hotkey) c.mode_cycle_hotkey = "Ctrl+Shift+M";
}

// Step 2: legacy per-service key maps into `provider_keys`, then emptied.
void step_2(AppConfig& c) {
    // The merge has to come first: the maps cleared below are its source.
    merge_provider_keys_from_nested_maps(c);
    c.stt_config.api_keys.clear();
    c.command_config.api_keys.clear();
}

// Step 5: command mode's language model folded into the defaults and modes.
void step_5(AppConfig& c) {
    auto& cmd = c.command_config;
    // Command mode's provider is adopted only where no default provider has been set, so an
    // existing choice wins. Its model is looked up under the trimmed name, and a missing or blank
    // entry leaves the default model untouched.
    if (!c.default_llm_provider && cmd.provider && !is_blank(*cmd.provider)) {
        const std::string p(trim(*cmd.provider));
        std::string m;
        if (auto it = cmd.models.find(p); it != cmd.models.end()) m = it->second;
        c.default_llm_provider = p;
        if (!is_blank(m)) c.default_llm_model = m;
    }
    const std::string sp = c.stt_config.provider;
    const std::optional<std::string> sm = c.stt_config.cloud_transcription_model;
    const std::string lp = c.default_llm_provider.value_or("");
    const std::string lm = c.default_llm_model.value_or("");
    for (auto& m : c.modes) {
        // Only unset references are filled in. Without a cloud transcription model, the mode gets
        // the provider and keeps its model id as it was.
        if (m.voice_model.is_default()) {
            m.voice_model.provider = sp;
            if (sm) m.voice_model.model_id = *sm;
        }
        if (m.language_model.is_default()) m.language_model = ModeModelRef{lp, lm};
    }
    // The active id has to move along with the erase below, or it would name a mode that is gone.
    if (c.active_mode_id == "command") c.active_mode_id = "default";
    std::erase_if(c.modes, [](const DictationMode& m) { return m.id == "command"; });
    cmd.provider.reset();
    cmd.api_key.reset();
    cmd.model.reset();
    cmd.api_keys.clear();
    cmd.models.clear();
}

// Step 6: blank accent colours filled in.
void step_6(AppConfig& c) {
    for (auto& m : c.modes)
        if (is_blank(m.accent_color)) m.accent_color = default_accent_for_mode_id(m.id);
}

// Step 7: the "voice" mode became the "default" mode.
void step_7(AppConfig& c) {
    if (DictationMode* m = first_mode(c, "voice")) {
        m->id = "default";
        // A name the user has changed is kept; only the stock name is replaced.
        if (m->name == "Voice") m->name = "Default";
        m->is_deletable = false;
    }
    if (c.active_mode_id == "voice") c.active_mode_id = "default";
}

// Step 8: the forced-clipboard list became per-application rules.
void step_8(AppConfig& c) {
    auto apps = std::move(c.formatting.force_clipboard_apps);
    // A moved-from vector has unspecified contents, so it is cleared explicitly.
    c.formatting.force_clipboard_apps.clear();
    auto& rules = c.formatting.app_injection_rules;
    for (const auto& entry : apps) {
        const std::string_view name = trim(entry);
        if (name.empty()) continue;
        // An existing rule for the application wins, whatever its method. Rules added by this loop
        // are seen too, so " Code.exe " followed by "code.exe" gives a single rule, named
        // "Code.exe".
        const bool known = std::any_of(rules.begin(), rules.end(), [&](const AppInjectionRule& r) {
            return eq_ignore_ascii_case(r.process_name, name);
        });
        if (known) continue;
        rules.push_back(AppInjectionRule{std::string(name), std::nullopt,
                                         InjectionMethod::Clipboard, std::nullopt, std::nullopt});
    }
}

// Step 11: the faded idle overlay becomes a visible one; any other idle behaviour leaves both
// fields untouched.
void step_11(AppConfig& c) {
    if (c.overlay_idle_behavior != OverlayIdleBehavior::Faded) return;
    c.overlay_idle_behavior = OverlayIdleBehavior::Visible;
    c.overlay_always_visible = false;
}

// Step 12: command mode, workspace tasks and the reminders entry are switched off whatever their
// earlier values.
void step_12(AppConfig& c) {
    c.command_config.enabled = false;
    c.workspace_tasks_visible = false;
    c.workspace_reminders_nav_visible = false;
}

// Step 13: the coding and document modes were added to the catalogue. The
// list of deleted built-ins is deliberately not consulted.
void step_13(AppConfig& c, std::string_view now) {
    for (auto& b : build_default_modes(now)) {
        if (b.id != "coding" && b.id != "document") continue;
        // A mode that is already present, edited or not, is kept instead of being added a second
        // time.
        if (first_mode(c, b.id)) continue;
        c.modes.push_back(std::move(b));
    }
}

// Step 15: a default mode with blank instructions receives the built-in text. Instructions the
// user wrote are left alone, and a record without a default mode is not given one here.
void step_15(AppConfig& c, std::string_view now) {
    DictationMode* m = first_mode(c, "default");
    if (!m || !is_blank(m->ai_instructions)) return;
    const auto builtins = build_default_modes(now);
    auto b = std::find_if(builtins.begin(), builtins.end(),
                          [](const DictationMode& x) { return x.id == "default"; });
    if (b == builtins.end()) return;
    m->ai_instructions = b->ai_instructions;
    m->updated_at = std::string(now);
    log::info(kMigrationsLog, "Migrated default mode prompt to built-in cleanup assistant");
}

// Step 16: polishing became a switch of its own; the base mode's retired
// profile text (the same bytes as today's base profile) is dropped.
void step_16(AppConfig& c, std::string_view now) {
    for (auto& m : c.modes) {
        if (m.id == "default") {
            if (trim(m.ai_instructions) == BASE_PROFILE) m.ai_instructions.clear();
        } else {
            // Having instructions used to imply polishing, so a mode with text comes out switched
            // on, one without text keeps its switch, and none is switched off.
            m.improve_enabled = m.improve_enabled || !is_blank(m.ai_instructions);
        }
        // Every mode gets the new time, including those whose content did not change.
        m.updated_at = std::string(now);
    }
    c.formatting.filler_word_removal = false;
}

// Step 17: the default mode is renamed to "Base" unless the user gave it another name.
void step_17(AppConfig& c) {
    for (auto& m : c.modes)
        if (m.id == "default" && m.name == "Default") m.name = "Base";
}

// Step 18: sync that is on now, or that has run at some time, counts as a preference already
// expressed.
void step_18(AppConfig& c) {
    c.sync_preference_set = c.sync_enabled || !is_blank_opt(c.sync_last_at);
}

// Step 20: legacy speech and language settings moved into the default mode.
void step_20(AppConfig& c, std::string_view now) {
    const auto& stt = c.stt_config;
    ModeModelRef v;
    // Both branches always produce a provider: local speech without a model gives {"local",
    // "sensevoice"}, and a blank cloud provider gives {"groq", ""}.
    if (stt.mode == STTMode::Local) {
        v = {"local", stt.local_model.value_or("sensevoice")};
    } else {
        const std::string_view p = trim(stt.provider);
        v = {p.empty() ? std::string("groq") : std::string(p),
             stt.cloud_transcription_model.value_or("")};
    }
    ModeModelRef l;
    if (!is_blank_opt(c.default_llm_provider)) {
        const std::string p(trim(*c.default_llm_provider));
        if (eq_ignore_ascii_case(p, "custom_openai")) {
            l.provider = "custom_openai";
            // The endpoint's own model id takes precedence over the general default model; if both
            // are blank, the reference has a provider and an empty model id.
            if (c.custom_openai_endpoint && !is_blank(c.custom_openai_endpoint->model_id))
                l.model_id = std::string(trim(c.custom_openai_endpoint->model_id));
            else if (!is_blank_opt(c.default_llm_model))
                l.model_id = std::string(trim(*c.default_llm_model));
        } else {
            l.provider = p;
            if (c.default_llm_model) l.model_id = std::string(trim(*c.default_llm_model));
        }
    }
    const std::vector<std::string> g =
        c.languages.empty() ? std::vector<std::string>{"en"} : c.languages;

    // An existing default mode has only its gaps filled, so a model or language chosen there
    // outranks the legacy settings. If it is missing, one is built and placed at the front of the
    // list.
    if (DictationMode* d = first_mode(c, "default")) {
        if (d->voice_model.is_default()) d->voice_model = v;
        if (d->language_model.is_default()) d->language_model = l;
        if (d->languages.empty()) d->languages = g;
        d->updated_at = std::string(now);
    } else {
        DictationMode m;
        m.id = "default";
        m.name = "Base";
        m.icon = "ph:microphone";
        m.accent_color = default_accent_for_mode_id("default");
        m.voice_model = v;
        m.language_model = l;
        m.languages = g;
        m.improve_enabled = false;
        m.context = all_off();
        m.is_builtin = true;
        m.is_deletable = false;
        m.created_at = std::string(now);
        m.updated_at = std::string(now);
        c.modes.insert(c.modes.begin(), std::move(m));
    }
    // The values now live in the default mode. The old fields are emptied so that they do not
    // compete with it; step 27 fills the global languages again.
    c.languages.clear();
    c.default_llm_provider.reset();
    c.default_llm_model.reset();
    if (c.custom_openai_endpoint) c.custom_openai_endpoint->model_id.clear();
}

// Step 21: the mode active at this moment becomes the default one. Steps 5 and 7 have by then
// replaced the ids "command" and "voice" in older records.
void step_21(AppConfig& c) {
    c.default_mode_id = is_blank(c.active_mode_id) ? std::string("default") : c.active_mode_id;
}

// Step 22: records that already used sync get the decision "legacy", unless one is stored.
void step_22(AppConfig& c) {
    const bool used = c.sync_enabled || !is_blank_opt(c.sync_last_at);
    if (used && !c.sync_restore_decision) c.sync_restore_decision = "legacy";
}

// Steps 23 and 24: retired language models are replaced by their successors. A record at version
// 23 passes through here twice, one at 24 once.
void step_23(AppConfig& c, std::string_view now) {
    if (remap_retired_profile_llms(c, now)) sync_stamp(c, now);
}

// Step 25: the custom OpenAI-compatible endpoint is no longer offered.
void step_25(AppConfig& c, std::string_view now) {
    // Each removal is noted, so a record that never used the endpoint is not marked for sync.
    bool changed = c.custom_openai_endpoint.has_value();
    c.custom_openai_endpoint.reset();
    if (c.default_llm_provider && eq_ignore_ascii_case(*c.default_llm_provider, "custom_openai")) {
        c.default_llm_provider.reset();
        changed = true;
    }
    for (auto& m : c.modes) {
        if (!eq_ignore_ascii_case(m.language_model.provider, "custom_openai")) continue;
        m.language_model = ModeModelRef{};
        m.updated_at = std::string(now);
        changed = true;
    }
    if (changed) sync_stamp(c, now);
}

// The first set reference among the modes, by the order of step 27.
template <class Get, class IsSet>
const DictationMode* pick(const AppConfig& c, std::string_view dm, std::string_view am, Get get,
                          IsSet is_set) {
    // The default mode goes first, then the mode named by either id in list order, then any mode.
    // If "default" has no voice model but the active "coding" has one, the reference comes from
    // "coding", even when another mode stands before it.
    for (const auto& m : c.modes)
        if (m.id == "default" && is_set(get(m))) return &m;
    for (const auto& m : c.modes)
        if ((m.id == dm || m.id == am) && is_set(get(m))) return &m;
    for (const auto& m : c.modes)
        if (is_set(get(m))) return &m;
    return nullptr;
}

// Step 27: the global models and languages come from the modes; the default
// mode becomes the Base profile and every other mode inherits.
void step_27(AppConfig& c, std::string_view now) {
    const std::string dm = c.default_mode_id;
    const std::string am = c.active_mode_id;
    auto ref_set = [](const ModeModelRef& r) { return !r.is_default(); };
    auto list_set = [](const std::vector<std::string>& l) { return !l.empty(); };

    // Each of the three values is chosen separately and copied before the loop below clears the
    // modes. They may therefore come from different modes.
    ModeModelRef v;
    if (auto* m = pick(
            c, dm, am, [](auto& x) -> auto& { return x.voice_model; }, ref_set))
        v = m->voice_model;
    else if (ref_set(c.voice_model))
        v = c.voice_model;
    else
        v = fallback_voice_ref();

    // Unlike the voice model and the languages, this has no last fallback: with nothing set
    // anywhere the reference stays unset.
    ModeModelRef l;
    if (auto* m = pick(
            c, dm, am, [](auto& x) -> auto& { return x.language_model; }, ref_set))
        l = m->language_model;
    else if (ref_set(c.language_model))
        l = c.language_model;
    else if (!is_blank_opt(c.default_llm_provider))
        l = {std::string(trim(*c.default_llm_provider)),
             c.default_llm_model ? std::string(trim(*c.default_llm_model)) : std::string()};

    std::vector<std::string> g;
    if (auto* m = pick(
            c, dm, am, [](auto& x) -> auto& { return x.languages; }, list_set))
        g = m->languages;
    else if (!c.languages.empty())
        g = c.languages;
    else
        g = {"en"};

    c.voice_model = v;
    c.language_model = l;
    c.languages = g;

    bool reset_other = false;
    for (auto& m : c.modes) {
        if (m.id == "default") {
            m.name = "Base";
            m.context = all_off();
            m.improve_enabled = false;
            m.is_builtin = true;
            m.is_deletable = false;
            m.ai_instructions.clear();
            if (is_blank(m.accent_color) || m.accent_color == "oklch(68% 0.1 240)")
                m.accent_color = default_accent_for_mode_id("default");
            m.voice_model = v;
            m.language_model = l;
            m.languages = g;
            // The default mode carries the same three values as the global fields, while the other
            // modes are emptied, which is how they inherit.
            m.updated_at = std::string(now);
        } else if (ref_set(m.voice_model) || ref_set(m.language_model) || !m.languages.empty()) {
            m.voice_model = ModeModelRef{};
            m.language_model = ModeModelRef{};
            m.languages.clear();
            m.updated_at = std::string(now);
            reset_other = true;
        }
    }
    // Runs after the values are in place, so a retired model picked from a mode is replaced in the
    // global field and in the default mode alike.
    remap_retired_profile_llms(c, now);
    ensure_default_commands_exist(c, now);
    mirror_command_switches(c);
    if (reset_other || ref_set(c.language_model)) sync_stamp(c, now);
}

// Step 28: the decision features are set by position, all on but the second, replacing whatever
// was stored.
void step_28(AppConfig& c, std::string_view now) {
    c.decision_features = DecisionFeatures{true, false, true, true, true};
    sync_stamp(c, now);
}

}  // namespace

// Replaces retired model ids in the global reference and in each mode, keeping the provider. Only
// the modes that change get a new time. The result tells the caller whether anything changed;
// marking the record for sync is left to the caller.
bool remap_retired_profile_llms(AppConfig& c, std::string_view now) {
    bool changed = false;
    auto remap = [](ModeModelRef& r) {
        auto to = catalog::remap_retired_cloud_llm(r.provider, r.model_id);
        if (!to) return false;
        r.model_id = std::string(*to);
        return true;
    };
    if (remap(c.language_model)) changed = true;
    for (auto& m : c.modes) {
        if (!remap(m.language_model)) continue;
        m.updated_at = std::string(now);
        changed = true;
    }
    return changed;
}

bool remap_retired_profile_llms(AppConfig& config) {
    return remap_retired_profile_llms(config, format_rfc3339(now_utc()));
}

// Applies the single step that leaves version `from` and returns the record. The version number is
// not touched here, so a caller running one step alone has to advance it.
AppConfig run_migration(AppConfig c, std::uint32_t from, std::string_view now) {
    switch (from) {
        case 1: step_1(c, now); break;
        case 2: step_2(c); break;
        case 5: step_5(c); break;
        case 6: step_6(c); break;
        case 7: step_7(c); break;
        case 8: step_8(c); break;
        case 11: step_11(c); break;
        case 12: step_12(c); break;
        case 13: step_13(c, now); break;
        case 15: step_15(c, now); break;
        case 16: step_16(c, now); break;
        case 17: step_17(c); break;
        case 18: step_18(c); break;
        case 20: step_20(c, now); break;
        case 21: step_21(c); break;
        case 22: step_22(c); break;
        case 23:
        case 24: step_23(c, now); break;
        case 25: step_25(c, now); break;
        case 27: step_27(c, now); break;
        case 28: step_28(c, now); break;
        default: break;  // 0, 3, 4, 9, 10, 14, 19, 26 changed nothing in the record
    }
    return c;
}

// Raises the version after each step: a record at 5 goes through step 5 and is then marked 6. A
// version without a step of its own still advances, which keeps the loop moving. A record already
// current or newer skips the loop.
AppConfig migrate_config(AppConfig c, std::string_view now) {
    while (c.config_version < kConfigVersion) {
        // Read before the record is moved into the step, and needed again for the new number and
        // the log.
        const std::uint32_t from = c.config_version;
        c = run_migration(std::move(c), from, now);
        c.config_version = from + 1;
        log::info(kMigrationsLog, "Migrated config from v{} to v{}", from, from + 1);
    }
    // Done on every call, even when no step ran, so the default commands and the mirrored switches
    // are also restored in a record that is up to date.
    ensure_default_commands_exist(c, now);
    mirror_command_switches(c);
    return c;
}

AppConfig migrate_config(AppConfig config) {
    return migrate_config(std::move(config), format_rfc3339(now_utc()));
}

}  // namespace orvel::config
