#pragma once
// Text helpers of the hotkey code: UTF-8 checks for what it reads from the
// environment, files and child processes, and splitting chord texts.
#include <string>
#include <string_view>
#include <vector>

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

// Splits at any of the separators, trims each piece of white space and
// drops the empty ones ("ctrl + +a" -> "ctrl", "a").
inline std::vector<std::string_view> split_pieces(std::string_view s,
                                                  std::string_view separators = "+") {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find_first_of(separators, start);
        if (end == std::string_view::npos) end = s.size();
        const auto piece = text::trim(s.substr(start, end - start));
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

}  // namespace orvel::hotkey
