#pragma once
// A spoken edit that the local formatting turns into keys for the insertion
// step: erase characters before the cursor, or undo once.
#include <cstdint>

namespace orvel::injection {

struct EditAction {
    enum class Kind : std::uint8_t { Backspace, Undo };
    Kind kind = Kind::Backspace;
    std::uint32_t count = 0;  // characters to erase (Backspace only)

    static EditAction backspace(std::uint32_t n) { return {Kind::Backspace, n}; }
    static EditAction undo() { return {Kind::Undo, 0}; }
    bool operator==(const EditAction&) const = default;
};

}  // namespace orvel::injection
