/*
 * Compares an answer with the transcript it was made from: it spots chat-style replies, speech
 * that was mostly lost and greetings or sign-offs nobody spoke, scores how much was kept or added,
 * and cuts off a repeat of the field's last words. Small helpers first reduce each text to words,
 * and they differ in what they drop, so both sides of a comparison go through the same one.
 * polish_reject_reason runs the yes-or-no checks in turn and gives the first that objects; the
 * scores and the cutting are separate calls. Only constant tables and a compiled pattern outlive a
 * call, so no call depends on an earlier one.
 */
#include "llm/answer_checks.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace orvel::llm {

namespace {

struct ReasonName {
    std::string_view text;
    PolishRejectReason value;
};
// Read in both directions, by value and by text, so one row keeps the two functions below in step.
// A value without a row is written as "unknown" and would not survive the round trip.
constexpr std::array<ReasonName, 5> kReasonNames{{
    {"chat_reply", PolishRejectReason::chat_reply},
    {"replaced_speech", PolishRejectReason::replaced_speech},
    {"invented_wrapper", PolishRejectReason::invented_wrapper},
    {"added_content", PolishRejectReason::added_content},
    {"unknown", PolishRejectReason::unknown},
}};

}  // namespace

std::string_view reject_reason_text(PolishRejectReason reason) {
    for (const auto& n : kReasonNames)
        if (n.value == reason) return n.text;
    return "unknown";
}

PolishRejectReason read_reject_reason(std::string_view text) {
    for (const auto& n : kReasonNames)
        if (n.text == text) return n.value;
    return PolishRejectReason::unknown;
}

}  // namespace orvel::llm

