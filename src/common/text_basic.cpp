/*
 * Decodes, encodes, measures, trims and splits UTF-8 held in string views, without copying where a
 * view will do. decode_next is the base: it checks one sequence and always advances, which is what
 * lets the scanning loops end on malformed input. decode_prev builds on it to walk backwards for
 * trim_end and last_chars. Views returned here point into the caller's text, which must outlive
 * them.
 */
#include <cstdint>

#include "common/text.hpp"

// The UTF-8 helpers that need no Unicode tables: the panel applets link these
// without ICU (text.cpp keeps the full lower-casing).
namespace orvel::text {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Needs `i` below the size, as the first byte is read unchecked. Every failure path advances by
// one byte only, so the bytes after a bad lead are examined again on their own.
char32_t decode_next(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, its payload bits and `min`, the smallest value that needs
    // this length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF decodes to 0x2F,
    // below the two-byte minimum of 0x80, and so fails here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        // U+FFFD is also a legal character; only its own three-byte encoding tells it from the
        // error value.
        if (decode_next(s, i) == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

// `end` must be above zero and at most the size.
char32_t decode_prev(std::string_view s, std::size_t end, std::size_t& start) {
    // Walk back over at most three continuation bytes, then check the decode
    // reaches exactly `end`; otherwise the last byte stands alone.
    std::size_t b = end - 1;
    for (int k = 0; k < 3 && b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80; ++k) --b;
    std::size_t i = b;
    const char32_t c = decode_next(s, i);
    // For "a\x80" with `end` 2 the walk lands on 'a', whose decode stops at 1, so the stray byte
    // is reported alone with `start` 1.
    if (i == end) {
        start = b;
        return c;
    }
    start = end - 1;
    std::size_t j = start;
    return decode_next(s, j);
}

// The range of `c` picks one to four bytes, the reverse of decode_next: 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decoding moves `j`, not `i`, so the first character that is not white space stays in the
        // result.
        std::size_t j = i;
        if (!is_white_space(decode_next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = 0;
        if (!is_white_space(decode_prev(s, end, start))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
    return trim_start(s).empty();
}

// Looks at the byte's class alone: a continuation byte is no boundary, even a stray one that
// decode_next would count as a character.
bool is_char_boundary(std::string_view s, std::size_t i) {
    if (i == 0 || i == s.size()) return true;
    if (i > s.size()) return false;
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) decode_next(s, i);
    return n;
}

// Stops at the end of the text, so a larger `n` gives all of it; the cut never falls inside a
// valid sequence.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) decode_next(s, i);
    return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, std::size_t n) {
    std::size_t end = s.size();
    for (std::size_t k = 0; k < n && end > 0; ++k) {
        std::size_t start = 0;
        decode_prev(s, end, start);
        end = start;
    }
    return s.substr(end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Steps over the newline. Without one this passes the size and ends the loop. "a\n\nb"
        // gives "a", "" and "b"; "a\n" gives only "a".
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // Start of the word being read; npos means none is open, which is how runs of white space add
    // no empty pieces.
    std::size_t piece = std::string_view::npos;
    while (i < s.size()) {
        const std::size_t at = i;
        const bool ws = is_white_space(decode_next(s, i));
        if (ws) {
            if (piece != std::string_view::npos) out.push_back(s.substr(piece, at - piece));
            piece = std::string_view::npos;
        } else if (piece == std::string_view::npos) {
            piece = at;
        }
    }
    // A word that reaches the end has no white space after it to close it.
    if (piece != std::string_view::npos) out.push_back(s.substr(piece));
    return out;
}
std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Comparing sizes first is sound because ASCII folding never changes a length. Bytes outside A-Z
// must match exactly.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string join_from(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        // The test is on the output, so empty leading words add no space. A `from` past the end
        // gives an empty string.
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// The view borrows from `s`, so the optional must stay alive and unchanged while it is used.
std::optional<std::string_view> optional_view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace orvel::text
