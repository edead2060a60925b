#pragma once
// Which configured voice command a transcript speaks, and the small text
// services the command actions share: the one token normalisation behind
// every spoken-phrase matcher, the Ask request text, placeholder expansion
// and the removal of spoken framing ("create a note that says ..."). Pure
// functions of their arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace orvel::voice {

struct MatchedVoiceCommand {
    config::VoiceCommandItem command;
    std::string trigger;  // as written in the command
    std::string payload;  // may be empty
};

// Alphanumerics (Unicode) and U+0027 kept, fully lower-cased; the rest dropped.
std::string norm_token(std::string_view token);

// A transcript split at white space, with each raw token's normalised form at
// the same index (possibly empty).
struct Tokens {
    std::vector<std::string> raw;
    std::vector<std::string> norm;
};
Tokens tokenize(std::string_view text);

std::optional<MatchedVoiceCommand> match_configured_command(std::string_view transcript,
                                                            bool has_selection,
                                                            const config::AppConfig& settings);

std::optional<config::VoiceCommandItem> find_command_by_id(std::string_view id,
                                                           const config::AppConfig& settings);

// For an Ask dictation that names no command: the Ask command's first
// trigger, ", " and the question, so it matches the Ask command.
std::string ask_orvel_transcript(std::string_view transcript, bool is_ask, bool has_selection,
                                 const config::AppConfig& settings);

// Unreserved bytes kept, the rest "%XX" (upper-case hex).
std::string url_encode_component(std::string_view text);

// The values a command template may name.
struct PlaceholderValues {
    std::string_view speech;
    std::optional<std::string_view> selection = std::nullopt;
    std::optional<std::string_view> clipboard = std::nullopt;
    std::optional<std::string_view> app_name = std::nullopt;
    std::optional<std::string_view> browser_url = std::nullopt;
};

// Replaces "{speech}", "{selection}", "{clipboard}", "{app_name}", "{app}",
// "{browser_url}" and "{url}" in one left-to-right pass: an inserted value is
// never searched for placeholders again. In an http(s) template the values
// are trimmed and percent-encoded.
std::string expand_command_placeholders(std::string_view tmpl, const PlaceholderValues& values);

// The text without spoken lead-ins and the action's own framing words;
// never empty unless the text was.
std::string strip_smart_intent_framing(const config::CommandActionSpec& action,
                                       std::string_view text);

}  // namespace orvel::voice
