#pragma once
// Redaction of log messages: e-mail addresses, window titles, dictated text,
// transcripts and selected text are removed and the home directory is shown
// as "~" before a message is kept anywhere.
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace orvel::app_log {

// The message with every private part replaced; invalid UTF-8 is first
// replaced by U+FFFD so no byte can hide a block from the patterns.
std::string sanitize_log_text(std::string_view text);

// Every occurrence of the home directory ($USERPROFILE, else $HOME) as "~".
std::string redact_user_home_in_string(std::string_view text);

// The path with the home directory as "~", or "~/.orvel/config.json" when
// that leaves no "~" in it.
std::string display_orvel_path(std::string_view path);

// Parses a log line: groups time of day, level, target, message.
const re2::RE2& log_line_re();

// $USERPROFILE when set and valid UTF-8, else $HOME likewise; may be empty.
std::optional<std::string> home_dir_from_env();

// The text as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace orvel::app_log
