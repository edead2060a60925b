/*
 * Drops words that a transcript places over audio too quiet to hold them. Both filters measure the
 * samples under each word's time stamps through an Audio object, then cut the matching stretch out
 * of the text. The first works backwards from the end of the text; the second looks for runs
 * anywhere and must first align the words with the text's white-space tokens. Words leave the
 * caller's vector only together with their text, so a stretch that cannot be located leaves both
 * as they were.
 */
#include "stt/silence_trim.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/text.hpp"

namespace orvel::stt {
namespace {

// How far a word's end may lie past the end of the recording before the time stamp alone counts
// against it.
constexpr std::uint32_t kEndAllowanceMs = 150;
constexpr std::uint32_t kMinPhraseMs = 220;
constexpr std::size_t kMinRunWords = 3;
// Token positions tried beyond the cursor when aligning a word, so at most seven starts per word.
constexpr std::size_t kLookAhead = 6;

// What the filters need to know about one window's audio.
struct Audio {
    std::span<const float> samples;
    float threshold;
    std::uint64_t rate;
    std::uint32_t length_ms;
    std::uint32_t allowance_ms;
    std::uint64_t required_loud;

    // A sample rate of 0 becomes 1, which keeps the divisions by `rate` defined.
    Audio(std::span<const float> s, float t, std::uint32_t sample_rate)
        : samples(s), threshold(t), rate(sample_rate == 0 ? 1 : sample_rate) {
        // 80,000 samples at 16 kHz give 5000 ms and an allowance of 5150 ms. Both values stop at
        // the 32-bit maximum, since a wrapped allowance would be tiny and put every word outside
        // the recording.
        const std::uint64_t ms = static_cast<std::uint64_t>(s.size()) * 1000 / rate;
        length_ms = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
        allowance_ms = length_ms > std::numeric_limits<std::uint32_t>::max() - kEndAllowanceMs
                           ? std::numeric_limits<std::uint32_t>::max()
                           : length_ms + kEndAllowanceMs;
        // A fiftieth of a second of samples, 320 at 16 kHz. The floor of 1 matters for rates under
        // 50, where a requirement of 0 would let a fully quiet span pass as speech.
        required_loud = std::max<std::uint64_t>(rate / 50, 1);
    }

    // Loud samples under [a, b] ms; none when the span is empty.
    std::optional<std::uint64_t> loud_count(std::uint32_t a_ms, std::uint32_t b_ms) const {
        // At 16 kHz, 100 to 350 ms covers samples 1600 up to but not including 5600. The end is
        // cut to the recording, so a word that starts past it, or whose times are reversed, yields
        // no count.
        const std::uint64_t from = static_cast<std::uint64_t>(a_ms) * rate / 1000;
        const std::uint64_t to =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(b_ms) * rate / 1000, samples.size());
        if (to <= from) return std::nullopt;
        std::uint64_t loud = 0;
        for (std::uint64_t i = from; i < to; ++i) {
            if (std::fabs(samples[i]) > threshold) ++loud;
        }
        return loud;
    }
};

bool is_closing_mark(char32_t c) {
    switch (c) {
        case '.':
        case '!':
        case '?':
        case ',':
        case ':':
        case ';':
        case '"':
        case '\'':
        case 0x2026:
        case 0x3002:
        case 0xFF01:
        case 0xFF1F:
        case 0x2018:
        case 0x2019:
        case 0x201C:
        case 0x201D: return true;
        default: return false;
    }
}

// Decodes whole characters from the back, because a closing mark may take several UTF-8 bytes;
// `start` receives the offset where the last character begins.
std::string_view strip_closing_marks(std::string_view s) {
    s = text::trim_end(s);
    while (!s.empty()) {
        std::size_t start = 0;
        if (!is_closing_mark(text::decode_prev(s, s.size(), start))) break;
        s = s.substr(0, start);
    }
    return text::trim_end(s);
}

struct Token {
    std::size_t begin;
    std::size_t end;
};

// Keeps byte offsets into `s` instead of views, so the tokens stay usable after the string they
// came from is replaced by a shortened one.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    for (std::string_view piece : text::split_white_space(s)) {
        const auto begin = static_cast<std::size_t>(piece.data() - s.data());
        out.push_back({begin, begin + piece.size()});
    }
    return out;
}

// Compares letters only, so "Hello," matches "hello". When either side has no ASCII letters, as
// with numbers or other scripts, the trimmed pieces must be identical: "42" does not match "42.".
bool piece_matches(std::string_view piece, std::string_view token) {
    const std::string a = norm_word_alpha(piece);
    const std::string b = norm_word_alpha(token);
    if (!a.empty() && !b.empty()) return a == b;
    return text::trim(piece) == text::trim(token);
}

}  // namespace

// Digits, punctuation and the bytes of non-ASCII characters vanish, so "42" gives an empty string
// and callers must expect one.
std::string norm_word_alpha(std::string_view word) {
    std::string out;
    for (char c : word) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c >= 'a' && c <= 'z') {
            out.push_back(c);
        }
    }
    return out;
}

