#pragma once
// The last foreground window of another application, kept so that a
// dictation started while this program's own window is in front still knows
// where the text is meant to go.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvel::focus {

struct ExternalForegroundCache {
    std::optional<std::uint64_t> window;  // as parsed from the active-window id text
    std::string process_name;
    std::string title;
    std::chrono::steady_clock::time_point captured_at{};
};

}  // namespace orvel::focus
