/*
 * Gathers trimmed terms as views into the caller's strings, drops repeats through a set of
 * lower-cased keys, and joins the rest into one line. Source order matters twice: the first
 * spelling seen is the one kept, and the cap cuts from the end, so rule texts are lost first.
 */
#include "stt/vocabulary.hpp"

#include <set>

#include "common/text.hpp"

namespace orvel::stt {
namespace {

constexpr std::string_view kProductWord = "Orvel";
constexpr std::string_view kSeparator = ", ";
constexpr std::size_t kLongestRuleTerm = 80;  // bytes
constexpr std::size_t kCap = 800;

}  // namespace

std::optional<std::string> build_transcription_vocabulary_prompt(
    std::span<const std::string> dictionary_terms, std::span<const VocabularyRule> rules) {
    std::vector<std::string_view> terms;
    std::set<std::string> keys;
    auto add = [&](std::string_view term) {
        // insert() reports whether the key is new: a dictionary entry "orvel" is dropped because
        // "Orvel" went in first.
        if (keys.insert(text::to_lower(term)).second) terms.push_back(term);
    };

    add(text::trim(kProductWord));
    for (const auto& raw : dictionary_terms) {
        const std::string_view term = text::trim(raw);
        if (!term.empty()) add(term);
    }
    for (const auto& rule : rules) {
        if (!rule.enabled || rule.is_regex) continue;
        const std::string_view term = text::trim(rule.replacement);
        if (term.empty() || term.size() > kLongestRuleTerm) continue;
        if (term.find('\n') != std::string_view::npos || term.find('\r') != std::string_view::npos)
            continue;
        add(term);
    }
    if (terms.empty()) return std::nullopt;

    std::string joined;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) joined += kSeparator;
        joined += terms[i];
    }
    // size() counts bytes, which are never fewer than the characters, so a line within 800 bytes
    // needs no cut.
    if (joined.size() > kCap) joined = std::string(text::first_chars(joined, kCap));
    return joined;
}

}  // namespace orvel::stt
