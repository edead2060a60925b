#pragma once
// Voice commands: spoken phrases that run an action instead of dictating.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json_reader.hpp"

namespace orvel::config {

enum class CommandCategory : std::uint8_t {
    AiSelection,
    Capture,
    SearchWeb,
    DictationKeys,
    Custom
};

// Where a trigger must sit in the utterance.
enum class TriggerMatchKind : std::uint8_t { Prefix, Suffix, Exact, Inline, SelectionIntent };

enum class SelectionRequirement : std::uint8_t { None, Optional, Required };

// How a command's text result reaches the user; the names are the JSON texts.
enum class CommandDeliveryMode : std::uint8_t {
    inherit_global,
    instant_insert,
    review_window,
    clipboard_only,
    silent,
};

struct CommandContextConfig {
    bool include_selection = false;
    bool include_clipboard = false;
    bool include_app = false;
    bool include_url = false;

    bool operator==(const CommandContextConfig&) const = default;
};

// What a command does; JSON names the variant in "kind".
struct CommandActionSpec {
    struct AiPrompt {
        std::string system_prompt;
        bool operator==(const AiPrompt&) const = default;
    };
    struct Note {
        std::optional<std::string> tag;
        bool operator==(const Note&) const = default;
    };
    struct Search {
        std::optional<std::string> engine;
        std::optional<std::string> url_template;
        bool operator==(const Search&) const = default;
    };
    struct OpenUrl {
        std::optional<std::string> url_template;
        bool operator==(const OpenUrl&) const = default;
    };
    struct Clipboard {
        bool operator==(const Clipboard&) const = default;
    };
    struct KeyPress {
        std::string key;
        bool operator==(const KeyPress&) const = default;
    };
    struct Punctuation {
        bool operator==(const Punctuation&) const = default;
    };
    struct Webhook {
        std::string url;
        std::string method;
        json::StringMap headers;
        bool operator==(const Webhook&) const = default;
    };

    std::variant<AiPrompt, Note, Search, OpenUrl, Clipboard, KeyPress, Punctuation, Webhook> value;

    bool operator==(const CommandActionSpec&) const = default;
};

struct VoiceCommandItem {
    std::string id;  // built-in ids begin "builtin-"
    std::string name;
    std::string description;
    std::string icon;
    CommandCategory category = CommandCategory::Custom;
    bool is_builtin = false;
    bool enabled = true;
    std::vector<std::string> triggers;
    TriggerMatchKind trigger_match = TriggerMatchKind::Prefix;
    SelectionRequirement selection_requirement = SelectionRequirement::None;
    CommandContextConfig context;
    CommandActionSpec action;
    CommandDeliveryMode delivery = CommandDeliveryMode::instant_insert;
    std::string created_at;
    std::string updated_at;

    VoiceCommandItem clone() const { return *this; }

    bool operator==(const VoiceCommandItem&) const = default;
};

// The built-in voice commands in catalogue order, stamped with `stamp`.
std::vector<VoiceCommandItem> build_default_commands(std::string_view stamp);

}  // namespace orvel::config