namespace orvel::llm::prompt {

namespace {

// Sorted, for the bisection in is_content_stopword.
constexpr std::array<std::string_view, 76> kStopwords = {
    "a",    "about",  "after", "also",  "an",   "and",  "are",   "as",    "at",   "be",   "because",
    "been", "before", "being", "but",   "by",   "can",  "could", "did",   "do",   "does", "down",
    "for",  "from",   "had",   "has",   "have", "here", "how",   "i",     "if",   "im",   "in",
    "into", "is",     "it",    "its",   "just", "may",  "me",    "might", "my",   "no",   "not",
    "of",   "on",     "or",    "our",   "out",  "over", "so",    "than",  "that", "the",  "their",
    "them", "then",   "there", "these", "they", "this", "those", "to",    "up",   "was",  "we",
    "were", "when",   "where", "which", "who",  "will", "with",  "would", "you",  "your"};

// Compared byte for byte with the start of the lower-cased, trimmed answer, so entries must be
// lower case. The closing space or punctuation matters: "sure " matches "sure thing" but not
// "surely".
constexpr std::array<std::string_view, 26> kOpeningPhrases = {"i cannot",
                                                              "i am unable",
                                                              "i can't do that",
                                                              "i can't help",
                                                              "i can't assist",
                                                              "i can't comply",
                                                              "i can't fulfill",
                                                              "i can't complete",
                                                              "i can't process",
                                                              "i can't provide",
                                                              "i can't generate",
                                                              "as an ai",
                                                              "sure!",
                                                              "sure,",
                                                              "sure ",
                                                              "of course",
                                                              "certainly",
                                                              "here's ",
                                                              "here is ",
                                                              "i'd be happy",
                                                              "i am happy",
                                                              "great question",
                                                              "i've polished",
                                                              "i have polished",
                                                              "i've cleaned",
                                                              "i have cleaned"};

// Searched for anywhere in the answer, not just at its start, and without asking whether the
// speaker said them.
constexpr std::array<std::string_view, 8> kMarkedPhrases = {
    "transcription is empty", "transcript is empty", "no speech detected", "no text detected",
    "here is the polished",   "here is the cleaned", "polished version:",  "cleaned version:"};

constexpr std::array<std::string_view, 4> kGreetingWords = {"hi", "hey", "dear", "hello"};

using Words = std::vector<std::string>;

// Each phrase is stored as plain_words would cut it, so case and punctuation in the text don't
// matter: "Best regards," becomes "best", "regards". The table is built on the first call and
// shared afterwards.
const std::array<Words, 8>& sign_off_phrases() {
    static const std::array<Words, 8> phrases = {{
        {"let", "me", "know", "if", "you", "have", "any", "questions"},
        {"let", "me", "know", "if", "you", "have", "questions"},
        {"best", "regards"},
        {"kind", "regards"},
        {"warm", "regards"},
        {"yours", "sincerely"},
        {"yours", "truly"},
        {"sincerely"},
    }};
    return phrases;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Pieces between characters that are not ASCII letters or digits; a
// non-ASCII character's bytes all separate.
template <class F>
void for_each_ascii_word(std::string_view s, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && is_ascii_alnum(s[i])) continue;
        if (i > start) f(s.substr(start, i - start));
        start = i + 1;
    }
}

// Lower-cased (Unicode), cut at everything but ASCII letters and digits.
Words plain_words(std::string_view text) {
    Words out;
    // Held in a named variable because the pieces passed to the lambda point into it; emplace_back
    // copies them out.
    const std::string lower = text::to_lower(text);
    for_each_ascii_word(lower, [&](std::string_view w) { out.emplace_back(w); });
    return out;
}

// Words reduced to at most five letters, so that inflected forms compare equal: "polished" and
// "polishing" both become "polis". Repeats stay in the list, which the count of added words relies
// on.
std::vector<std::string> fidelity_stems(std::string_view text) {
    std::vector<std::string> out;
    for_each_ascii_word(text, [&](std::string_view word) {
        // Must come before lower-casing, since the capitals mark where the pieces begin.
        for (auto piece : split_camel_case(word)) {
            if (piece.empty()) continue;
            std::string lower = text::to_ascii_lower(piece);
            // Tested on the whole piece, before the cut: "because" shortened to "becau" would no
            // longer be found among the stopwords.
            if (lower.size() < 3 || is_content_stopword(lower)) continue;
            lower.resize(std::min<std::size_t>(lower.size(), 5));
            out.push_back(std::move(lower));
        }
    });
    return out;
}

// Maximal runs of letters and digits, lower-cased.
Words letter_digit_words(std::string_view text) {
    // Unlike plain_words, this keeps letters outside ASCII, so accented words and other scripts
    // can be compared too. The parentheses are needed: FindAndConsume copies the group into `word`
    // while moving `input` past the match.
    static const RE2 kWord("([\\p{L}\\p{N}]+)");
    Words out;
    re2::StringPiece input(text.data(), text.size());
    std::string word;
    while (RE2::FindAndConsume(&input, kWord, &word)) out.push_back(text::to_lower(word));
    return out;
}

bool contains_sequence(const Words& haystack, const Words& needle) {
    // An empty needle must be refused here, as std::search reports it found at the start of the
    // haystack.
    if (needle.empty() || haystack.size() < needle.size()) return false;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

bool begins_with(const Words& words, const Words& prefix) {
    // The size test has to come first, because std::equal reads as many words as the prefix has.
    // An empty prefix matches everything, so callers must rule it out where that matters.
    return words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

std::optional<std::string_view> first_non_blank_line(std::string_view text) {
    for (auto line : text::split_lines(text))
        if (!text::is_blank(line)) return text::trim(line);
    return std::nullopt;
}

std::optional<std::string_view> last_non_blank_line(std::string_view text) {
    const auto lines = text::split_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!text::is_blank(*it)) return text::trim(*it);
    return std::nullopt;
}

// The answer opens with `phrase`, and the speaker did not open with it.
bool opens_as_chat(std::string_view lowered_answer, std::string_view phrase,
                   const Words* transcript_words) {
    if (!lowered_answer.starts_with(phrase)) return false;
    // Without a transcript the opening alone decides.
    if (!transcript_words) return true;
    // The phrase is cut into words like the transcript, so punctuation can't hide a match: for a
    // transcript starting "sure send it", the answer "Sure, send it." is let through, as "sure,"
    // reduces to "sure".
    const Words phrase_words = plain_words(phrase);
    return !begins_with(*transcript_words, phrase_words);
}

bool is_chat_reply(std::string_view answer, const Words* transcript_words) {
    const std::string lower = text::to_lower(answer);
    const std::string_view lowered = text::trim(lower);
    // A blank answer counts as a chat reply, so polish_reject_reason turns it down at its first
    // check.
    if (lowered.empty()) return true;
    for (auto phrase : kOpeningPhrases)
        if (opens_as_chat(lowered, phrase, transcript_words)) return true;
    for (auto phrase : kMarkedPhrases)
        if (lowered.find(phrase) != std::string_view::npos) return true;
    return false;
}

std::uint16_t clamp_count(std::size_t n) {
    // Limits before narrowing: 70000 becomes 65535, where a bare cast would wrap round to 4464.
    return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
}

// Byte offset just past the first `k` white-space-separated words of `s`
// (which starts with a word).
std::size_t after_words(std::string_view s, std::size_t k) {
    // For "foo  bar baz" and k = 2 this gives 8, the offset of the space after "bar"; that space
    // is left for the caller to trim. With fewer than k words it gives the size of `s`.
    std::size_t i = 0;
    for (std::size_t seen = 0; seen < k && i < s.size();) {
        // Through one word...
        while (i < s.size()) {
            // Decoding advances a copy, so `i` still stands at the start of the character that
            // ends the run.
            std::size_t next = i;
            if (text::is_white_space(text::decode_next(s, next))) break;
            i = next;
        }
        ++seen;
        // ...and the white space after it, unless it was the last word wanted.
        if (seen == k) break;
        while (i < s.size()) {
            std::size_t next = i;
            if (!text::is_white_space(text::decode_next(s, next))) break;
            i = next;
        }
    }
    return i;
}

}  // namespace

bool is_content_stopword(std::string_view word) {
    // An exact match on bytes, so the word must already be lower case.
    return std::binary_search(kStopwords.begin(), kStopwords.end(), word);
}

// The distinct words of three or more characters that aren't stopwords. They are kept whole,
// neither shortened nor split at capitals as fidelity_stems does.
std::unordered_set<std::string> content_token_set(std::string_view text) {
    std::unordered_set<std::string> out;
    const std::string lower = text::to_lower(text);
    for_each_ascii_word(lower, [&](std::string_view w) {
        if (w.size() >= 3 && !is_content_stopword(w)) out.emplace(w);
    });
    return out;
}

std::vector<std::string_view> split_camel_case(std::string_view word) {
    // An empty word comes back as one empty piece, not as an empty list.
    if (word.size() <= 1) return {word};
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t j = 1; j < word.size(); ++j) {
        if (!upper(word[j])) continue;
        const bool after_lower = lower(word[j - 1]);
        // Cuts before the last capital of a run when a small letter follows: "parseHTTPResponse"
        // gives "parse", "HTTP", "Response". A capital after a digit starts no piece, so
        // "utf8Text" stays whole.
        const bool ends_capitals = upper(word[j - 1]) && j + 1 < word.size() && lower(word[j + 1]);
        if (after_lower || ends_capitals) {
            out.push_back(word.substr(start, j - start));
            start = j;
        }
    }
    out.push_back(word.substr(start));
    return out;
}

