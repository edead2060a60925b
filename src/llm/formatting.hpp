#pragma once
// Local formatting, the last change to a dictation's text before it goes
// in: the user's snippets, a spoken quick edit said on its own ("scratch
// that", "delete that", "undo"), the custom replacement rules, and blanks
// and tabs trimmed at both ends. A polished text is only trimmed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "injection/edit_action.hpp"

namespace orvel::llm::formatting {

// A quick edit: BackSpace presses (never 0) or the undo shortcut.
using injection::EditAction;
using QuickEdit = EditAction;

struct GranularFormatOutput {
    std::string text;                    // may be empty
    std::vector<QuickEdit> quick_edits;  // at most one
    bool operator==(const GranularFormatOutput&) const = default;
};

// `fallback_count` and `previous_text` describe the previous insertion: the
// characters it typed and its text (none when unknown).
GranularFormatOutput format_text_granular(std::string_view text,
                                          const config::FormattingConfig& formatting,
                                          const std::vector<config::Snippet>& snippets,
                                          std::uint64_t fallback_count,
                                          std::optional<std::string_view> previous_text,
                                          bool polished, bool quick_edits_enabled);

// Blanks and tabs go from both ends; line breaks stay.
std::string trim_horizontal_whitespace(std::string_view text);

// The enabled flag of the command "builtin-quick-edits", else the older
// `formatting.voice_commands` switch.
bool inline_command_flags(const config::AppConfig& settings);

// Trimmed, edge punctuation and quotes removed, white space runs made one
// blank, ASCII letters lower-cased.
std::string normalized_quick_edit_phrase(std::string_view text);

// The whole utterance is "scratch that", "delete that" or "undo".
bool is_standalone_quick_edit(std::string_view text);

// Characters of the last sentence of `previous` (the blank before it and its
// own closing marks included); 0 when it is only white space.
std::uint64_t last_sentence_chars(std::string_view previous);

}  // namespace orvel::llm::formatting
