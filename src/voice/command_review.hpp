#pragma once
// The one open review of a voice command's answer and its refinement turns,
// and the rules for putting the clipboard into the next dictation. Plain
// values and pure functions; the application state keeps the review.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::voice {

struct CommandReviewTurn {
    std::string instruction;
    std::string answer;
    bool operator==(const CommandReviewTurn&) const = default;
};

struct ActiveCommandReview {
    std::string command_id;
    std::string command_name;
    std::string instruction;               // the latest request
    std::string answer;                    // the latest answer
    std::vector<CommandReviewTurn> turns;  // first turn, then one per refinement
    std::optional<std::string> first_turn_context;

    static ActiveCommandReview from_first_turn(std::string command_id, std::string command_name,
                                               std::string instruction, std::string answer,
                                               std::optional<std::string> first_turn_context);
    void push_refinement(std::string instruction, std::string answer);

    bool operator==(const ActiveCommandReview&) const = default;
};

inline constexpr std::string_view kRefinementSystemPrompt =
    "You are Orvel, a concise voice assistant. The speaker is looking at your current answer and "
    "has spoken again. If they ask you to change that answer, return the whole updated answer. If "
    "they ask a follow-up question, answer that question, using the earlier request and answers "
    "as context. Return only the answer text without conversational filler or surrounding quotes.";
inline constexpr std::string_view kClipboardPlacementSystemPrompt =
    "Insert the clipboard string once at the named place. Return only the message. Do not change "
    "any other words.";
inline constexpr std::string_view kClipboardDeferredNotice =
    "Say the message — the clipboard will be added as a link.";

// The user prompt of a refinement turn; at most the last 4 refinements shown.
std::string refinement_prompt(const std::vector<CommandReviewTurn>& turns,
                              const std::optional<std::string>& first_turn_context,
                              std::string_view new_instruction);
std::optional<std::string> first_turn_context_note(const std::optional<std::string>& selection,
                                                   const std::optional<std::string>& clipboard);

bool defers_clipboard_to_next_dictation(std::string_view utterance);
bool names_clipboard_placement_spot(std::string_view utterance);
std::string weave_clipboard_link(std::string_view dictated, std::string_view clipboard);
std::string clipboard_placement_prompt(std::string_view instruction, std::string_view dictated,
                                       std::string_view clipboard);
// The model's text when it holds the clipboard text once and no other change.
std::optional<std::string> accept_placed_clipboard(std::string_view dictated,
                                                   std::string_view clipboard,
                                                   std::string_view answer);

}  // namespace orvel::voice
