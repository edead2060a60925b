/*
 * Strips vocabulary-prompt text from a transcript in a fixed chain of passes over one working
 * string, each seeing only what the earlier ones left. Full copies of the prompt and runs of
 * listed terms are cut from the front, then from the end, then a single trailing term; the last
 * pass cuts nothing but keeps or drops the whole remainder. A pass that finds only prompt text
 * returns empty at once. The terms come from a set built out of the prompt, and the list passes
 * also accept near spellings through the edit distance.
 */
#include "stt/prompt_leak.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace orvel::stt {
namespace {

// One of these words anywhere in the remaining text makes the repetition pass keep it, as a sign
// of real speech.
constexpr std::array<std::string_view, 19> kStopWords = {
    "a",   "an",  "or",  "to",  "of",   "in",   "on",   "is",   "it",    "my",
    "the", "and", "but", "for", "with", "that", "this", "your", "please"};

bool is_separator(char32_t c) {
    return text::is_white_space(c) || c == ',' || c == '-' || c == ':' || c == ';';
}

bool is_sentence_end(char32_t c) {
    // The three code points are the ideographic full stop and the full-width question and
    // exclamation marks.
    return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF1F || c == 0xFF01;
}

bool is_ascii_punct(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

bool is_punct_not_apostrophe(char c) {
    // The apostrophe stays because it can belong to a word. Bytes of multi-byte UTF-8 characters
    // lie above 0x7E and do not match, so trimming byte by byte cannot cut such a character in
    // half.
    return c != '\'' && is_ascii_punct(c);
}

std::string_view trim_start_separators(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decoding advances j; i follows only once the character proved to be a separator, so the
        // first other character stays whole.
        std::size_t j = i;
        if (!is_separator(text::decode_next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end_separators(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = 0;
        if (!is_separator(text::decode_prev(s, end, start))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_punct_end(std::string_view s) {
    while (!s.empty() && is_punct_not_apostrophe(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_punct_both(std::string_view s) {
    while (!s.empty() && is_punct_not_apostrophe(s.front())) s.remove_prefix(1);
    return trim_punct_end(s);
}

// Empty fields are kept: "a,,b" gives three pieces and an empty string gives one. The list passes
// rely on this when they compare their count with the number of pieces, and joining with the same
// separator restores the text.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

std::string join_pieces(std::span<const std::string_view> pieces, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += sep;
        out += pieces[i];
    }
    return out;
}

// Split at white space, ',' and ';'; trimmed, lower-cased, empties dropped.
std::vector<std::string> word_list(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0, start = 0;
    auto flush = [&](std::size_t end) {
        const std::string_view piece = text::trim(s.substr(start, end - start));
        if (!piece.empty()) out.push_back(text::to_lower(piece));
    };
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = text::decode_next(s, i);
        if (text::is_white_space(c) || c == ',' || c == ';') {
            // The word ends where the separator begins (at), and the next one starts behind it
            // (i), however many bytes it takes.
            flush(at);
            start = i;
        }
    }
    // The last word has no separator behind it.
    flush(s.size());
    return out;
}

bool ends_with_sentence_end(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    return is_sentence_end(text::decode_prev(s, s.size(), start));
}

}  // namespace

VocabSet::VocabSet(std::vector<std::string> entries) {
    for (auto& e : entries) {
        if (!e.empty()) set_.insert(std::move(e));
    }
    // The set yields the terms in byte order and the sort is stable, so terms of equal length stay
    // in that order and the result does not depend on the order of the prompt. Lengths are in
    // bytes.
    ordered_.assign(set_.begin(), set_.end());
    std::stable_sort(
        ordered_.begin(), ordered_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

VocabSet VocabSet::from_prompt(std::string_view prompt) {
    std::vector<std::string> entries;
    const std::string_view p = text::trim(prompt);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= p.size(); ++i) {
        // The end of the text acts as a last separator, so the final term is stored too; it is
        // tested first to keep p[i] within range.
        if (i == p.size() || p[i] == ',' || p[i] == ';' || p[i] == '\n') {
            const std::string_view piece = text::trim(p.substr(start, i - start));
            if (!piece.empty()) entries.push_back(text::to_lower(piece));
            start = i + 1;
        }
    }
    return VocabSet(std::move(entries));
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<char32_t> x, y;
    for (std::size_t i = 0; i < a.size();) x.push_back(text::decode_next(a, i));
    for (std::size_t i = 0; i < b.size();) y.push_back(text::decode_next(b, i));
    if (x.empty()) return y.size();
    if (y.empty()) return x.size();
    // Two rows are enough: prev[j] is the distance between the first i-1 characters of x and the
    // first j of y, and cur is the row for i. "cat" to "cart" ends at 1, a single insertion.
    std::vector<std::size_t> prev(y.size() + 1), cur(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t subst = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
        }
        // The finished row becomes prev, which is why the result is read from there after the
        // loop.
        std::swap(prev, cur);
    }
    return prev[y.size()];
}

bool is_vocab_phonetic_match(std::string_view word, const VocabSet& vocabulary) {
    const std::string w = text::to_lower(word);
    if (vocabulary.empty()) return false;
    if (vocabulary.contains(w)) return true;
    for (const auto& entry : vocabulary.ordered()) {
        // A cheap length test in bytes that spares most unlike terms the full distance table.
        // "kubernets" against "kubernetes" differs by 1 in length and by one edit, so it matches.
        // The limit of two does not shrink for short words: "go" matches the term "c".
        const std::size_t diff =
            entry.size() > w.size() ? entry.size() - w.size() : w.size() - entry.size();
        if (diff <= 2 && edit_distance(w, entry) <= 2) return true;
    }
    return false;
}

std::string sanitize_prompt_leakage(std::string_view text_in,
                                    std::optional<std::string_view> prompt) {
    std::string cur(text::trim(text_in));
    if (!prompt || text::is_blank(*prompt)) return cur;
    const std::string_view p = text::trim(*prompt);
    const std::string p_lower = text::to_lower(p);

    // The whole prompt came back instead of speech, in any word order.
    {
        auto a = word_list(cur);
        auto b = word_list(p);
        if (!a.empty()) {
            // Sorting makes the order irrelevant but keeps repeats: "kafka redis" equals the
            // prompt "Redis, Kafka", while "redis redis kafka" does not and goes on to the later
            // passes.
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a == b) return {};
        }
    }

    // Copies of the prompt in front of the speech.
    while (text::to_lower(cur).starts_with(p_lower)) {
        const std::size_t k = p.size();
        std::string_view rest;
        if (cur.size() > k && text::is_char_boundary(cur, k))
            rest = std::string_view(cur).substr(k);
        // With the prompt "Redis, Kafka", the text "Redis, Kafka, redis, kafka: start now" becomes
        // "start now" after two rounds. The prompt is not blank here, so each round shortens the
        // text and the loop ends.
        rest = text::trim_start(trim_start_separators(rest));
        if (rest.empty()) return {};
        cur = std::string(rest);
    }

    const VocabSet vocab = VocabSet::from_prompt(p);
    // With a single term the list and trailing-term passes are skipped; such a prompt is removed
    // only as a full copy or by the repetition pass.
    const bool several_terms = vocab.size() >= 2;

    // A comma list of terms at the start.
    if (several_terms && cur.find(',') != std::string::npos) {
        const auto pieces = split_on(cur, ',');
        std::size_t count = 0;
        for (const auto piece : pieces) {
            const std::string_view t = text::trim(piece);
            if (t.empty() || !is_vocab_phonetic_match(t, vocab)) break;
            ++count;
        }
        // One matching piece is left alone, since speech may well begin with a term. "Redis,
        // Kafak, deploy it now" has two matches, the second by two edits, and leaves "deploy it
        // now".
        if (count >= 2) {
            if (count == pieces.size()) return {};
            const std::string rest = join_pieces(std::span(pieces).subspan(count), ",");
            cur = std::string(trim_start_separators(rest));
        }
    }

    // A copy of the prompt after the speech (a final full stop ignored).
    {
        std::size_t e0 = cur.size();
        while (e0 > 0 && (cur[e0 - 1] == '.' || cur[e0 - 1] == '!' || cur[e0 - 1] == '?')) --e0;
        // Where the copy ends. The text without its closing marks is tried first, then the full
        // text, which catches a prompt that itself ends in such a mark. "Ship it. redis, kafka."
        // leaves "Ship it.", as a full stop is not a separator.
        std::optional<std::size_t> e;
        if (text::to_lower(std::string_view(cur).substr(0, e0)).ends_with(p_lower)) {
            e = e0;
        } else if (text::to_lower(cur).ends_with(p_lower)) {
            e = cur.size();
        }
        if (e && *e > 0) {
            std::string_view head;
            if (*e >= p.size() && text::is_char_boundary(cur, *e - p.size())) {
                head = trim_end_separators(std::string_view(cur).substr(0, *e - p.size()));
            }
            if (head.empty()) return {};
            cur = std::string(head);
        }
    }

    // A comma list of terms at the end.
    if (several_terms && cur.find(',') != std::string::npos) {
        const auto pieces = split_on(cur, ',');
        std::size_t count = 0;
        // Counts from the last piece backwards and stops at the first that is no term, so terms
        // earlier in the speech are untouched.
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            std::string_view t = trim_punct_end(text::trim(*it));
            if (t.empty()) break;
            if (const std::size_t dot = t.rfind('.'); dot != std::string_view::npos) {
                const std::string_view after = t.substr(dot + 1);
                const bool short_suffix =
                    after.size() <= 4 && std::all_of(after.begin(), after.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                    });
                // A last dot with at most four ASCII letters behind it is dropped for the
                // comparison: "kafka.io" is looked up as "kafka".
                if (short_suffix) t = t.substr(0, dot);
            }
            if (!is_vocab_phonetic_match(t, vocab)) break;
            ++count;
        }
        if (count >= 2) {
            if (count == pieces.size()) return {};
            const std::string head =
                join_pieces(std::span(pieces).subspan(0, pieces.size() - count), ",");
            cur = std::string(trim_end_separators(head));
        }
    }

    // One term tacked on after the last sentence.
    if (several_terms) {
        const std::string lower = text::to_lower(cur);
        // The first term that fits the end decides, even if nothing is cut. Longest first matters:
        // in "Done. postgresql" the term "postgresql" is found before "sql", which would leave
        // "Done. postgre" in front, no sentence end, and stop the search.
        for (const auto& v : vocab.ordered()) {
            if (v.size() > lower.size() || !lower.ends_with(v)) continue;
            if (v.size() <= cur.size() && text::is_char_boundary(cur, cur.size() - v.size())) {
                const std::string_view head =
                    text::trim_end(std::string_view(cur).substr(0, cur.size() - v.size()));
                if (head.empty()) return {};
                // "We are done. Redis" loses the term, while "We moved to Redis" keeps it because
                // it belongs to the sentence.
                if (ends_with_sentence_end(head)) cur = std::string(head);
            }
            break;
        }
    }

    // One term repeated over most of the transcript.
    {
        std::vector<std::string_view> pieces;
        // With commas a piece may hold several words, so terms of more than one word can be
        // counted; without them each word stands alone.
        if (cur.find(',') != std::string::npos) {
            pieces = split_on(cur, ',');
        } else {
            pieces = text::split_white_space(cur);
        }
        std::vector<std::string_view> items;
        for (const auto piece : pieces) {
            const std::string_view item = trim_punct_both(text::trim(piece));
            if (!item.empty()) items.push_back(item);
        }
        if (items.empty()) return cur;
        for (const auto item : items) {
            for (const auto word : text::split_white_space(item)) {
                const std::string w = text::to_ascii_lower(trim_punct_both(word));
                if (std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end()) {
                    return cur;
                }
            }
        }
        std::size_t m = 0;
        for (const auto& v : vocab.ordered()) {
            std::size_t n = 0;
            for (const auto item : items) {
                if (text::eq_ignore_ascii_case(item, v)) ++n;
            }
            m = std::max(m, n);
        }
        // The most frequent term must occur at least three times and make up at least half of the
        // items: 3 of 6 drops the transcript, 3 of 7 keeps it.
        if (m < 3 || 2 * m < items.size()) return cur;
        return {};
    }
}

}  // namespace orvel::stt
