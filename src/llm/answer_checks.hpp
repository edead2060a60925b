#pragma once
// Checks on a language model's answer to a polish: did it chat or refuse,
// replace the speech, or wrap it in a greeting or sign-off nobody spoke; how
// much of the spoken vocabulary it kept; and the words it merely repeated
// from the end of the input field. Pure functions of their texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "llm/polish_reject.hpp"

namespace orvel::llm::prompt {

struct PolishFidelityScores {
    float kept = 0;   // share of the transcript's stems the answer kept
    float added = 0;  // share of the answer's stems that are new
    std::uint16_t spoken_words = 0;
    std::uint16_t added_words = 0;
    bool operator==(const PolishFidelityScores&) const = default;
};

// The first of chat reply, replaced speech, invented wrapper; none when the
// answer passed. Opening words the transcript itself begins with ("Sure,
// I'll send it") are the speaker's, not a chat reply.
std::optional<PolishRejectReason> polish_reject_reason(std::string_view transcript,
                                                       std::string_view answer);

// The answer alone: empty, or it opens or is marked like a chat reply.
bool is_llm_meta_refusal_or_explanation(std::string_view answer);
bool polish_replaced_transcript(std::string_view transcript, std::string_view answer);
bool polish_invented_wrapper(std::string_view transcript, std::string_view answer);

// Lower-cased words of ASCII letters and digits, three bytes or longer, that
// are not stopwords.
std::unordered_set<std::string> content_token_set(std::string_view text);
bool is_content_stopword(std::string_view word);

// None when the transcript has no stems.
std::optional<PolishFidelityScores> polish_fidelity_scores(
    std::string_view transcript, const std::optional<std::string>& selected_text,
    std::string_view answer);

// The word cut before each capital that ends a lower-case run or starts one
// after a run of capitals: parseJSONResponse gives parse, JSON, Response.
std::vector<std::string_view> split_camel_case(std::string_view word);

// The output without its first words when they only repeat the end of the
// field's last line (and the speaker did not say them first); none when the
// output stays as it is.
std::optional<std::string> strip_repeated_field_tail(const std::optional<std::string>& field_text,
                                                     std::string_view transcript,
                                                     std::string_view output);

}  // namespace orvel::llm::prompt
