#include "net/body_text.hpp"

#include <cstdint>

namespace orvel::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or the length of the
// maximal invalid subpart (at least 1) as a negative number.
int sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    int need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    int got = 0;
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -(got + 1);
        const std::uint8_t b = byte(i + k);
        const std::uint8_t l = k == 1 ? lo : 0x80;
        const std::uint8_t h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return -(got + 1);
        ++got;
    }
    return need + 1;
}

// Appends at most `max_chars` scalar values of lossy UTF-8 to out.
std::string decode(std::string_view bytes, std::size_t max_chars) {
    std::string out;
    out.reserve(bytes.size() < 4096 ? bytes.size() : 4096);
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < bytes.size() && chars < max_chars) {
        int n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
        ++chars;
    }
    return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    return decode(bytes, static_cast<std::size_t>(-1));
}

std::string truncate_chars(std::string_view bytes, std::size_t max_chars) {
    return decode(bytes, max_chars);
}

}  // namespace orvel::net
