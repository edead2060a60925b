#include "log/redact.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace orvel::app_log {
namespace {

// Compiled on first use and never destroyed, so threads still logging while
// the process exits find them intact. A pattern that does not compile is a build
// defect, so the process stops naming it.
const RE2& compiled(const char* pattern, const char* name) {
    RE2::Options options;
    options.set_log_errors(false);
    auto* re = new RE2(pattern, options);
    if (!re->ok()) {
        std::fprintf(stderr, "%s: %s\n", name, re->error().c_str());
        std::abort();
    }
    return *re;
}

const RE2& email_re() {
    static const RE2& re =
        compiled(R"re([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})re", "email regex");
    return re;
}

const RE2& title_field_re() {
    static const RE2& re = compiled(R"re(title="[^"]*")re", "title field regex");
    return re;
}

const RE2& dictation_block_re() {
    static const RE2& re =
        compiled(R"re((?s)<<<ORVEL_DICTATION>>>.*?(?:<<<END_ORVEL_DICTATION>>>|$))re",
                 "dictation block regex");
    return re;
}

const RE2& transcript_line_re() {
    static const RE2& re = compiled(R"re((?i)Transcript:\n[^\n]+)re", "transcript line regex");
    return re;
}

const RE2& selected_text_block_re() {
    static const RE2& re = compiled(
        R"re((?is)Selected text(?:[\s\S]*?<<<ORVEL_REF>>>[\s\S]*?<<<END_ORVEL_REF>>>|[^"]*"""[\s\S]*?"""))re",
        "selected text block regex");
    return re;
}

// Credentials that code may put into a message: bearer tokens, the key
// shapes of the cloud providers, and the value after a secret-named field.
const RE2& bearer_re() {
    static const RE2& re = compiled(R"re((?i)\bBearer\s+[A-Za-z0-9._~+/=\-]+)re", "bearer regex");
    return re;
}
const RE2& key_shape_re() {
    static const RE2& re =
        compiled(R"re(\b(?:sk|gsk|xai|pk|rk)[-_][A-Za-z0-9_\-]{16,}|\bAIza[0-9A-Za-z_\-]{30,})re",
                 "key shape regex");
    return re;
}
const RE2& secret_field_re() {
    static const RE2& re = compiled(
        R"re((?i)\b((?:api[_-]?key|x-api-key|access[_-]?token|refresh[_-]?token|device[_-]?token|token|secret|password|authorization)"?\s*[=:]\s*"?)([^\s"',}&\[][^\s"',}&]*))re",
        "secret field regex");
    return re;
}

// Keeps group 1 of every match and replaces the rest with `replacement`.
void replace_after_prefix(std::string& text, const RE2& re, std::string_view replacement) {
    re2::StringPiece input(text);
    re2::StringPiece groups[2];
    std::size_t pos = 0;
    std::string out;
    bool changed = false;
    while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
        const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
        changed = true;
        out.append(text, pos, start - pos);
        out.append(groups[1].data(), groups[1].size());
        out.append(replacement);
        pos = start + groups[0].size();
        if (groups[0].empty()) {
            out.push_back(text[pos]);
            ++pos;
        }
    }
    if (!changed) return;
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Every non-overlapping match, left to right, replaced by literal text (RE2's
// own GlobalReplace would read backslashes in the replacement).
void replace_all(std::string& text, const RE2& re, std::string_view replacement) {
    re2::StringPiece input(text);
    re2::StringPiece match;
    std::size_t pos = 0;
    std::string out;
    bool changed = false;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        auto start = static_cast<std::size_t>(match.data() - text.data());
        if (!changed) out.reserve(text.size());
        changed = true;
        out.append(text, pos, start - pos);
        out.append(replacement);
        pos = start + match.size();
        // None of the patterns matches empty text; guard anyway so a change of
        // pattern can never loop forever.
        if (match.empty()) {
            if (pos < text.size()) out.push_back(text[pos]);
            ++pos;
        }
    }
    if (!changed) return;
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    text = std::move(out);
}

bool is_cont(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto at = [&](std::size_t k) -> int {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
    };
    int b0 = at(0);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    int lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    int b1 = at(1);
    if (b1 < lo || b1 > hi) {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 2; k <= need; ++k) {
        int b = at(k);
        if (b < 0 || !is_cont(static_cast<unsigned char>(b))) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string_view sv(v);
    std::size_t i = 0, bad = 0;
    while (i < sv.size()) {
        std::size_t n = utf8_sequence(sv, i, bad);
        if (n == 0) return std::nullopt;
        i += n;
    }
    return std::string(sv);
}

}  // namespace

std::optional<std::string> home_dir_from_env() {
    if (auto v = env_text("USERPROFILE")) return v;
    return env_text("HOME");
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    std::size_t copied = 0;
    bool changed = false;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(text, i, bad);
        if (n > 0) {
            i += n;
            continue;
        }
        if (!changed) out.reserve(text.size() + 8);
        changed = true;
        out.append(text.substr(copied, i - copied));
        out.append("\xEF\xBF\xBD");
        i += bad;
        copied = i;
    }
    if (!changed) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

const RE2& log_line_re() {
    // \d, \s and \w spelled out as their Unicode classes (RE2's are ASCII).
    static const RE2& re =
        compiled(R"re(^(\p{Nd}{2}:\p{Nd}{2}:\p{Nd}{2}\.\p{Nd}{3})[\t\n\x0B\f\r\x{85}\p{Z}]+)re"
                 R"re(([\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl}\x{200C}\x{200D}\x{24B6}-\x{24E9}]+))re"
                 R"re([\t\n\x0B\f\r\x{85}\p{Z}]+\[([^\]]*)\][\t\n\x0B\f\r\x{85}\p{Z}]*(.*)$)re",
                 "log line regex");
    return re;
}

std::string sanitize_log_text(std::string_view text) {
    std::string out = to_valid_utf8(text);
    replace_all(out, email_re(), "[email redacted]");
    replace_all(out, title_field_re(), R"(title="[redacted]")");
    replace_all(out, dictation_block_re(), "[dictation redacted]");
    replace_all(out, transcript_line_re(), "Transcript:\n[redacted]");
    replace_all(out, selected_text_block_re(), "Selected text [redacted]");
    replace_all(out, bearer_re(), "Bearer [secret redacted]");
    replace_all(out, key_shape_re(), "[secret redacted]");
    replace_after_prefix(out, secret_field_re(), "[secret redacted]");
    return redact_user_home_in_string(out);
}

std::string redact_user_home_in_string(std::string_view text) {
    std::optional<std::string> home = home_dir_from_env();
    if (!home || home->empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(*home, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.push_back('~');
        pos = hit + home->size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string display_orvel_path(std::string_view path) {
    // A data folder elsewhere (ORVEL_CONFIG_DIR) is shown where it is: naming
    // ~/.orvel there would send the reader to a file that is not used.
    std::string shown = redact_user_home_in_string(path);
    if (shown.empty()) return "~/.orvel/config.json";
    return shown;
}

}  // namespace orvel::app_log
