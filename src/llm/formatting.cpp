/*
 * Turns dictated text into the text to insert, plus at most one quick edit on the previous
 * insertion. The entry point is format_text_granular: a polished text is only trimmed, while any
 * other passes through snippet expansion, the check for a lone spoken command, the custom rules
 * and the final trim, in that order. Snippets and rules share one compile-and-replace path and
 * differ in whether pattern and replacement are read literally. The amount to delete comes from
 * the previous text when it is known, otherwise from the caller's count. Nothing is kept between
 * calls.
 */
#include "llm/formatting.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include "common/text.hpp"

namespace orvel::llm::formatting {

namespace {

// Dropped from both ends of a possible command. The set holds code points, not bytes, so the UTF-8
// text has to be decoded one character at a time before it is compared.
constexpr std::u32string_view kEdgePunctuation =
    U".!?,:;-\u2026\u2014\u3002\uFF01\uFF1F\"'\u2018\u2019\u201C\u201D";
// Commas, colons and semicolons are left out on purpose of the sentence count: "First, second." is
// one sentence and is deleted whole.
constexpr std::u32string_view kSentenceTerminators = U".!?\u2026\u3002\uFF01\uFF1F";

bool in(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

// Saturates at the 32-bit maximum, because a plain cast would wrap: 4294967296 characters would
// become 0 presses.
std::uint32_t edit_count(std::uint64_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// `$name`, `${name}`, `$$` and `$0`.. in a rule's replacement; a name the
// pattern lacks gives nothing, a `$` not followed by a name stays.
std::string expand_template(std::string_view tmpl, const RE2& re,
                            const std::vector<re2::StringPiece>& groups) {
    auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    // A name made only of digits is a group number, anything else a named group. Callers never
    // pass an empty name, which all_of would take for a number.
    auto group_text = [&](std::string_view name) -> std::string_view {
        std::size_t index = 0;
        if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // At most nine digits reach stoul, so the value fits even a 32-bit unsigned long and
            // cannot throw for its range.
            if (name.size() > 9) return {};
            index = std::stoul(std::string(name));
        } else {
            const auto& named = re.NamedCapturingGroups();
            auto it = named.find(std::string(name));
            if (it == named.end()) return {};
            index = static_cast<std::size_t>(it->second);
        }
        // A group that took no part in the match has a null data pointer, as the "b" group has
        // when (a)|(b) matches "a"; it expands to nothing, like a number beyond the last group.
        if (index >= groups.size() || groups[index].data() == nullptr) return {};
        return {groups[index].data(), groups[index].size()};
    };
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '$') {
            out += tmpl[i];
            continue;
        }
        if (i + 1 < tmpl.size() && tmpl[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
            const auto close = tmpl.find('}', i + 2);
            // The braces need a closing mark and at least one name character between them.
            // Otherwise, as in "${}" or "${a b}", the "$" is written and the rest follows as plain
            // text.
            if (close != std::string_view::npos && close > i + 2 &&
                std::all_of(tmpl.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                            tmpl.begin() + static_cast<std::ptrdiff_t>(close), is_name_char)) {
                out += group_text(tmpl.substr(i + 2, close - i - 2));
                i = close;
                continue;
            }
            out += '$';
            continue;
        }
        // An unbraced name runs as far as it can: "$1st" asks for a group called "1st" and gives
        // nothing, while "${1}st" gives group 1 followed by "st".
        std::size_t end = i + 1;
        while (end < tmpl.size() && is_name_char(tmpl[end])) ++end;
        if (end == i + 1) {
            out += '$';
            continue;
        }
        out += group_text(tmpl.substr(i + 1, end - i - 1));
        // The loop's own ++i then lands on the first character after the name.
        i = end - 1;
    }
    return out;
}

// Replaces every non-overlapping match, left to right; an empty match right
// where the previous one ended is passed over, as is usual.
std::string replace_all(std::string_view text, const RE2& re, std::string_view replacement,
                        bool literal_replacement) {
    // One more than the pattern's groups, because slot 0 holds the whole match.
    const int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
    const re2::StringPiece input(text.data(), text.size());
    std::string out;
    // Text before cursor has already been written or replaced; pos is where the next search
    // starts. They part only when an empty match is passed over: pos moves on, and the skipped
    // character is copied later.
    std::size_t cursor = 0;
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    while (pos <= text.size()) {
        // The whole input goes in with a start offset instead of a cut-off rest, so "^" and "\b"
        // still judge a position by the text before it.
        if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) break;
        const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
        const std::size_t end = start + groups[0].size();
        // With "x*" replaced by "-" in "xa", the first match covers "x", the empty one at offset 1
        // is passed over here, and the one at offset 2 counts, which gives "-a-".
        if (start == end && last_end && *last_end == start) {
            if (start >= text.size()) break;
            std::size_t next = start;
            // Steps by a whole character, so the next search never starts inside a UTF-8 sequence.
            text::decode_next(text, next);
            pos = next;
            continue;
        }
        out.append(text.substr(cursor, start - cursor));
        if (literal_replacement)
            out += replacement;
        else
            out += expand_template(replacement, re, groups);
        cursor = end;
        last_end = end;
        if (end == start) {
            if (end >= text.size()) break;
            std::size_t next = end;
            text::decode_next(text, next);
            // The character after an empty match is kept as it is.
            out.append(text.substr(end, next - end));
            cursor = next;
            pos = next;
        } else {
            pos = end;
        }
    }
    out.append(text.substr(std::min(cursor, text.size())));
    return out;
}

// Matching ignores case for snippets and rules alike. A pattern that RE2 refuses gives null
// without logging, and the callers then leave out that one entry and go on.
std::unique_ptr<RE2> compile(std::string_view pattern, bool literal) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_literal(literal);
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) return nullptr;
    return re;
}

