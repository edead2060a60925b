/*
 * Trims Unicode white space and lower-cases UTF-8 under ICU's root locale, independent of the
 * session language. Trimming scans forward once and returns a view into the input. Lower-casing
 * takes the ICU path only for valid text with non-ASCII characters and otherwise changes A-Z
 * alone.
 */
#include "common/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvel::text {
namespace {

// Decodes the code point at `i`; an invalid sequence counts as one byte that
// is no white space.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto len = static_cast<std::int32_t>(s.size());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    // The macro advances `pos` and sets `c`, negative for an ill-formed sequence.
    U8_NEXT(p, pos, len, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Tests the raw negative result instead of calling next_code_point, whose U+FFFD could also be a
// real character in the text.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        auto len = static_cast<std::int32_t>(s.size());
        auto pos = static_cast<std::int32_t>(i);
        UChar32 c = 0;
        U8_NEXT(p, pos, len, c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(pos);
    }
    return true;
}

}  // namespace

bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
    // `begin` at the size means nothing but white space has been seen so far.
    std::size_t begin = s.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t cp = next_code_point(s, i);
        if (!is_unicode_whitespace(cp)) {
            if (begin == s.size()) begin = start;
            // Moves with each character kept, so inner spaces survive: "  a b " ends with `begin`
            // 2 and `end` 5, giving "a b".
            end = i;
        }
    }
    if (begin == s.size()) return s.substr(0, 0);
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) {
    return trim(s).empty();
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
    // Converting invalid bytes through UTF-16 would replace them with U+FFFD; the ASCII path
    // leaves them as they are.
    if (ascii || !valid_utf8(s)) return ascii_lower(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace orvel::text