bool is_llm_meta_refusal_or_explanation(std::string_view answer) {
    // With no transcript to excuse them, opening phrases count even if the speaker dictated them.
    return is_chat_reply(answer, nullptr);
}

bool polish_replaced_transcript(std::string_view transcript, std::string_view answer) {
    const auto spoken = content_token_set(transcript);
    // Up to seven distinct content words are too few for a share to mean much, so short
    // transcripts pass; this also keeps the division below from having a zero divisor.
    if (spoken.size() <= 7) return false;
    const auto kept_set = content_token_set(answer);
    std::size_t kept = 0;
    for (const auto& t : spoken)
        if (kept_set.contains(t)) ++kept;
    const float share = static_cast<float>(kept) / static_cast<float>(spoken.size());
    // With eight spoken words, keeping three (0.375) counts as replaced and keeping four (0.5)
    // does not.
    return share < 0.45f;
}

bool polish_invented_wrapper(std::string_view transcript, std::string_view answer) {
    if (text::is_blank(answer)) return false;
    const Words spoken = plain_words(transcript);
    const std::unordered_set<std::string> spoken_set(spoken.begin(), spoken.end());
    const Words written = plain_words(answer);

    if (auto first = first_non_blank_line(answer)) {
        const Words words = plain_words(*first);
        // A greeting needs something after it on the first line: "Hi Tom," is flagged unless "hi"
        // occurs anywhere in the transcript, while a line with just "Hi" is not.
        if (words.size() >= 2 &&
            std::find(kGreetingWords.begin(), kGreetingWords.end(), words.front()) !=
                kGreetingWords.end() &&
            !spoken_set.contains(words.front()))
            return true;
    }
    for (const auto& phrase : sign_off_phrases())
        if (contains_sequence(written, phrase) && !contains_sequence(spoken, phrase)) return true;
    if (auto last = last_non_blank_line(answer)) {
        const Words words = plain_words(*last);
        // The last line must hold nothing else: "Thanks!" is tested, "Thanks for the report" is
        // not.
        const bool thanks = words == Words{"thanks"} || words == Words{"thank", "you"};
        if (thanks && !contains_sequence(spoken, words)) return true;
    }
    return false;
}

