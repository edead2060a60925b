#pragma once
// Removes prompt text that a speech service wrote back into the transcript:
// the whole prompt instead of speech, a copy before or after the speech, the
// terms as a comma list at either end, a single term after the last sentence,
// or one term repeated many times. The prompt is the vocabulary prompt.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::stt {

// The prompt's terms, lower-cased, each once. `ordered()` lists them longest
// first, so a term that ends with a shorter term is tried before it.
class VocabSet {
public:
    VocabSet() = default;
    // Split at ',', ';' and line feeds, trimmed, lower-cased, empties dropped.
    static VocabSet from_prompt(std::string_view prompt);
    explicit VocabSet(std::vector<std::string> entries);

    bool contains(const std::string& entry) const { return set_.contains(entry); }
    std::size_t size() const { return set_.size(); }
    bool empty() const { return set_.empty(); }
    const std::vector<std::string>& ordered() const { return ordered_; }

private:
    std::set<std::string> set_;
    std::vector<std::string> ordered_;
};

// The cleaned transcript (trimmed), possibly empty.
std::string sanitize_prompt_leakage(std::string_view text, std::optional<std::string_view> prompt);

// Whether the word is a term or within two edits of one of similar length.
bool is_vocab_phonetic_match(std::string_view word, const VocabSet& vocabulary);

// Levenshtein distance counted in Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace orvel::stt
