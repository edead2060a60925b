// Reading and writing modes, model references and voice commands.
#include "config/modes_json.hpp"

#include <fmt/format.h>

#include "config/json_writer.hpp"
#include "config/settings_json.hpp"

namespace orvel::config {

using json::EnumName;
using json::field;
using json::Field;
using json::name_of;
using json::Node;
using json::Out;
using json::R;
using json::ReadContext;
using json::RecordSpec;
using json::secret_field;
using json::Status;
using json::to_value;

namespace {

// This table and those below pair each enumerator with its stored text and serve both directions:
// name_of when writing, read_enum when reading. Changing a text here means that settings saved
// with the old one no longer match. The capitalised names of diagnostic_name are a separate set
// for logs.
constexpr EnumName<AppContentDepth> kDepth[] = {
    {"off", AppContentDepth::Off},
    {"label", AppContentDepth::Label},
    {"focused", AppContentDepth::Focused},
    {"extended", AppContentDepth::Extended},
};
constexpr EnumName<AutoActivateOs> kOs[] = {
    {"any", AutoActivateOs::Any},
    {"windows", AutoActivateOs::Windows},
    {"macos", AutoActivateOs::MacOs},
    {"linux", AutoActivateOs::Linux},
};
constexpr EnumName<CommandCategory> kCategory[] = {
    {"ai_selection", CommandCategory::AiSelection},
    {"capture", CommandCategory::Capture},
    {"search_web", CommandCategory::SearchWeb},
    {"dictation_keys", CommandCategory::DictationKeys},
    {"custom", CommandCategory::Custom},
};
constexpr EnumName<TriggerMatchKind> kTriggerMatch[] = {
    {"prefix", TriggerMatchKind::Prefix},
    {"suffix", TriggerMatchKind::Suffix},
    {"exact", TriggerMatchKind::Exact},
    {"inline", TriggerMatchKind::Inline},
    {"selection_intent", TriggerMatchKind::SelectionIntent},
};
constexpr EnumName<SelectionRequirement> kSelection[] = {
    {"none", SelectionRequirement::None},
    {"optional", SelectionRequirement::Optional},
    {"required", SelectionRequirement::Required},
};
constexpr EnumName<CommandDeliveryMode> kDelivery[] = {
    {"inherit_global", CommandDeliveryMode::inherit_global},
    {"instant_insert", CommandDeliveryMode::instant_insert},
    {"review_window", CommandDeliveryMode::review_window},
    {"clipboard_only", CommandDeliveryMode::clipboard_only},
    {"silent", CommandDeliveryMode::silent},
};
}  // namespace

// The to_text overloads are told apart by the enum type alone. Each uses the same table as the
// read_json overload for its enum, so what is written can be read back.
std::string_view to_text(AppContentDepth v) {
    return name_of(kDepth, v);
}
std::string_view to_text(AutoActivateOs v) {
    return name_of(kOs, v);
}
std::string_view to_text(CommandCategory v) {
    return name_of(kCategory, v);
}
std::string_view to_text(TriggerMatchKind v) {
    return name_of(kTriggerMatch, v);
}
std::string_view to_text(SelectionRequirement v) {
    return name_of(kSelection, v);
}
std::string_view to_text(CommandDeliveryMode v) {
    return name_of(kDelivery, v);
}

// The quoted type name is passed along with the table; it is a label and takes no part in matching
// the stored text.
Status read_json(ReadContext& c, const Node& n, AppContentDepth& out) {
    return json::read_enum(c, n, "AppContentDepth", kDepth, out);
}
Status read_json(ReadContext& c, const Node& n, AutoActivateOs& out) {
    return json::read_enum(c, n, "AutoActivateOs", kOs, out);
}
Status read_json(ReadContext& c, const Node& n, CommandCategory& out) {
    return json::read_enum(c, n, "CommandCategory", kCategory, out);
}
Status read_json(ReadContext& c, const Node& n, TriggerMatchKind& out) {
    return json::read_enum(c, n, "TriggerMatchKind", kTriggerMatch, out);
}
Status read_json(ReadContext& c, const Node& n, SelectionRequirement& out) {
    return json::read_enum(c, n, "SelectionRequirement", kSelection, out);
}
Status read_json(ReadContext& c, const Node& n, CommandDeliveryMode& out) {
    return json::read_enum(c, n, "CommandDeliveryMode", kDelivery, out);
}

// ---- Modes --------------------------------------------------------------

namespace {

// The key names are listed twice by hand, here for reading and in write_json for writing. A member
// added or renamed in one place only would not survive saving and loading. The same holds for the
// other field tables below.
constexpr Field<ModeModelRef> kRefFields[] = {
    field<&ModeModelRef::provider>("provider"),
    field<&ModeModelRef::model_id>("model_id"),
};
// Ties together a label, the field table and a function that makes the record to start from. Here
// that is an empty provider and model id, which is_default() treats as inheriting.
constexpr RecordSpec<ModeModelRef> kRef{"ModeModelRef", kRefFields, [] { return ModeModelRef{}; }};

constexpr Field<ModeContextConfig> kContextFields[] = {
    field<&ModeContextConfig::enabled>("enabled"),
    field<&ModeContextConfig::read_app>("read_app"),
    field<&ModeContextConfig::app_content_depth>("app_content_depth"),
    field<&ModeContextConfig::read_clipboard>("read_clipboard"),
    field<&ModeContextConfig::read_selection>("read_selection"),
    field<&ModeContextConfig::include_system_info>("include_system_info"),
};
// The starting record has every switch off and no depth set, so its effective depth is Off.
constexpr RecordSpec<ModeContextConfig> kContext{"ModeContextConfig", kContextFields,
                                                 [] { return ModeContextConfig{}; }};

constexpr Field<AutoActivateRule> kRuleFields[] = {
    field<&AutoActivateRule::app_pattern>("app_pattern", R),
    field<&AutoActivateRule::pattern_type>("pattern_type", R),
    field<&AutoActivateRule::os>("os"),
};
// The starting rule applies to any operating system and matches by process name, as the struct's
// initial values say.
constexpr RecordSpec<AutoActivateRule> kRule{"AutoActivateRule", kRuleFields,
                                             [] { return AutoActivateRule{}; }};

// Nested members such as voice_model, context and auto_activate_rules have read_json overloads of
// their own for their element types, so this table names only the outer keys.
constexpr Field<DictationMode> kModeFields[] = {
    field<&DictationMode::id>("id", R),
    field<&DictationMode::name>("name", R),
    field<&DictationMode::icon>("icon"),
    field<&DictationMode::logo_slug>("logo_slug"),
    field<&DictationMode::logo_domain>("logo_domain"),
    field<&DictationMode::accent_color>("accent_color"),
    field<&DictationMode::ai_instructions>("ai_instructions"),
    field<&DictationMode::voice_model>("voice_model"),
    field<&DictationMode::language_model>("language_model"),
    field<&DictationMode::languages>("languages"),
    [] {
        // field() is given only the key, so the lambda sets the alias afterwards and is called on
        // the spot to keep the table constexpr. "polish" is a second key for the same member;
        // write_json uses only "improve_enabled", so a record read with the alias is saved under
        // the main key.
        auto f = field<&DictationMode::improve_enabled>("improve_enabled");
        f.alias = "polish";
        return f;
    }(),
    field<&DictationMode::context>("context"),
    field<&DictationMode::auto_activate_rules>("auto_activate_rules"),
    field<&DictationMode::is_builtin>("is_builtin"),
    field<&DictationMode::is_deletable>("is_deletable"),
    field<&DictationMode::created_at>("created_at", R),
    field<&DictationMode::updated_at>("updated_at", R),
};
// The starting mode comes from the initial values in modes.hpp: is_deletable is true, while
// improve_enabled and is_builtin are false, and both model references inherit.
constexpr RecordSpec<DictationMode> kMode{"DictationMode", kModeFields,
                                          [] { return DictationMode{}; }};

}  // namespace

// This and the next three overloads only choose the record description; the reading itself is done
// by read_record, and its Status is passed on unchanged.
Status read_json(ReadContext& c, const Node& n, ModeModelRef& out) {
    return json::read_record(c, n, kRef, out);
}
Status read_json(ReadContext& c, const Node& n, ModeContextConfig& out) {
    return json::read_record(c, n, kContext, out);
}
Status read_json(ReadContext& c, const Node& n, AutoActivateRule& out) {
    return json::read_record(c, n, kRule, out);
}
Status read_json(ReadContext& c, const Node& n, DictationMode& out) {
    return json::read_record(c, n, kMode, out);
}

// Writes both texts as they are, without trimming, and does so for an inheriting reference too.
// Leaving such a reference out is decided by the writer of DictationMode.
Out write_json(const ModeModelRef& v) {
    Out o = Out::object();
    o["provider"] = v.provider;
    o["model_id"] = v.model_id;
    return o;
}

Out write_json(const ModeContextConfig& v) {
    Out o = Out::object();
    o["enabled"] = v.enabled;
    o["read_app"] = v.read_app;
    // Stores the optional itself and not effective_depth(). Writing the effective value would turn
    // "not set" into a fixed depth, and read_app would no longer decide after the next load.
    o["app_content_depth"] = to_value(v.app_content_depth);
    o["read_clipboard"] = v.read_clipboard;
    o["read_selection"] = v.read_selection;
    o["include_system_info"] = v.include_system_info;
    return o;
}

Out write_json(const AutoActivateRule& v) {
    Out o = Out::object();
    o["app_pattern"] = v.app_pattern;
    o["pattern_type"] = to_value(v.pattern_type);
    o["os"] = to_value(v.os);
    return o;
}

// Writes a mode under its current key names. Most keys are written even when their value is empty;
// the two model references and the languages are left out when they only say "inherit".
Out write_json(const DictationMode& v) {
    Out o = Out::object();
    o["id"] = v.id;
    o["name"] = v.name;
    o["icon"] = to_value(v.icon);
    o["logo_slug"] = to_value(v.logo_slug);
    o["logo_domain"] = to_value(v.logo_domain);
    o["accent_color"] = v.accent_color;
    o["ai_instructions"] = v.ai_instructions;
    // Leaving the key out and reading it back gives an empty reference, which inherits just the
    // same. Because is_default() looks only at the provider, a model id next to an inheriting
    // provider is not written either.
    if (!v.voice_model.is_default()) o["voice_model"] = write_json(v.voice_model);
    if (!v.language_model.is_default()) o["language_model"] = write_json(v.language_model);
    // An empty list means "follow the default mode", and a mode read without this key starts with
    // an empty list, so the meaning is kept.
    if (!v.languages.empty()) o["languages"] = to_value(v.languages);
    o["improve_enabled"] = v.improve_enabled;
    o["context"] = write_json(v.context);
    o["auto_activate_rules"] = to_value(v.auto_activate_rules);
    o["is_builtin"] = v.is_builtin;
    o["is_deletable"] = v.is_deletable;
    o["created_at"] = v.created_at;
    o["updated_at"] = v.updated_at;
    return o;
}

// ---- Voice commands -----------------------------------------------------

namespace {

using Action = CommandActionSpec;

// The four keys match those in write_json for CommandContextConfig.
constexpr Field<CommandContextConfig> kCommandContextFields[] = {
    field<&CommandContextConfig::include_selection>("include_selection"),
    field<&CommandContextConfig::include_clipboard>("include_clipboard"),
    field<&CommandContextConfig::include_app>("include_app"),
    field<&CommandContextConfig::include_url>("include_url"),
};
constexpr RecordSpec<CommandContextConfig> kCommandContext{
    "CommandContextConfig", kCommandContextFields, [] { return CommandContextConfig{}; }};

// The tables from here to the webhook's hold only what belongs to each kind of action. The "kind"
// key is absent from them because it is read beforehand and selects the table.
constexpr Field<Action::AiPrompt> kAiPromptFields[] = {
    field<&Action::AiPrompt::system_prompt>("system_prompt"),
};
constexpr Field<Action::Note> kNoteFields[] = {field<&Action::Note::tag>("tag")};
constexpr Field<Action::Search> kSearchFields[] = {
    field<&Action::Search::engine>("engine"),
    field<&Action::Search::url_template>("url_template"),
};
constexpr Field<Action::OpenUrl> kOpenUrlFields[] = {
    field<&Action::OpenUrl::url_template>("url_template"),
};
constexpr Field<Action::KeyPress> kKeyPressFields[] = {field<&Action::KeyPress::key>("key")};
constexpr Field<Action::Webhook> kWebhookFields[] = {
    field<&Action::Webhook::url>("url"),
    field<&Action::Webhook::method>("method"),
    secret_field<&Action::Webhook::headers>("headers"),
};

// Describes one alternative of the action as a record, starting from a value-initialised V. Being
// constexpr, it lets the descriptions in read_json be built at compile time.
template <class V>
constexpr RecordSpec<V> variant_spec(std::string_view name, std::span<const Field<V>> fields) {
    return RecordSpec<V>{name, fields, [] { return V{}; }};
}

// The order is a contract with two other places: write_json indexes this array with the variant's
// index(), and the switch in read_json uses the position as its case number. "search" at position
// 2 must therefore be the alternative 2 of CommandActionSpec::value and case 2. Moving an entry
// alone would save or load actions as another kind.
constexpr std::string_view kKinds[] = {"ai_prompt", "note",      "search",      "open_url",
                                       "clipboard", "key_press", "punctuation", "webhook"};

// Reads the variant's fields from the object (skipping "kind") or from the
// array after its first element.
template <class V>
Status read_variant(ReadContext& c, const Node& n, const RecordSpec<V>& spec, Action& out) {
    // The fields are read into a separate value and `out` is assigned only after success, so a
    // failed read leaves the caller's action as it was.
    V v = spec.absent();
    // In the array form element 0 is the kind, so the fields start at 1: ["key_press", "enter"]
    // fills `key` with "enter". In the object form "kind" is named here because it is no field of
    // the variant and has to be passed over.
    Status s = n.type == Node::Type::Array ? json::read_fields_from_array(c, n, spec, v, 1)
                                           : json::read_fields_from_object(c, n, spec, v, "kind");
    if (!s) return s;
    // The assignment also switches the variant to the alternative V, whatever it held before.
    out.value = std::move(v);
    return {};
}

// Covers the whole command. `action` is the one member whose shape varies, and its own read_json
// overload chooses the fields from the "kind" inside it.
constexpr Field<VoiceCommandItem> kVoiceCommandFields[] = {
    field<&VoiceCommandItem::id>("id", R),
    field<&VoiceCommandItem::name>("name", R),
    field<&VoiceCommandItem::description>("description"),
    field<&VoiceCommandItem::icon>("icon"),
    field<&VoiceCommandItem::category>("category"),
    field<&VoiceCommandItem::is_builtin>("is_builtin"),
    field<&VoiceCommandItem::enabled>("enabled"),
    field<&VoiceCommandItem::triggers>("triggers"),
    field<&VoiceCommandItem::trigger_match>("trigger_match"),
    field<&VoiceCommandItem::selection_requirement>("selection_requirement"),
    field<&VoiceCommandItem::context>("context"),
    field<&VoiceCommandItem::action>("action"),
    field<&VoiceCommandItem::delivery>("delivery"),
    field<&VoiceCommandItem::created_at>("created_at"),
    field<&VoiceCommandItem::updated_at>("updated_at"),
};
// The starting item takes its values from the initial values of VoiceCommandItem.
constexpr RecordSpec<VoiceCommandItem> kVoiceCommand{"VoiceCommandItem", kVoiceCommandFields,
                                                     [] { return VoiceCommandItem{}; }};

}  // namespace

Status read_json(ReadContext& c, const Node& n, CommandContextConfig& out) {
    return json::read_record(c, n, kCommandContext, out);
}

// Reads in two steps: first it finds the kind, then read_variant goes over the same node again
// with the fields of that kind. The kind may therefore stand anywhere in an object. For {"key":
// "enter", "kind": "key_press"} the loop finds the kind at position 1, the name gives index 5, and
// case 5 then reads "key". An array must carry the kind as its first element.
Status read_json(ReadContext& c, const Node& n, CommandActionSpec& out) {
    constexpr std::string_view kExpected = "internally tagged enum CommandActionSpec";
    const Node* kind = nullptr;
    if (n.type == Node::Type::Object) {
        // keys[i] and elements[i] belong together. The loop goes on after the first hit, since
        // stopping there would let a second "kind" pass unnoticed.
        for (std::size_t i = 0; i < n.keys.size(); ++i) {
            if (n.keys[i].text != "kind") continue;
            if (kind) return json::detail::duplicate_field(c, n.keys[i], "kind");
            kind = &n.elements[i];
        }
        if (!kind) return json::detail::missing_field(c, n, "kind");
    } else if (n.type == Node::Type::Array) {
        // Checked before elements[0] is touched, which does not exist in an empty array.
        if (n.elements.empty())
            return c.fail(n.end, fmt::format("invalid length 0, expected {}", kExpected));
        kind = &n.elements[0];
    } else {
        // Reached for text, numbers, booleans and null: an action is accepted only as an object or
        // an array.
        return c.invalid_type(n, kExpected);
    }
    std::size_t index = 0;
    {
        // The inner block ends this scope before the variant's fields are read, so it covers only
        // the reading of the kind itself.
        ReadContext::Scope scope(c, "kind", false);
        // Tested first so that a number or null is reported as a wrong type and not as an unknown
        // kind.
        if (kind->type != Node::Type::String) return c.invalid_type(*kind, "variant identifier");
        // On success `index` is the position of the name in kKinds; an error is returned before
        // the switch can use the initial 0, which would mean "ai_prompt".
        if (auto s = json::read_enum_index(c, *kind, "CommandActionSpec", kKinds, index); !s)
            return s;
    }
    // The descriptions are static constexpr, so they are not rebuilt for each command read. Their
    // labels name the variant type, while the text matched in the settings is the one in kKinds.
    static constexpr auto kAiPrompt =
        variant_spec<Action::AiPrompt>("variant CommandActionSpec::AiPrompt", kAiPromptFields);
    static constexpr auto kNote =
        variant_spec<Action::Note>("variant CommandActionSpec::Note", kNoteFields);
    static constexpr auto kSearch =
        variant_spec<Action::Search>("variant CommandActionSpec::Search", kSearchFields);
    static constexpr auto kOpenUrl =
        variant_spec<Action::OpenUrl>("variant CommandActionSpec::OpenUrl", kOpenUrlFields);
    // An empty field list: the kind alone makes up this action. Punctuation below is described in
    // the same way.
    static constexpr auto kClipboard =
        variant_spec<Action::Clipboard>("variant CommandActionSpec::Clipboard", {});
    static constexpr auto kKeyPress =
        variant_spec<Action::KeyPress>("variant CommandActionSpec::KeyPress", kKeyPressFields);
    static constexpr auto kPunctuation =
        variant_spec<Action::Punctuation>("variant CommandActionSpec::Punctuation", {});
    static constexpr auto kWebhook =
        variant_spec<Action::Webhook>("variant CommandActionSpec::Webhook", kWebhookFields);
    // The case numbers are positions in kKinds. `default` stands for 7, the webhook, so a kind
    // appended to kKinds needs its own case here or it would be read as a webhook.
    switch (index) {
        case 0: return read_variant(c, n, kAiPrompt, out);
        case 1: return read_variant(c, n, kNote, out);
        case 2: return read_variant(c, n, kSearch, out);
        case 3: return read_variant(c, n, kOpenUrl, out);
        case 4: return read_variant(c, n, kClipboard, out);
        case 5: return read_variant(c, n, kKeyPress, out);
        case 6: return read_variant(c, n, kPunctuation, out);
        default: return read_variant(c, n, kWebhook, out);
    }
}

Status read_json(ReadContext& c, const Node& n, VoiceCommandItem& out) {
    return json::read_record(c, n, kVoiceCommand, out);
}

// All four switches are written, including those that are off.
Out write_json(const CommandContextConfig& v) {
    Out o = Out::object();
    o["include_selection"] = v.include_selection;
    o["include_clipboard"] = v.include_clipboard;
    o["include_app"] = v.include_app;
    o["include_url"] = v.include_url;
    return o;
}

// Writes the object form only, with the kind and the variant's fields side by side in one object,
// which is the layout read_json expects. An action read from an array is therefore saved as an
// object.
Out write_json(const CommandActionSpec& v) {
    Out o = Out::object();
    // Relies on kKinds having the same order as the alternatives of the variant. An action holding
    // a KeyPress has index 5 and gets "key_press".
    o["kind"] = kKinds[v.value.index()];
    std::visit(
        [&o](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // The branches have to be `if constexpr`: the lambda is compiled once for each
            // alternative, and a.system_prompt would not compile for a type without that member.
            // Clipboard and Punctuation match no branch, so a clipboard action is saved as
            // {"kind": "clipboard"}.
            if constexpr (std::is_same_v<A, Action::AiPrompt>) {
                o["system_prompt"] = a.system_prompt;
            } else if constexpr (std::is_same_v<A, Action::Note>) {
                o["tag"] = to_value(a.tag);
            } else if constexpr (std::is_same_v<A, Action::Search>) {
                // Both keys are written for each search, also when only one of engine and URL
                // template is set.
                o["engine"] = to_value(a.engine);
                o["url_template"] = to_value(a.url_template);
            } else if constexpr (std::is_same_v<A, Action::OpenUrl>) {
                o["url_template"] = to_value(a.url_template);
            } else if constexpr (std::is_same_v<A, Action::KeyPress>) {
                o["key"] = a.key;
            } else if constexpr (std::is_same_v<A, Action::Webhook>) {
                o["url"] = a.url;
                o["method"] = a.method;
                o["headers"] = to_value(a.headers);
            }
        },
        v.value);
    return o;
}

// Unlike the writer for modes, this one leaves no key out: an empty trigger list or an empty icon
// is written as well. The keys have to stay the same as in kVoiceCommandFields.
Out write_json(const VoiceCommandItem& v) {
    Out o = Out::object();
    o["id"] = v.id;
    o["name"] = v.name;
    o["description"] = v.description;
    o["icon"] = v.icon;
    o["category"] = to_value(v.category);
    o["is_builtin"] = v.is_builtin;
    o["enabled"] = v.enabled;
    o["triggers"] = to_value(v.triggers);
    o["trigger_match"] = to_value(v.trigger_match);
    o["selection_requirement"] = to_value(v.selection_requirement);
    o["context"] = write_json(v.context);
    // Nested under its own key, so the action's "kind" cannot clash with the keys of the command.
    o["action"] = write_json(v.action);
    o["delivery"] = to_value(v.delivery);
    o["created_at"] = v.created_at;
    o["updated_at"] = v.updated_at;
    return o;
}

}  // namespace orvel::config
