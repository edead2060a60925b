#pragma once
// UTF-8 checks for texts the hotkey code reads from the environment, files
// and child processes.
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace orvel::hotkey {

inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t before = i;
        // A bad byte decodes to U+FFFD and moves one byte; a real U+FFFD is three.
        if (text::decode_next(s, i) == 0xFFFD && i - before != 3) return false;
    }
    return true;
}

// Bytes that are not valid UTF-8 become U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) text::append_utf8(out, text::decode_next(bytes, i));
    return out;
}

}  // namespace orvel::hotkey
