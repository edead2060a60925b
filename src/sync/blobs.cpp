/*
 * Moves settings between an AppConfig and JSON text by way of SyncSettingsBlob. Outward,
 * from_config resolves fallbacks into a blob and write_settings_blob serialises it; inward,
 * read_settings_blob parses the text through the kFields table and apply_to merges the blob into
 * the local record. For many optional members, absent means that the local value stays. A new
 * setting that is to be sent and applied needs a member, a kFields row, and a line in each of
 * from_config, apply_to and write_settings_blob.
 */
#include "sync/blobs.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "config/json_reader.hpp"
#include "config/json_writer.hpp"
#include "config/modes_json.hpp"
#include "config/settings_json.hpp"

namespace orvel::sync {
namespace {

using config::ModeModelRef;
using config::json::Field;
using config::json::field;
using config::json::Node;
using config::json::Presence;
using config::json::ReadContext;
using config::json::Status;
using config::json::to_value;
using Out = nlohmann::ordered_json;

// Looks for the literal id "default", not for the mode that default_mode_id names. The result is
// null when the record has no such mode, so callers test it. from_config uses this overload to
// read, apply_to the other one to write.
const config::DictationMode* default_mode(const config::AppConfig& c) {
    for (const auto& m : c.modes)
        if (m.id == "default") return &m;
    return nullptr;
}

config::DictationMode* default_mode(config::AppConfig& c) {
    for (auto& m : c.modes)
        if (m.id == "default") return &m;
    return nullptr;
}

// The locale has three states held in nested optionals, so it needs its own reader. JSON null must
// give a filled outer optional around an empty inner one, meaning "cleared". Assigning
// std::nullopt instead would empty the outer one, which means "absent" and makes apply_to leave
// the local locale alone.
Status read_locale(ReadContext& c, const Node& n, SyncSettingsBlob& o) {
    if (n.type == Node::Type::Null) {
        o.ui_locale = std::optional<std::string>();
        return {};
    }
    std::string text;
    if (auto s = config::json::read_value(c, n, text); !s) return s;
    o.ui_locale = std::optional<std::string>(std::move(text));
    return {};
}

// Hands the record spec a blob holding the struct's own member defaults, for example
// return_to_origin true and min_hold_ms 0.
SyncSettingsBlob absent_blob() {
    return SyncSettingsBlob{};
}

using B = SyncSettingsBlob;
// The keys marked Required are all ones that write_settings_blob writes unconditionally. A key it
// writes only under a condition has to stay optional here, or the program could not rely on
// reading its own output. The names must match the writer's spelling exactly.
const Field<B> kFields[] = {
    field<&B::updated_at>("updated_at", Presence::Required),
    field<&B::active_mode_id>("active_mode_id", Presence::Required),
    field<&B::default_mode_id>("default_mode_id"),
    field<&B::voice_model>("voice_model"),
    field<&B::language_model>("language_model"),
    field<&B::formatting>("formatting", Presence::Required),
    field<&B::recording_mode>("recording_mode"),
    field<&B::hotkey>("hotkey"),
    field<&B::toggle_dictation_hotkey>("toggle_dictation_hotkey"),
    field<&B::language_toggle_hotkey>("language_toggle_hotkey"),
    field<&B::mode_cycle_hotkey>("mode_cycle_hotkey"),
    field<&B::voice_edit_hotkey>("voice_edit_hotkey"),
    field<&B::min_hold_ms>("min_hold_ms", Presence::Required),
    field<&B::languages>("languages", Presence::Required),
    field<&B::stt_config>("stt_config", Presence::Required),
    field<&B::command_enabled>("command_enabled", Presence::Required),
    field<&B::command_hotkey>("command_hotkey"),
    field<&B::default_llm_provider>("default_llm_provider"),
    field<&B::default_llm_model>("default_llm_model"),
    field<&B::privacy>("privacy", Presence::Required),
    field<&B::dictation_enabled>("dictation_enabled", Presence::Required),
    field<&B::return_to_origin>("return_to_origin"),
    field<&B::pause_media_during_dictation>("pause_media_during_dictation"),
    field<&B::duck_other_audio_during_dictation>("duck_other_audio_during_dictation"),
    field<&B::snippets>("snippets"),
    field<&B::removed_builtin_ids>("removed_builtin_ids"),
    field<&B::commands>("commands"),
    field<&B::removed_builtin_command_ids>("removed_builtin_command_ids"),
    field<&B::command_default_delivery>("command_default_delivery"),
    field<&B::voice_capture_search_engine>("voice_capture_search_engine"),
    field<&B::voice_capture_press_enter>("voice_capture_press_enter"),
    field<&B::decision_features>("decision_features"),
    Field<B>{"ui_locale", Presence::Optional, read_locale, false, {}},
};
const config::json::RecordSpec<B> kSpec{"SyncSettingsBlob", kFields, absent_blob};

}  // namespace

}  // namespace orvel::sync

