#pragma once
// Before a voice-edit or command result is typed into the window saved at
// dictation start: bring that window back when asked, then check that it
// really is the active one, so the text never lands elsewhere.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace orvel::focus {

inline constexpr std::string_view kForegroundUnreadableError =
    "Could not read the foreground window before injection";

// Blocking (an X11 restore, a 60 ms settle, one active-window query).
std::expected<void, std::string> prepare_foreground_for_injection(
    std::optional<std::uint64_t> target, bool reactivate);
// The same on the blocking pool.
runtime::Task<std::expected<void, std::string>> prepare_focus_for_injection_async(
    std::optional<std::uint64_t> target, bool reactivate);

}  // namespace orvel::focus