std::string expand_snippets(std::string text, const std::vector<config::Snippet>& snippets) {
    std::vector<const config::Snippet*> order;
    for (const auto& s : snippets) order.push_back(&s);
    // Longer triggers go first, so "my address" is replaced before "address" can break it up.
    // Length is in bytes, and equal lengths keep the user's order. Each pass works on the result
    // of the one before, so a shorter trigger inside an earlier expansion is expanded too.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return a->trigger.size() > b->trigger.size();
    });
    for (const auto* s : order) {
        if (s->trigger.empty()) continue;
        auto re = compile(s->trigger, true);
        if (!re) continue;
        // The expansion is the user's text: "$100" stays "$100".
        text = replace_all(text, *re, s->expansion, true);
    }
    return text;
}

// Rules run in list order, each on the output of the previous one, so reordering them can change
// the result.
std::string apply_rules(std::string text, const std::vector<config::FormattingRule>& rules) {
    for (const auto& rule : rules) {
        if (!rule.enabled || rule.pattern.empty()) continue;
        auto re = compile(rule.pattern, !rule.is_regex);
        if (!re) continue;
        // Only a pattern the user wrote as an expression has groups to name;
        // a literal rule's replacement is inserted as written.
        text = replace_all(text, *re, rule.replacement, !rule.is_regex);
    }
    return text;
}

// A previous text that counts as 0 characters is treated like an unknown one and yields the
// fallback.
std::uint64_t delete_count(std::optional<std::string_view> previous, std::uint64_t fallback,
                           bool last_sentence) {
    std::uint64_t count = 0;
    if (previous)
        count = last_sentence ? last_sentence_chars(*previous) : text::char_count(*previous);
    if (!previous || count == 0) count = fallback;
    return count;
}

}  // namespace

std::string trim_horizontal_whitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool inline_command_flags(const config::AppConfig& settings) {
    // The first command with this id decides: if it is disabled the answer is false, and the older
    // switch is not consulted.
    for (const auto& c : settings.commands)
        if (c.id == "builtin-quick-edits") return c.enabled;
    return settings.formatting.voice_commands;
}

std::string normalized_quick_edit_phrase(std::string_view text) {
    std::string_view s = text::trim(text);
    while (!s.empty()) {
        std::size_t next = 0;
        if (!in(kEdgePunctuation, text::decode_next(s, next))) break;
        s.remove_prefix(next);
    }
    while (!s.empty()) {
        std::size_t start = 0;
        if (!in(kEdgePunctuation, text::decode_prev(s, s.size(), start))) break;
        s.remove_suffix(s.size() - start);
    }
    std::string out;
    // Splitting comes after the edge marks are gone, so a blank they leave exposed disappears too:
    // "Scratch  that ." becomes "scratch that".
    for (auto piece : text::split_white_space(s)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return text::to_ascii_lower(out);
}

bool is_standalone_quick_edit(std::string_view text) {
    const std::string n = normalized_quick_edit_phrase(text);
    return n == "scratch that" || n == "delete that" || n == "undo";
}

// For "Hi. Go now! " the trailing blank is dropped, the scan steps back over "!", then stops just
// after the "." of "Hi.", which leaves " Go now!", 8 characters.
std::uint64_t last_sentence_chars(std::string_view previous) {
    const std::string_view s = text::trim_end(previous);
    if (s.empty()) return 0;
    // Back over the closing marks of the last sentence.
    std::size_t end = s.size();
    // Without this step the search below would stop at the sentence's own closing mark and count
    // almost nothing.
    while (end > 0) {
        std::size_t start = 0;
        if (!in(kSentenceTerminators, text::decode_prev(s, end, start))) break;
        end = start;
    }
    std::size_t begin = 0;
    // A text made only of closing marks leaves end at 0 and is counted whole.
    if (end > 0) {
        for (std::size_t at = end; at > 0;) {
            std::size_t start = 0;
            const char32_t c = text::decode_prev(s, at, start);
            if (in(kSentenceTerminators, c)) {
                begin = at;
                break;
            }
            at = start;
        }
    }
    return text::char_count(s.substr(begin));
}

GranularFormatOutput format_text_granular(std::string_view text,
                                          const config::FormattingConfig& formatting,
                                          const std::vector<config::Snippet>& snippets,
                                          std::uint64_t fallback_count,
                                          std::optional<std::string_view> previous_text,
                                          bool polished, bool quick_edits_enabled) {
    GranularFormatOutput out;
    if (polished) {
        out.text = trim_horizontal_whitespace(text);
        return out;
    }
    // Snippets come before the command check, so a snippet that expands to "undo" acts as the
    // command.
    std::string working = expand_snippets(std::string(text), snippets);
    if (quick_edits_enabled) {
        const std::string phrase = normalized_quick_edit_phrase(working);
        if (phrase == "undo") {
            out.quick_edits.push_back(EditAction::undo());
            working.clear();
        } else if (phrase == "delete that" || phrase == "scratch that") {
            // "delete that" counts the whole previous text, "scratch that" its last sentence. With
            // a count of 0 no edit is issued, yet the spoken words are still removed.
            const auto count =
                delete_count(previous_text, fallback_count, phrase == "scratch that");
            if (count > 0) out.quick_edits.push_back(EditAction::backspace(edit_count(count)));
            working.clear();
        }
    }
    working = apply_rules(std::move(working), formatting.custom_rules);
    out.text = trim_horizontal_whitespace(working);
    return out;
}

}  // namespace orvel::llm::formatting
