#include "hotkey/parse.hpp"

#include "common/text.hpp"
#include "hotkey/vocabulary.hpp"

namespace orvel::hotkey {

int modifier_count(const ParsedHotkey& h) {
    return int(h.ctrl) + int(h.alt) + int(h.shift) + int(h.meta);
}

std::expected<Key, std::string> parse_key_code(std::string_view token) {
    if (auto key = key_from_word(text::to_lower(token))) return Key::named(*key);
    return std::unexpected("Unknown key code: " + std::string(token));
}

std::expected<ParsedHotkey, std::string> parse_hotkey(std::string_view input) {
    ParsedHotkey out;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = input.find('+', start);
        const std::string_view piece =
            text::trim(input.substr(start, plus == std::string_view::npos ? plus : plus - start));
        const std::string word = text::to_lower(piece);
        if (word == "ctrl" || word == "control") {
            out.ctrl = true;
        } else if (word == "alt" || word == "opt" || word == "option") {
            out.alt = true;
        } else if (word == "shift") {
            out.shift = true;
        } else if (word == "meta" || word == "super" || word == "win" || word == "cmd" ||
                   word == "command") {
            out.meta = true;
        } else {
            auto key = parse_key_code(piece);
            if (!key) return std::unexpected(std::move(key.error()));
            out.main_key = *key;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!out.main_key && modifier_count(out) == 0)
        return std::unexpected("Hotkey must have at least one key or modifier");
    return out;
}

}  // namespace orvel::hotkey
