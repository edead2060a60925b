/*
 * Builds the texts for refining a command's answer over several turns, and handles clipboard text
 * that is to go into a dictated message. A review keeps its turns in order, with the original
 * request at the front, and the prompt builder quotes that turn and the latest refinements. For
 * the clipboard, phrase lists detect the wish and a named spot; the text is then either appended
 * directly or placed through a prompt, whose answer has its own acceptance check. The functions do
 * not call the model themselves.
 */
#include "voice/command_review.hpp"

#include <array>

#include "common/text.hpp"
#include "llm/context.hpp"

namespace orvel::voice {

namespace {

constexpr std::string_view kFence = "\"\"\"";
constexpr std::size_t kShownRefinements = 4;
// Limits the selection and the clipboard separately, then the joined note once more.
constexpr std::size_t kContextChars = 2000;

// Entries must be lower-case, as they are sought in lowered text. Apostrophes are not normalised
// here, hence both "i've" and "ive".
constexpr std::array<std::string_view, 4> kClipboardWords = {"clipboard", "what i copied",
                                                             "what i've copied", "what ive copied"};
constexpr std::array<std::string_view, 9> kNextDictationWords = {
    "dictate next",    "dictation below",     "next dictation",
    "what i say next", "what i dictate next", "in what i dictate",
    "in what i say",   "in that message",     "in my message"};
constexpr std::array<std::string_view, 12> kPlacementSpots = {
    "after the first sentence", "after the first", "after hello",   "put it after",
    "place it after",           "insert it after", "put it before", "place it before",
    "before the last",          "at the end",      "at the start",  "at the beginning"};

// This is a plain substring search without word boundaries, so "clipboards" also counts as
// "clipboard".
template <std::size_t N>
bool contains_any(const std::string& lower, const std::array<std::string_view, N>& list) {
    for (auto phrase : list)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

void append_fenced(std::string& out, std::string_view value) {
    out += kFence;
    out += '\n';
    out += value;
    out += '\n';
    out += kFence;
    out += '\n';
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto w : text::split_white_space(text))
        if (!w.empty()) out.push_back(w);
    return out;
}

}  // namespace

ActiveCommandReview ActiveCommandReview::from_first_turn(
    std::string command_id, std::string command_name, std::string instruction, std::string answer,
    std::optional<std::string> first_turn_context) {
    ActiveCommandReview review;
    review.command_id = std::move(command_id);
    review.command_name = std::move(command_name);
    // The turn takes copies, so it has to be stored before the moves below empty the parameters.
    // Afterwards instruction and answer equal those of the last turn, which push_refinement keeps
    // true.
    review.turns.push_back({instruction, answer});
    review.instruction = std::move(instruction);
    review.answer = std::move(answer);
    review.first_turn_context = std::move(first_turn_context);
    return review;
}

void ActiveCommandReview::push_refinement(std::string new_instruction, std::string new_answer) {
    turns.push_back({new_instruction, new_answer});
    instruction = std::move(new_instruction);
    answer = std::move(new_answer);
}

std::string refinement_prompt(const std::vector<CommandReviewTurn>& turns,
                              const std::optional<std::string>& first_turn_context,
                              std::string_view new_instruction) {
    std::string out;
    // Without this branch, front() below would be called on an empty vector.
    if (turns.empty()) {
        out = "Current answer is empty.\n\nRefinement instruction: ";
        out += new_instruction;
        return out;
    }
    out += "Original request:\n";
    out += turns.front().instruction;
    out += '\n';
    if (first_turn_context && !text::trim(*first_turn_context).empty()) {
        out += "\nContext from first turn:\n";
        out += text::trim(*first_turn_context);
        out += '\n';
    }
    out += "\nOriginal answer:\n";
    append_fenced(out, turns.front().answer);
    // Turn 0 is the original, so refinement r is turns[r]. With 7 turns there are 6 refinements:
    // the first 2 are reported as omitted, and 3 to 6 are shown under their real numbers.
    const std::size_t refinements = turns.size() - 1;
    const std::size_t omitted =
        refinements > kShownRefinements ? refinements - kShownRefinements : 0;
    if (omitted > 0) {
        out += "\n(" + std::to_string(omitted) + " earlier refinement ";
        out += omitted == 1 ? "pass" : "passes";
        out += " omitted.)\n";
    }
    for (std::size_t r = omitted + 1; r <= refinements; ++r) {
        out += "\nRefinement " + std::to_string(r) + ":\n";
        out += turns[r].instruction;
        out += "\n\nAnswer after that:\n";
        append_fenced(out, turns[r].answer);
    }
    out += "\nRefinement instruction: ";
    out += new_instruction;
    return out;
}

std::optional<std::string> first_turn_context_note(const std::optional<std::string>& selection,
                                                   const std::optional<std::string>& clipboard) {
    std::vector<std::string> parts;
    if (selection && !text::trim(*selection).empty())
        parts.push_back("Selection:\n" +
                        llm::context::truncate_str(text::trim(*selection), kContextChars));
    if (clipboard && !text::trim(*clipboard).empty())
        parts.push_back("Clipboard:\n" +
                        llm::context::truncate_str(text::trim(*clipboard), kContextChars));
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += "\n\n";
        joined += parts[i];
    }
    // The selection stands first, so a long one leaves the clipboard little or no room in the
    // note.
    return llm::context::truncate_str(joined, kContextChars);
}

