/*
 * Finds the configured command a transcript speaks by comparing normalised tokens, while the raw
 * tokens at the same positions supply the payload, so the user's words keep their spelling and
 * punctuation. Spoken lead-ins such as "okay so" open a second place where a trigger may start,
 * beside the first word. The Ask text helper runs the same matcher first and changes the
 * transcript only if nothing matched. The framing remover reuses the lead-in rows with a looser
 * bound, then a phrase table chosen by the action's type. The only lasting state is the constant
 * tables, built on first use.
 */
#include "voice/command_match.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <initializer_list>

#include "common/text.hpp"
#include "llm/decision_policy.hpp"

namespace orvel::voice {

namespace {

using config::CommandActionSpec;
using config::SelectionRequirement;
using config::TriggerMatchKind;
using config::VoiceCommandItem;

using Phrase = std::vector<std::string_view>;

// Spoken openings that carry no meaning; each must leave a word after it.
const std::vector<Phrase>& lead_in_table() {
    // Words must stand as norm_token gives them, lower-case and without punctuation, or they
    // cannot match. Both loops that read the rows take the first that fits and start again from
    // the top, so "okay so please" is used up in two rounds.
    static const std::vector<Phrase> rows = {
        {"alright", "so", "i", "guess"},
        {"all", "right", "so", "i", "guess"},
        {"okay", "so", "i", "guess"},
        {"ok", "so", "i", "guess"},
        {"alright", "so"},
        {"all", "right", "so"},
        {"okay", "so"},
        {"ok", "so"},
        {"alright"},
        {"all", "right"},
        {"okay"},
        {"ok"},
        {"well"},
        {"um"},
        {"uh"},
        {"so"},
        {"i", "guess"},
        {"i", "think"},
        {"hey", "orvel"},
        {"ok", "orvel"},
        {"okay", "orvel"},
        {"orvel"},
        {"please"},
        {"can", "you", "please"},
        {"could", "you", "please"},
        {"would", "you", "please"},
        {"can", "you"},
        {"could", "you"},
        {"would", "you"},
    };
    return rows;
}

// Only the framing remover accepts "i want you to" and "i need you to"; in the matcher these words
// do not move the second start forward.
const std::vector<Phrase>& general_framing_table() {
    static const std::vector<Phrase> rows = [] {
        std::vector<Phrase> all = lead_in_table();
        all.push_back({"i", "want", "you", "to"});
        all.push_back({"i", "need", "you", "to"});
        return all;
    }();
    return rows;
}

// The result holds views into the given texts, so these must outlive it; the static tables below
// pass string literals.
std::vector<Phrase> phrases(std::initializer_list<std::string_view> texts) {
    std::vector<Phrase> out;
    for (auto t : texts) {
        Phrase p;
        for (auto w : text::split_white_space(t)) p.push_back(w);
        out.push_back(std::move(p));
    }
    return out;
}

// The first row that fits wins, so a longer phrase has to stand before its own opening words: with
// "search" ahead of "search for", "search for cats" would come out as "for cats". Action types
// without a table give null, and then only general framing and a leading "that says" or "saying"
// are removed.
const std::vector<Phrase>* kind_framing_table(const CommandActionSpec& action) {
    static const std::vector<Phrase> note = phrases({
        "create a new note that says",
        "create a note that says",
        "make a new note that says",
        "make a note that says",
        "save a new note that says",
        "save a note that says",
        "take a note that says",
        "new note that says",
        "create a new note",
        "create a note",
        "make a new note",
        "make a note",
        "jot this down",
        "jot down",
        "take a note to",
        "take a note",
        "save a note",
        "save note",
        "new note",
        "remind me to",
        "set a reminder to",
        "remember to",
        "remember this",
    });
    static const std::vector<Phrase> search = phrases({
        "search online everything related to",
        "search the web for",
        "search online for",
        "search github for",
        "search google for",
        "search youtube for",
        "search for",
        "online search for",
        "online search",
        "look up",
        "ask google about",
        "ask google",
        "ask perplexity",
        "google",
        "search",
        "find",
    });
    static const std::vector<Phrase> open_url = phrases({
        "open the website",
        "open website",
        "open the url",
        "open url",
        "navigate to",
        "go to",
        "open",
    });
    static const std::vector<Phrase> clipboard = phrases({
        "copy this to the clipboard",
        "copy this to clipboard",
        "copy to clipboard",
        "copy this",
        "copy that",
        "copy",
    });
    if (std::holds_alternative<CommandActionSpec::Note>(action.value)) return &note;
    if (std::holds_alternative<CommandActionSpec::Search>(action.value)) return &search;
    if (std::holds_alternative<CommandActionSpec::OpenUrl>(action.value)) return &open_url;
    if (std::holds_alternative<CommandActionSpec::Clipboard>(action.value)) return &clipboard;
    return nullptr;
}

// The length check comes first, so a phrase running past the end is a plain mismatch and not a
// read out of range. An empty phrase would match anywhere, which is why the matcher drops blank
// triggers before calling this.
bool phrase_at(const std::vector<std::string>& norm, std::size_t at, const Phrase& phrase) {
    if (at + phrase.size() > norm.size()) return false;
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (norm[at + i] != phrase[i]) return false;
    return true;
}

// The number classes reach beyond decimal digits: "½" and "²" are kept as well.
bool is_alnum(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The matcher compares triggers only at the opening of an utterance, so suffix and inline triggers
// are passed over here. Of the selection requirements only Required is tested; any other value
// lets the command through.
bool skipped_here(const VoiceCommandItem& cmd, bool has_selection) {
    if (!cmd.enabled) return true;
    if (!has_selection && cmd.selection_requirement == SelectionRequirement::Required) return true;
    if (cmd.trigger_match == TriggerMatchKind::Suffix ||
        cmd.trigger_match == TriggerMatchKind::Inline)
        return true;
    if (cmd.id == "builtin-quick-edits" || cmd.id == "builtin-press-enter" ||
        cmd.id == "builtin-spoken-punctuation")
        return true;
    return cmd.triggers.empty();
}

}  // namespace

// "Note:" becomes "note", "e-mail" becomes "email" and a lone dash becomes empty. The typographic
// apostrophe is dropped, unlike the plain one.
std::string norm_token(std::string_view token) {
    std::string out;
    std::size_t i = 0;
    while (i < token.size()) {
        const std::size_t start = i;
        const char32_t c = text::decode_next(token, i);
        if (c == U'\'') {
            out += '\'';
        } else if (c != 0xFFFD && is_alnum(c)) {
            // One character at a time: the mapping of each is context-free.
            out += text::to_lower(token.substr(start, i - start));
        }
    }
    return out;
}

// A piece that normalises to nothing is still stored in both lists; leaving it out of one would
// shift the indices the payload is cut with.
Tokens tokenize(std::string_view text) {
    Tokens t;
    for (auto piece : text::split_white_space(text::trim(text))) {
        if (piece.empty()) continue;
        t.raw.emplace_back(piece);
        t.norm.push_back(norm_token(piece));
    }
    return t;
}

std::optional<MatchedVoiceCommand> match_configured_command(std::string_view transcript,
                                                            bool has_selection,
                                                            const config::AppConfig& settings) {
    // Leading tokens of pure punctuation normalise to empty and would block a trigger at position
    // 0, so n_tokens begins after them. An index into n_tokens therefore needs first added before
    // it is used on tokens.
    const Tokens tokens = tokenize(transcript);
    std::size_t first = 0;
    while (first < tokens.norm.size() && tokens.norm[first].empty()) ++first;
    if (first == tokens.norm.size()) return std::nullopt;
    const std::vector<std::string> n_tokens(tokens.norm.begin() + static_cast<long>(first),
                                            tokens.norm.end());
    const std::size_t n = n_tokens.size();

    std::size_t pos = 0;
    // The strict bound leaves at least one word after the lead-ins, so pos stays below n. "Okay
    // so, please open mail" takes "okay so", then "please", and ends with pos 3, giving starts 0
    // and 3.
    for (bool again = true; again;) {
        again = false;
        for (const auto& row : lead_in_table()) {
            if (pos + row.size() < n && phrase_at(n_tokens, pos, row)) {
                pos += row.size();
                again = true;
                break;
            }
        }
    }
    // Position 0 stays a candidate because a trigger may itself begin with a lead-in word, such as
    // "orvel".
    std::vector<std::size_t> starts{0};
    if (pos != 0) starts.push_back(pos);

    const std::string whole(text::trim(transcript));
    struct Best {
        std::size_t start = 0;
        std::size_t len = 0;
        // Both pointers borrow from settings, which is not changed during the search; only the
        // winner is cloned, at the return.
        const VoiceCommandItem* command = nullptr;
        const std::string* trigger = nullptr;
        std::string payload;
    };
    std::optional<Best> best;

    for (const auto& cmd : settings.commands) {
        if (skipped_here(cmd, has_selection)) continue;
        const bool is_note = std::holds_alternative<CommandActionSpec::Note>(cmd.action.value);
        const bool is_search = std::holds_alternative<CommandActionSpec::Search>(cmd.action.value);
        for (const auto& trigger : cmd.triggers) {
            Phrase words;
            std::vector<std::string> owned;
            for (auto w : text::split_white_space(trigger)) {
                auto t = norm_token(w);
                if (!t.empty()) owned.push_back(std::move(t));
            }
            if (owned.empty()) continue;
            // The views are taken only once owned is complete, since its growth could move the
            // strings they point to.
            for (const auto& w : owned) words.push_back(w);
            const std::size_t t = words.size();
            for (const std::size_t s : starts) {
                // Each start is 0 or pos, both below n, so the unsigned subtraction cannot wrap.
                if (n - s < t || !phrase_at(n_tokens, s, words)) continue;
                std::string payload;
                switch (cmd.trigger_match) {
                    case TriggerMatchKind::Prefix: {
                        // With a selection, this command gets the whole utterance, trigger words
                        // included, instead of the words after the trigger.
                        if (cmd.id == "builtin-edit-selection" && has_selection) {
                            payload = whole;
                            break;
                        }
                        // Turns the match back into a raw index. For "- Okay, new note that says
                        // Buy milk" and the trigger "new note", first is 1, s is 1 and t is 2, so
                        // k is 4; "that says" moves it to 6 and the payload is "Buy milk".
                        std::size_t k = first + s + t;
                        if (k < tokens.raw.size()) {
                            const auto& at = tokens.norm[k];
                            if (is_note && at == "that" && k + 1 < tokens.raw.size() &&
                                tokens.norm[k + 1] == "says")
                                k += 2;
                            else if (is_search && (at == "for" || at == "about"))
                                k += 1;
                        }
                        payload = text::join_from(tokens.raw, k);
                        break;
                    }
                    case TriggerMatchKind::Exact:
                        // Nothing may follow the trigger, though a lead-in may precede it: "okay
                        // undo that" fits "undo that" at start 1. The payload stays empty. Here
                        // continue goes on to the next start.
                        if (n - s != t) continue;
                        break;
                    case TriggerMatchKind::SelectionIntent:
                        // A selection is needed here whatever the command's selection_requirement
                        // says.
                        if (!has_selection) continue;
                        payload = whole;
                        break;
                    default: continue;
                }
                // A later start wins, then the longer trigger; on a full tie the command listed
                // first stays. In "orvel new note milk", "new note" at 1 beats a trigger "orvel"
                // at 0.
                if (!best || s > best->start || (s == best->start && t > best->len))
                    best = Best{s, t, &cmd, &trigger, std::move(payload)};
            }
        }
    }
    if (!best) return std::nullopt;
    return MatchedVoiceCommand{best->command->clone(), *best->trigger, std::move(best->payload)};
}

// An exact id is preferred over its canonical form, and that form must also be present in
// settings. The enabled flag is not looked at, so a disabled command can be returned.
std::optional<config::VoiceCommandItem> find_command_by_id(std::string_view id,
                                                           const config::AppConfig& settings) {
    const std::string_view wanted = text::trim(id);
    if (wanted.empty()) return std::nullopt;
    for (const auto& cmd : settings.commands)
        if (cmd.id == wanted) return cmd.clone();
    if (auto canonical = llm::decision::canonical_command_id(wanted)) {
        for (const auto& cmd : settings.commands)
            if (cmd.id == *canonical) return cmd.clone();
    }
    return std::nullopt;
}

// With the trigger "ask orvel", "what time is it" becomes "ask orvel, what time is it"; the comma
// vanishes in norm_token, so the trigger still matches. Without an enabled Ask command that has a
// non-blank trigger, the transcript comes back unchanged.
std::string ask_orvel_transcript(std::string_view transcript, bool is_ask, bool has_selection,
                                 const config::AppConfig& settings) {
    if (!is_ask) return std::string(transcript);
    if (match_configured_command(transcript, has_selection, settings))
        return std::string(transcript);
    for (const auto& cmd : settings.commands) {
        if (cmd.id != "builtin-ask-orvel" || !cmd.enabled) continue;
        for (const auto& trigger : cmd.triggers) {
            const auto t = text::trim(trigger);
            if (t.empty()) continue;
            std::string out(t);
            out += ", ";
            out += text::trim(transcript);
            return out;
        }
        break;
    }
    return std::string(transcript);
}

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9". The unsigned cast matters: a negative char
// would print as more than two hex digits.
std::string url_encode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += ch;
        } else if (b == ' ') {
            out += "%20";
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

std::string expand_command_placeholders(std::string_view tmpl, const PlaceholderValues& values) {
    const std::string head = text::to_ascii_lower(
        text::trim_start(tmpl).substr(0, std::min<std::size_t>(8, text::trim_start(tmpl).size())));
    const bool url_mode = head.starts_with("http://") || head.starts_with("https://");
    // An absent value becomes empty text, so its placeholder disappears. In a web template the
    // speech " a&b " is inserted as "a%26b" and cannot start a new query parameter.
    auto value = [&](std::optional<std::string_view> v) {
        const std::string_view raw = v.value_or(std::string_view{});
        return url_mode ? url_encode_component(text::trim(raw)) : std::string(raw);
    };
    const std::string speech = value(values.speech);
    const std::string selection = value(values.selection);
    const std::string clipboard = value(values.clipboard);
    const std::string app = value(values.app_name);
    const std::string url = value(values.browser_url);
    const std::array<std::pair<std::string_view, const std::string*>, 7> table = {{
        {"{speech}", &speech},
        {"{selection}", &selection},
        {"{clipboard}", &clipboard},
        {"{app_name}", &app},
        {"{app}", &app},
        {"{browser_url}", &url},
        {"{url}", &url},
    }};
    // One pass over the template only: text a user spoke or copied that
    // happens to hold "{url}" must not pull another value into the result.
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        bool replaced = false;
        if (tmpl[i] == '{') {
            for (const auto& [name, val] : table) {
                if (tmpl.substr(i, name.size()) == name) {
                    out += *val;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        // Unknown names and stray braces are copied as they are; names are compared with case.
        if (!replaced) out += tmpl[i++];
    }
    return out;
}

// "Okay, create a note that says: Buy milk!" loses "okay" as a lead-in (c is 1) and then five
// framing words (f is 6), which leaves "Buy milk!" from the raw tokens.
std::string strip_smart_intent_framing(const config::CommandActionSpec& action,
                                       std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return {};
    const Tokens tokens = tokenize(trimmed);
    const auto& norm = tokens.norm;
    const std::size_t m = norm.size();

    std::size_t c = 0;
    for (bool again = true; again;) {
        again = false;
        for (const auto& row : general_framing_table()) {
            // Unlike the matcher's loop, this one may use up every token; the check at the end
            // then restores the text.
            if (c + row.size() <= m && phrase_at(norm, c, row)) {
                c += row.size();
                again = true;
                break;
            }
        }
    }
    std::size_t f = c;
    if (const auto* rows = kind_framing_table(action)) {
        for (const auto& row : *rows) {
            // The strict bound keeps a framing phrase that has nothing after it, so a bare "new
            // note" stays as it is.
            if (c + row.size() < m && phrase_at(norm, c, row)) {
                f = c + row.size();
                break;
            }
        }
    }
    // Catches a connector the rows do not include, as in "jot down that says milk", again only if
    // a word follows it.
    std::size_t g = f;
    if (f + 2 < m && norm[f] == "that" && norm[f + 1] == "says")
        g = f + 2;
    else if (f + 1 < m && norm[f] == "saying")
        g = f + 1;
    std::string out = text::join_from(tokens.raw, g);
    if (text::trim(out).empty()) return std::string(trimmed);
    return out;
}

}  // namespace orvel::voice
