#pragma once
// Bounds on the settings texts a user types and that can grow without end:
// a mode's instructions, a command's prompt and the formatting rules. Each
// edit is checked where it is made, so that a pasted book is refused with a
// clear message instead of making config.json too large to read back.
#include <cstddef>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "config/modes.hpp"
#include "config/voice_commands.hpp"

namespace orvel::config {

// Far above any prompt a model is given, far below config.json's limit.
inline constexpr std::size_t kMaxPromptBytes = 64 * 1024;
inline constexpr std::size_t kMaxRuleTextBytes = 4 * 1024;

// The refusal of a mode or a command whose text is too long, or nothing.
std::optional<std::string> oversized_text(const DictationMode& mode);
std::optional<std::string> oversized_text(const VoiceCommandItem& command);

// The first text of `incoming` over its bound that `live` does not hold
// already in the same place (a file of an older version keeps what it has).
std::optional<std::string> oversized_edit(const AppConfig& incoming, const AppConfig& live);

}  // namespace orvel::config