bool defers_clipboard_to_next_dictation(std::string_view utterance) {
    const std::string lower = text::to_ascii_lower(utterance);
    return contains_any(lower, kClipboardWords) && contains_any(lower, kNextDictationWords);
}

bool names_clipboard_placement_spot(std::string_view utterance) {
    return contains_any(text::to_ascii_lower(utterance), kPlacementSpots);
}

std::string weave_clipboard_link(std::string_view dictated, std::string_view clipboard) {
    const auto d = text::trim(dictated);
    const auto c = text::trim(clipboard);
    if (c.empty()) return std::string(d);
    if (d.empty()) return std::string(c);
    // A message that already holds the clipboard text is returned trimmed, so the text is not
    // added twice.
    if (d.find(c) != std::string_view::npos) return std::string(d);
    std::string out(d);
    out += ' ';
    out += c;
    return out;
}

std::string clipboard_placement_prompt(std::string_view instruction, std::string_view dictated,
                                       std::string_view clipboard) {
    std::string out =
        "Insert the clipboard string into the dictated message at the place the speaker named. "
        "Return only the message. Do not change any other words.\n\nClipboard:\n";
    append_fenced(out, text::trim(clipboard));
    out += "\nDictated message:\n";
    append_fenced(out, text::trim(dictated));
    out += "\nPlacement instruction:\n";
    out += text::trim(instruction);
    return out;
}

// Accepts a placement only if the clipboard text occurs exactly once and removing it leaves the
// dictated words, in order and with the same case and punctuation. For "see you there" and "abc",
// "see you abc there" passes, while "See you abc there" gives none. Differences in white space are
// ignored.
std::optional<std::string> accept_placed_clipboard(std::string_view dictated,
                                                   std::string_view clipboard,
                                                   std::string_view answer) {
    const auto d = text::trim(dictated);
    const auto c = text::trim(clipboard);
    const auto a = text::trim(answer);
    // The check for an empty clipboard also keeps the search below finite, as an empty needle
    // would be found without pos moving on.
    if (d.empty() || c.empty() || a.empty()) return std::nullopt;
    std::size_t count = 0;
    std::size_t at = std::string_view::npos;
    for (std::size_t pos = a.find(c); pos != std::string_view::npos;
         pos = a.find(c, pos + c.size())) {
        if (count == 0) at = pos;
        ++count;
    }
    if (count != 1) return std::nullopt;
    std::string rest(a.substr(0, at));
    rest += a.substr(at + c.size());
    if (words(rest) != words(d)) return std::nullopt;
    return std::string(a);
}

}  // namespace orvel::voice