// The order decides which reason is reported when several apply. An empty result means that none
// of the three checks objected; added_content is not among the reasons given here.
std::optional<PolishRejectReason> polish_reject_reason(std::string_view transcript,
                                                       std::string_view answer) {
    const Words spoken = plain_words(transcript);
    if (is_chat_reply(answer, &spoken)) return PolishRejectReason::chat_reply;
    if (polish_replaced_transcript(transcript, answer)) return PolishRejectReason::replaced_speech;
    if (polish_invented_wrapper(transcript, answer)) return PolishRejectReason::invented_wrapper;
    return std::nullopt;
}

std::optional<PolishFidelityScores> polish_fidelity_scores(
    std::string_view transcript, const std::optional<std::string>& selected_text,
    std::string_view answer) {
    const auto spoken_list = fidelity_stems(transcript);
    const std::unordered_set<std::string> spoken(spoken_list.begin(), spoken_list.end());
    // Without a spoken stem there is nothing to measure against, and the share of kept words would
    // divide by zero.
    if (spoken.empty()) return std::nullopt;
    const auto written = fidelity_stems(answer);
    const std::unordered_set<std::string> written_set(written.begin(), written.end());
    std::unordered_set<std::string> selected;
    if (selected_text) {
        // Stems of the selected text excuse words in the answer from counting as added, but don't
        // raise the kept share.
        for (auto& s : fidelity_stems(*selected_text)) selected.insert(std::move(s));
    }

    std::size_t kept = 0;
    for (const auto& t : spoken)
        if (written_set.contains(t)) ++kept;
    std::size_t added = 0;
    // Goes through the list, not the set, so repeats count each time. For "send report Monday"
    // answered by "Send report tomorrow, tomorrow", kept is 2 of 3 and added is 2 of 4.
    for (const auto& w : written)
        if (!spoken.contains(w) && !selected.contains(w)) ++added;

    PolishFidelityScores out;
    out.kept = static_cast<float>(kept) / static_cast<float>(spoken.size());
    out.added =
        written.empty() ? 0.0f : static_cast<float>(added) / static_cast<float>(written.size());
    out.spoken_words = clamp_count(spoken.size());
    out.added_words = clamp_count(added);
    return out;
}

std::optional<std::string> strip_repeated_field_tail(const std::optional<std::string>& field_text,
                                                     std::string_view transcript,
                                                     std::string_view output) {
    if (!field_text) return std::nullopt;
    const std::string_view field = text::trim_end(*field_text);
    if (field.empty() || field.ends_with("\u2026")) return std::nullopt;
    const auto newline = field.rfind('\n');
    const std::string_view last_line =
        text::trim(newline == std::string_view::npos ? field : field.substr(newline + 1));
    const auto tail = text::split_white_space(last_line);
    const std::string_view body = text::trim_start(output);
    const auto words = text::split_white_space(body);

    std::size_t matched = 0;
    // Tries the longest overlap first, so that the whole repeat goes: for a field ending "no no"
    // and the output "no no way", starting from one word would leave "no way". Words are compared
    // without regard to case but with their punctuation.
    for (std::size_t k = tail.size(); k >= 1; --k) {
        if (words.size() < k) continue;
        bool same = true;
        for (std::size_t i = 0; i < k && same; ++i)
            same = text::to_lower(tail[tail.size() - k + i]) == text::to_lower(words[i]);
        if (same) {
            matched = k;
            break;
        }
    }
    if (matched == 0) return std::nullopt;

    std::string candidate;
    for (std::size_t i = tail.size() - matched; i < tail.size(); ++i) {
        if (!candidate.empty()) candidate += ' ';
        candidate += tail[i];
    }
    // If the transcript itself starts with the repeated words, the speaker said them and they
    // stay. A repeat made of punctuation alone has no words here; the empty test keeps begins_with
    // from taking it as spoken, so it is still cut.
    const Words repeated = letter_digit_words(candidate);
    if (!repeated.empty() && begins_with(letter_digit_words(transcript), repeated))
        return std::nullopt;

    // Cuts the original text instead of joining `words` again, so line breaks and spacing in the
    // remainder survive.
    const std::string_view rest = text::trim_start(body.substr(after_words(body, matched)));
    // An output that is nothing but the repeat is left alone, so the caller never gets an empty
    // string.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

}  // namespace orvel::llm::prompt
