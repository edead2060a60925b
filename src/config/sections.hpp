#pragma once
// The smaller sections of the settings record: notifications, command mode,
// decision features, snippets and the legacy custom endpoint.
#include <optional>
#include <string>

#include "config/json_reader.hpp"

namespace orvel::config {

struct NotificationConfig {
    bool show_completion = false;
    bool show_errors = true;
    bool show_updates = true;
    bool sound_enabled = false;  // start and end cues

    bool operator==(const NotificationConfig&) const = default;
};

// Command mode: the switch and its hotkey are current; the other five fields
// come from older files and are only read, for the migrations to fold in.
struct CommandConfig {
    bool enabled = false;
    std::optional<std::string> hotkey;
    std::optional<std::string> provider;
    json::StringMap api_keys;
    json::StringMap models;
    std::optional<std::string> api_key;
    std::optional<std::string> model;

    static CommandConfig default_config() { return {}; }

    bool operator==(const CommandConfig&) const = default;
};

// Switches of the remote decide features.
struct DecisionFeatures {
    bool sense_enabled = false;
    bool intent = false;
    bool passthrough = false;
    bool fidelity = false;
    bool smart_auto_switch = false;

    bool operator==(const DecisionFeatures&) const = default;
};

struct Snippet {
    std::string trigger;
    std::string expansion;

    bool operator==(const Snippet&) const = default;
};

// Legacy: read for the migrations, never written.
struct CustomOpenAiEndpoint {
    std::string base_url;
    std::string api_key;
    std::string model_id;

    bool operator==(const CustomOpenAiEndpoint&) const = default;
};

}  // namespace orvel::config
