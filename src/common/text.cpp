/*
 * Lower-cases UTF-8, quotes text for logs and builds display labels from process names. ICU
 * supplies the case mappings, while decoding, trimming and splitting come from the helpers
 * declared in text.hpp. Pure ASCII input skips ICU in to_lower.
 */
#include "common/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace orvel::text {
namespace {

// Full lower-casing of valid UTF-8 with the root locale, so the result is the
// same in every session language.
void append_lower(std::string& out, std::string_view valid) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
    // The mapping works in place on the UTF-16 copy; toUTF8String then appends, so what earlier
    // runs put in `out` stays.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
}

}  // namespace

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return to_ascii_lower(s);
    // Valid runs are lower-cased whole (the context rules such as the final
    // sigma need their neighbours); invalid bytes are kept as they are.
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = i;
        bool invalid = false;
        while (end < s.size()) {
            std::size_t next = end;
            const char32_t c = decode_next(s, next);
            // A real U+FFFD in the text takes three bytes, so a step of one byte is what marks an
            // invalid byte.
            if (c == 0xFFFD && next == end + 1) {
                invalid = true;
                break;
            }
            end = next;
        }
        if (end > i) append_lower(out, s.substr(i, end - i));
        // `end` stands on the invalid byte here; stepping past it guarantees progress. "Ä\xFFB"
        // becomes "ä", the byte 0xFF, then "b".
        if (invalid) out.push_back(s[end++]);
        i = end;
    }
    return out;
}

namespace {

// `word` must not be empty, since decode_next reads a byte at once. Only the first character goes
// through ICU; the rest is copied bytewise.
std::string upper_first_char(std::string_view word) {
    std::size_t i = 0;
    char32_t first = decode_next(word, i);
    icu::UnicodeString u(static_cast<UChar32>(first));
    u.toUpper();
    std::string out;
    u.toUTF8String(out);
    out.append(word.substr(i));
    return out;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string capitalize_process_name(std::string_view name) {
    std::string_view s = trim(name);
    // Only these two spellings are cut, in this order, so "a.EXE.exe" loses both and "a.Exe" keeps
    // its end.
    if (s.ends_with(".exe")) s.remove_suffix(4);
    if (s.ends_with(".EXE")) s.remove_suffix(4);
    // The words split below are views into this copy, so it has to outlive the loop.
    std::string spaced(s);
    for (char& c : spaced)
        if (c == '_' || c == '-') c = ' ';
    std::string out;
    for (auto word : split_white_space(spaced)) {
        if (word.empty()) continue;
        if (!out.empty()) out += ' ';
        out += upper_first_char(word);
    }
    return out;
}

}  // namespace orvel::text
