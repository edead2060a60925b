#pragma once
// The dictation target: the window that had the focus when a dictation
// began. Copying a target copies every text.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "focus/identity_cache.hpp"

namespace orvel::focus {

struct X11Target {
    std::uint64_t window = 0;  // never 0 in a captured target
    std::uint32_t pid = 0;     // 0: no process id
    bool operator==(const X11Target&) const = default;
};

struct WaylandTarget {
    std::string desktop;
    std::string app_id;                   // compared with the foreground process name; may be empty
    std::string title;                    // may be empty
    std::optional<WaylandCookie> cookie;  // the COSMIC activated toplevel, when captured
    std::uint32_t pid = 0;                // 0 when a cookie is present
    bool operator==(const WaylandTarget&) const = default;
};

using LinuxFocusTarget = std::variant<X11Target, WaylandTarget>;

}  // namespace orvel::focus
