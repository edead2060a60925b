#pragma once
// The "Analyze config" probe: looks at config.json on disk (not the live
// settings) for what stops a hotkey from starting dictation.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvel::diagnostics {

struct ConfigAnalysis {
    std::string config_path;  // shown with display_orvel_path
    bool config_exists = false;
    std::optional<std::string> hotkey;
    std::optional<std::string> toggle_hotkey;
    bool dictation_enabled = false;
    std::string recording_mode = "Unknown";
    std::vector<std::string> parsing_errors;
    std::vector<std::string> warnings;
    std::vector<std::string> recommendations;
};

void to_json(nlohmann::ordered_json& out, const ConfigAnalysis& a);

// Fails only when the data directory cannot be found.
Result<ConfigAnalysis> analyze_config();

// The checks on a document already read (the part after reading the file).
ConfigAnalysis analyze_config_document(std::string display_path, std::string_view text);

}  // namespace orvel::diagnostics