std::string strip_trailing_silence_hallucination(std::string_view text_in,
                                                 std::vector<SttWord>& words,
                                                 std::span<const float> samples,
                                                 float amplitude_threshold,
                                                 std::uint32_t sample_rate) {
    std::string current(text_in);
    if (words.size() < 2) return current;
    const Audio audio(samples, amplitude_threshold, sample_rate);

    while (words.size() >= 2) {
        const SttWord& thank = words[words.size() - 2];
        const SttWord& you = words[words.size() - 1];
        if (norm_word_alpha(thank.text) != "thank" || norm_word_alpha(you.text) != "you") break;

        const std::uint32_t start = thank.start_ms;
        // The later of the two ends is used, and reversed times give length 0, which fails the
        // minimum length instead of wrapping to a huge value.
        const std::uint32_t end = std::max(thank.end_ms, you.end_ms);
        const std::uint32_t length = end >= start ? end - start : 0;
        const auto loud = audio.loud_count(start, end);
        // One failed condition is enough to distrust the pair. In a 5000 ms recording, an end at
        // 5200 ms exceeds the 5150 ms allowance, however loud the samples are.
        const bool real_speech = loud && start < audio.length_ms && end <= audio.allowance_ms &&
                                 length >= kMinPhraseMs && *loud >= audio.required_loud;
        if (real_speech) break;

        // Only a view is stripped; `current` keeps its closing marks if the loop breaks below.
        const std::string_view stripped = strip_closing_marks(current);
        // 9 is the byte length of "thank you". The text must end in exactly that phrase with a
        // single space, ignoring ASCII case; otherwise the words stay too.
        if (stripped.size() < 9) break;
        const std::size_t cut = stripped.size() - 9;
        // The boundary test comes first, so the cut cannot land inside a multi-byte character.
        if (!text::is_char_boundary(stripped, cut) ||
            !text::eq_ignore_ascii_case(stripped.substr(cut), "thank you")) {
            break;
        }
        // "Send it. Thank you." becomes "Send it.", as only white space is trimmed after the cut.
        // Dropping both words exposes the pair before them to the next round.
        current = std::string(text::trim_end(stripped.substr(0, cut)));
        words.resize(words.size() - 2);
    }
    return current;
}

std::string strip_silent_word_runs(std::string_view text_in, std::vector<SttWord>& words,
                                   std::span<const float> samples, float amplitude_threshold,
                                   std::uint32_t sample_rate) {
    const Audio audio(samples, amplitude_threshold, sample_rate);

    std::vector<bool> silent(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const SttWord& w = words[i];
        const auto loud = audio.loud_count(w.start_ms, w.end_ms);
        // Unlike the "thank you" filter, there is no minimum length here, since short words are
        // normal; an empty span counts as silent.
        silent[i] = w.start_ms >= audio.length_ms || w.end_ms > audio.allowance_ms || !loud ||
                    *loud < audio.required_loud;
    }

    struct Run {
        std::size_t first;
        std::size_t count;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < words.size();) {
        if (!silent[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < words.size() && silent[j]) ++j;
        // Flags 0 1 1 1 0 1 1 give one run, first 1 and count 3; the closing pair is too short and
        // stays.
        if (j - i >= kMinRunWords) runs.push_back({i, j - i});
        i = j;
    }
    std::string current(text_in);
    if (runs.empty()) return current;

    // Align every word with the text's tokens, moving forward only.
    const std::vector<Token> tokens = tokenize(current);
    struct Span {
        std::size_t first_token;
        std::size_t last_token;
    };
    std::vector<std::optional<Span>> aligned(words.size());
    std::size_t cursor = 0;
    // Loud words are aligned as well, so the cursor keeps pace and a repeated word in a silent run
    // is less likely to match an earlier copy in the text.
    for (std::size_t w = 0; w < words.size(); ++w) {
        const auto pieces = text::split_white_space(words[w].text);
        const std::size_t n = pieces.size();
        if (n == 0 || n > tokens.size()) continue;
        // The check above keeps the subtraction from going below zero. If the cursor is already
        // past the bound, the loop does not run and the word stays unaligned.
        const std::size_t bound = std::min(cursor + kLookAhead, tokens.size() - n);
        for (std::size_t s = cursor; s <= bound; ++s) {
            bool all = true;
            for (std::size_t k = 0; k < n && all; ++k) {
                const Token& t = tokens[s + k];
                all = piece_matches(pieces[k],
                                    std::string_view(current).substr(t.begin, t.end - t.begin));
            }
            if (all) {
                aligned[w] = Span{s, s + n - 1};
                // Moves past all tokens of the match, as one word may hold several pieces. A word
                // without a match leaves the cursor alone.
                cursor = s + n;
                break;
            }
        }
    }

    // Last run first, so the token offsets of earlier runs stay valid.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        bool removable = true;
        for (std::size_t k = 0; k < it->count && removable; ++k) {
            const auto& a = aligned[it->first + k];
            if (!a) {
                removable = false;
            } else if (k > 0) {
                // The run must cover adjacent tokens. With words on tokens 4 and 6, cutting from
                // first to last would also delete token 5, which belongs to no word of the run.
                removable = a->first_token == aligned[it->first + k - 1]->last_token + 1;
            }
        }
        if (!removable) continue;
        const Token& first = tokens[aligned[it->first]->first_token];
        const Token& last = tokens[aligned[it->first + it->count - 1]->last_token];
        const std::string_view view(current);
        const std::string_view prefix = text::trim_end(view.substr(0, first.begin));
        const std::string_view suffix = text::trim_start(view.substr(last.end));
        // Built apart from `current`, because prefix and suffix are views into it. Exactly one
        // space closes the gap, and none is added at either end of the text.
        std::string joined;
        if (prefix.empty()) {
            joined = std::string(suffix);
        } else if (suffix.empty()) {
            joined = std::string(prefix);
        } else {
            joined = std::string(prefix) + " " + std::string(suffix);
        }
        current = std::move(joined);
        // Erasing from the back also keeps the word indexes of the earlier runs valid.
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(it->first),
                    words.begin() + static_cast<std::ptrdiff_t>(it->first + it->count));
    }
    return current;
}

}  // namespace orvel::stt
