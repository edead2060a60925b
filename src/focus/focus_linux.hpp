#pragma once
// Bringing the dictation target back to the front: EWMH on X11, the COSMIC
// toplevel manager on COSMIC; and capturing COSMIC's activated window. Each
// call opens and closes its own connection. Blocking.
#include <cstdint>
#include <optional>
#include <string>

#include "identity/toplevel_cache.hpp"

namespace orvel::focus {

std::optional<identity::WaylandCookie> try_capture_cosmic_activated();
// True when `window` is the active window once the request was handled.
bool restore_x11_ewmh(std::uint64_t window);
bool restore_cosmic_activated(const std::string& app_id, const std::string& title);

}  // namespace orvel::focus
