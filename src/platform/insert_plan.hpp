#pragma once
// How text can reach another window on the session: X11 key events, the
// Wayland virtual keyboard (COSMIC), libei through the remote-desktop portal
// (GNOME, KDE), or none. Decided from the desktop name and whether the
// session is Wayland; the insertion roads (injection/) run it, the focus
// restore (focus/) follows it.
#include <string_view>

#include "platform/desktop_session.hpp"

namespace orvel::platform {

enum class LinuxInsertPlan { X11Xtest, WaylandVirtualKeyboard, WaylandLibei, WaylandUnsupported };

// The value's name ("X11Xtest", ...).
std::string_view to_string(LinuxInsertPlan plan);

LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland);
LinuxInsertPlan plan_linux_insert(const DesktopSession& session);

}  // namespace orvel::platform
