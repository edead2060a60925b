/*
 * Turns a settings text over its byte bound into a refusal message. too_long makes the comparison
 * and words the message; the other helpers choose the text, its name and its limit. oversized_edit
 * pairs incoming items with live ones, skips those whose text is unchanged and stops at the first
 * refusal, checking modes, then commands, then formatting rules.
 */
#include "config/text_limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "common/text.hpp"

namespace orvel::config {
namespace {

// "<what> <is> too long (N bytes; at most M)."
std::optional<std::string> too_long(std::string_view what, std::string_view is,
                                    std::string_view text, std::size_t limit) {
    // The limit is inclusive and counts bytes, not characters: a prompt of 65536 bytes passes, one
    // of 65537 is refused.
    if (text.size() <= limit) return std::nullopt;
    return fmt::format("{} {} too long ({} bytes; at most {}).", what, is, text.size(), limit);
}

// Points into the command's own variant, so it is valid only while that action stays unchanged;
// null for the other action kinds.
const std::string* prompt_of(const VoiceCommandItem& command) {
    const auto* ai = std::get_if<CommandActionSpec::AiPrompt>(&command.action.value);
    return ai ? &ai->system_prompt : nullptr;
}

template <class Item>
const Item* with_id(const std::vector<Item>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

std::optional<std::string> oversized_rule(const FormattingRule& rule) {
    if (auto e = too_long("A formatting rule's pattern", "is", rule.pattern, kMaxRuleTextBytes))
        return e;
    return too_long("A formatting rule's replacement", "is", rule.replacement, kMaxRuleTextBytes);
}

}  // namespace

std::optional<std::string> oversized_text(const DictationMode& mode) {
    return too_long(
        fmt::format("The instructions of mode \"{}\"", text::first_chars(mode.name, 80)), "are",
        mode.ai_instructions, kMaxPromptBytes);
}

std::optional<std::string> oversized_text(const VoiceCommandItem& command) {
    const std::string* prompt = prompt_of(command);
    if (!prompt) return std::nullopt;
    return too_long(
        fmt::format("The prompt of command \"{}\"", text::first_chars(command.name, 80)), "is",
        *prompt, kMaxPromptBytes);
}

std::optional<std::string> oversized_edit(const AppConfig& incoming, const AppConfig& live) {
    for (const auto& mode : incoming.modes) {
        const DictationMode* before = with_id(live.modes, mode.id);
        // Matching by id lets a renamed or moved mode keep an oversized text, but any change to
        // that text is checked, even one that shortens it.
        if (before && before->ai_instructions == mode.ai_instructions) continue;
        if (auto e = oversized_text(mode)) return e;
    }
    for (const auto& command : incoming.commands) {
        const VoiceCommandItem* before = with_id(live.commands, command.id);
        const std::string* was = before ? prompt_of(*before) : nullptr;
        const std::string* now = prompt_of(command);
        // Both sides must be AI prompts to skip the check, so a command just switched to that kind
        // is measured.
        if (was && now && *was == *now) continue;
        if (auto e = oversized_text(command)) return e;
    }
    const auto& kept = live.formatting.custom_rules;
    for (const auto& rule : incoming.formatting.custom_rules) {
        // Rules are compared whole and at any position, so reordering them triggers no check.
        if (std::find(kept.begin(), kept.end(), rule) != kept.end()) continue;
        if (auto e = oversized_rule(rule)) return e;
    }
    return std::nullopt;
}

}  // namespace orvel::config
