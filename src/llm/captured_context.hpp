#pragma once
// `CapturedContext`: what the context capture of a dictation found, handed to
// the polish prompt and recorded with the history entry.
#include <optional>
#include <string>

namespace orvel::llm {

struct CapturedContext {
    std::optional<std::string> app_name;
    std::optional<std::string> app_text;
    std::optional<std::string> field_text;
    std::optional<std::string> selected_text;
    std::optional<std::string> clipboard_text;
    std::optional<std::string> system_info;

    bool operator==(const CapturedContext&) const = default;
};

}  // namespace orvel::llm
