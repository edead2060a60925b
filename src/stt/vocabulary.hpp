#pragma once
// The vocabulary hint sent to speech engines as their prompt: one comma-
// separated line that starts with the product's name, then the user's custom
// dictionary, then the replacement texts of plain (non-regex) formatting rules.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::stt {

// The three fields of a formatting rule that the prompt reads.
struct VocabularyRule {
    std::string_view replacement;
    bool enabled = true;
    bool is_regex = false;
};

// Each term once (compared lower-cased), first occurrence kept; at most 800
// characters. Absent only when no term was gathered.
std::optional<std::string> build_transcription_vocabulary_prompt(
    std::span<const std::string> dictionary_terms, std::span<const VocabularyRule> rules);

// For the settings' rule records (`replacement`, `enabled`, `is_regex`).
template <class Rule>
std::optional<std::string> build_transcription_vocabulary_prompt(
    std::span<const std::string> dictionary_terms, const std::vector<Rule>& rules) {
    std::vector<VocabularyRule> views;
    views.reserve(rules.size());
    for (const auto& r : rules) views.push_back({r.replacement, r.enabled, r.is_regex});
    return build_transcription_vocabulary_prompt(dictionary_terms,
                                                 std::span<const VocabularyRule>(views));
}

}  // namespace orvel::stt
