#pragma once
// A desktop session as the program would have detected it, for tests that
// hand the session to what they test instead of setting the environment.
#include <string>
#include <utility>

#include "platform/desktop_session.hpp"

namespace orvel::test {

// `wayland` also means a Wayland display is set.
inline platform::DesktopSession session_value(std::string desktop, bool wayland,
                                              bool x11_display = false) {
    platform::DesktopSession session;
    session.desktop = std::move(desktop);
    session.wayland = wayland;
    session.wayland_display = wayland;
    session.x11_display = x11_display;
    return session;
}

}  // namespace orvel::test