namespace orvel::sync {

// Kept outside the anonymous namespace and in the namespace of the blob, where argument-dependent
// lookup can find it for this type.
Status read_json(ReadContext& c, const Node& n, SyncSettingsBlob& out) {
    return config::json::read_record(c, n, kSpec, out);
}

SyncSettingsBlob SyncSettingsBlob::from_config(const config::AppConfig& s,
                                               std::string_view updated_at) {
    SyncSettingsBlob b;
    const config::DictationMode* dm = default_mode(s);
    b.updated_at = std::string(updated_at);
    // The top-level list wins, then the default mode's list, then English, so the blob's list is
    // never empty. With no top-level languages and a default mode holding {"de"}, the blob carries
    // {"de"}.
    if (!s.languages.empty())
        b.languages = s.languages;
    else if (dm && !dm->languages.empty())
        b.languages = dm->languages;
    else
        b.languages = {"en"};
    // Same order as for the languages, ending in a built-in fallback. The chosen reference is
    // always set, so the key is always written.
    if (!s.voice_model.is_default())
        b.voice_model = s.voice_model;
    else if (dm && !dm->voice_model.is_default())
        b.voice_model = dm->voice_model;
    else
        b.voice_model = config::fallback_voice_ref();
    // Unlike the voice model, the default mode's reference is taken even when it is itself a
    // default one, and the last resort is an empty reference. Each branch fills the optional,
    // which the dereference below depends on.
    if (!s.language_model.is_default())
        b.language_model = s.language_model;
    else if (dm)
        b.language_model = dm->language_model;
    else
        b.language_model = ModeModelRef{};
    // The separate provider and model pair repeats the chosen language model for readers that look
    // at the pair. A reference with a provider but a blank model id sets the provider and leaves
    // default_llm_model absent. Without a chosen model, the record's own pair is passed on.
    if (!b.language_model->is_default()) {
        b.default_llm_provider = b.language_model->provider;
        if (!text::is_blank(b.language_model->model_id))
            b.default_llm_model = b.language_model->model_id;
    } else {
        b.default_llm_provider = s.default_llm_provider;
        b.default_llm_model = s.default_llm_model;
    }
    b.active_mode_id = s.active_mode_id;
    b.default_mode_id = s.default_mode_id;
    b.formatting = s.formatting;
    b.min_hold_ms = s.min_hold_ms;
    b.privacy = s.privacy;
    b.dictation_enabled = s.dictation_enabled;
    b.return_to_origin = s.return_to_origin;
    b.pause_media_during_dictation = s.pause_media_during_dictation;
    b.duck_other_audio_during_dictation = s.duck_other_audio_during_dictation;
    b.recording_mode = s.recording_mode;
    b.hotkey = s.hotkey;
    b.toggle_dictation_hotkey = s.toggle_dictation_hotkey;
    b.language_toggle_hotkey = s.language_toggle_hotkey;
    b.mode_cycle_hotkey = s.mode_cycle_hotkey;
    b.voice_edit_hotkey = s.voice_edit_hotkey;
    b.command_enabled = s.command_config.enabled;
    b.command_hotkey = s.command_config.hotkey;
    b.stt_config = s.stt_config;
    // The blob never carries a provider key, not even in memory.
    b.stt_config.api_keys.clear();
    b.stt_config.api_key.reset();
    b.snippets = s.snippets;
    b.removed_builtin_ids = s.removed_builtin_ids;
    b.commands = s.commands;
    b.removed_builtin_command_ids = s.removed_builtin_command_ids;
    b.command_default_delivery = s.command_default_delivery;
    b.voice_capture_search_engine = s.voice_capture_search_engine;
    b.voice_capture_press_enter = s.voice_capture_press_enter;
    b.decision_features = s.decision_features;
    b.ui_locale = config::canonicalize_ui_locale(s.ui_locale);
    return b;
}

// Merges the blob into the local record in place. The order of steps matters: models and languages
// are settled before they are copied into the default mode, removed command ids before commands
// are merged, and the switches that drive built-in commands before the last loop over the
// commands.
void SyncSettingsBlob::apply_to(config::AppConfig& s) const {
    s.active_mode_id = active_mode_id;
    // An absent or blank id keeps the local choice; active_mode_id above is taken as it comes.
    if (default_mode_id && !text::is_blank(*default_mode_id))
        s.default_mode_id = std::string(text::trim(*default_mode_id));
    s.formatting = formatting;
    s.recording_mode = recording_mode;
    s.min_hold_ms = min_hold_ms;
    // A default reference names no choice, so it must not replace a voice model chosen locally.
    if (voice_model && !voice_model->is_default()) s.voice_model = *voice_model;
    // A language model that is present is applied even when it is a default reference, so
    // resetting it on one device reaches the others. The provider and model pair is read when the
    // blob has no language_model key: a provider "p" without a model becomes a reference with
    // provider "p" and an empty model id.
    if (language_model) {
        s.language_model = *language_model;
    } else if (default_llm_provider && !text::is_blank(*default_llm_provider)) {
        s.language_model = ModeModelRef{
            std::string(text::trim(*default_llm_provider)),
            default_llm_model ? std::string(text::trim(*default_llm_model)) : std::string()};
    }
    if (!languages.empty()) s.languages = languages;
    // The default mode holds its own copies of these three values. They are taken from the merged
    // record, not from the blob, so a value the blob did not supply comes from the local settings.
    if (auto* dm = default_mode(s)) {
        dm->voice_model = s.voice_model;
        dm->language_model = s.language_model;
        dm->languages = s.languages;
    }
    // Copied one by one on purpose of scope: assigning the whole stt_config would wipe the local
    // provider keys, which from_config strips from the blob.
    s.stt_config.vad_preset = stt_config.vad_preset;
    s.stt_config.audio_filter = stt_config.audio_filter;
    s.stt_config.transcription_timeout = stt_config.transcription_timeout;
    s.command_config.enabled = command_enabled;
    // The language model reference set above now holds the choice. from_config falls back to this
    // pair when that reference is a default one, so a leftover pair would be sent out again.
    s.default_llm_provider.reset();
    s.default_llm_model.reset();
    s.privacy = privacy;
    s.dictation_enabled = dictation_enabled;
    s.return_to_origin = return_to_origin;
    s.pause_media_during_dictation = pause_media_during_dictation;
    s.duck_other_audio_during_dictation = duck_other_audio_during_dictation;
    // A list that is present replaces the local one whole, even when it is empty; an absent list
    // changes nothing.
    if (snippets) s.snippets = *snippets;
    if (removed_builtin_ids) s.removed_builtin_ids = *removed_builtin_ids;
    if (removed_builtin_command_ids) s.removed_builtin_command_ids = *removed_builtin_command_ids;
    // Commands are merged by id instead of replaced, so local commands the blob does not mention
    // survive, and an empty list deletes nothing.
    if (commands && !commands->empty()) {
        for (const auto& remote : *commands) {
            // The local entry for this id is left as it is, whatever the blob says.
            if (remote.id == "builtin-spoken-punctuation") continue;
            // Already holds the blob's removed ids if it brought some, so a command removed on
            // another device is not added back here.
            const auto& removed = s.removed_builtin_command_ids;
            if (std::find(removed.begin(), removed.end(), remote.id) != removed.end()) continue;
            auto local = std::find_if(s.commands.begin(), s.commands.end(),
                                      [&](const auto& c) { return c.id == remote.id; });
            // An unknown id is appended. For a known one the later updated_at wins, and on equal
            // stamps the blob's version is taken. The search runs anew for each command because
            // push_back can invalidate iterators.
            if (local == s.commands.end())
                s.commands.push_back(remote);
            else if (remote.updated_at >= local->updated_at)
                *local = remote;
        }
    }
    if (command_default_delivery) s.command_default_delivery = *command_default_delivery;
    if (voice_capture_search_engine) s.voice_capture_search_engine = *voice_capture_search_engine;
    if (voice_capture_press_enter) s.voice_capture_press_enter = *voice_capture_press_enter;
    if (decision_features) s.decision_features = *decision_features;
    // These two commands mirror settings kept elsewhere, so their enabled flags are set after the
    // merge, which may just have brought in other values. If the blob's "builtin-press-enter" is
    // enabled but voice_capture_press_enter ends up false, the command ends up disabled. This also
    // runs when the blob carried no commands.
    for (auto& c : s.commands) {
        if (c.id == "builtin-press-enter") c.enabled = s.voice_capture_press_enter;
        if (c.id == "builtin-quick-edits") c.enabled = s.formatting.voice_commands;
    }
    // The outer test asks whether the blob mentions the locale, the inner one whether it clears
    // it. A code that parse_ui_locale does not accept leaves the local locale unchanged.
    if (ui_locale) {
        if (!*ui_locale) {
            s.ui_locale = std::optional<std::string>();
        } else if (auto code = config::parse_ui_locale(**ui_locale)) {
            s.ui_locale = std::optional<std::string>(*code);
        }
    }
}

std::string write_settings_blob(const SyncSettingsBlob& b) {
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // keys in the text.
    Out o;
    o["updated_at"] = b.updated_at;
    o["active_mode_id"] = b.active_mode_id;
    // Keys behind an if are left out when the member is absent, which lets apply_to on the
    // receiving device tell "not sent" from a sent value.
    if (b.default_mode_id) o["default_mode_id"] = *b.default_mode_id;
    if (b.voice_model) o["voice_model"] = config::write_json(*b.voice_model);
    if (b.language_model) o["language_model"] = config::write_json(*b.language_model);
    o["formatting"] = config::write_json(b.formatting);
    o["recording_mode"] = to_value(b.recording_mode);
    o["hotkey"] = to_value(b.hotkey);
    o["toggle_dictation_hotkey"] = to_value(b.toggle_dictation_hotkey);
    o["language_toggle_hotkey"] = to_value(b.language_toggle_hotkey);
    o["mode_cycle_hotkey"] = to_value(b.mode_cycle_hotkey);
    o["voice_edit_hotkey"] = to_value(b.voice_edit_hotkey);
    o["min_hold_ms"] = b.min_hold_ms;
    o["languages"] = b.languages;
    o["stt_config"] = config::write_json(b.stt_config);
    o["command_enabled"] = b.command_enabled;
    o["command_hotkey"] = to_value(b.command_hotkey);
    o["default_llm_provider"] = to_value(b.default_llm_provider);
    o["default_llm_model"] = to_value(b.default_llm_model);
    o["privacy"] = config::write_json(b.privacy);
    o["dictation_enabled"] = b.dictation_enabled;
    o["return_to_origin"] = b.return_to_origin;
    o["pause_media_during_dictation"] = b.pause_media_during_dictation;
    o["duck_other_audio_during_dictation"] = b.duck_other_audio_during_dictation;
    if (b.snippets) o["snippets"] = to_value(*b.snippets);
    if (b.removed_builtin_ids) o["removed_builtin_ids"] = *b.removed_builtin_ids;
    if (b.commands) o["commands"] = to_value(*b.commands);
    if (b.removed_builtin_command_ids)
        o["removed_builtin_command_ids"] = *b.removed_builtin_command_ids;
    if (b.command_default_delivery)
        o["command_default_delivery"] = std::string(config::to_text(*b.command_default_delivery));
    if (b.voice_capture_search_engine)
        o["voice_capture_search_engine"] =
            std::string(config::to_text(*b.voice_capture_search_engine));
    if (b.voice_capture_press_enter) o["voice_capture_press_enter"] = *b.voice_capture_press_enter;
    if (b.decision_features) o["decision_features"] = config::write_json(*b.decision_features);
    // Only the outer optional is tested, so a cleared locale is still written, from the empty
    // inner optional, and stays distinct from an absent one.
    if (b.ui_locale) o["ui_locale"] = to_value(*b.ui_locale);
    // dump() without an indent gives the compact form; it throws if a string is not valid UTF-8.
    return o.dump();
}

Result<SyncSettingsBlob> read_settings_blob(std::string_view text) {
    return config::json::read_text<SyncSettingsBlob>(text);
}

}  // namespace orvel::sync
