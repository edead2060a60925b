#pragma once
// How text reaches another window on Linux: decided from the desktop name
// and whether the session is Wayland (platform/desktop_session).
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_session.hpp"

namespace orvel::injection {

enum class LinuxInsertPlan { X11Xtest, WaylandVirtualKeyboard, WaylandLibei, WaylandUnsupported };

// The value's name ("X11Xtest", ...).
std::string_view to_string(LinuxInsertPlan plan);

LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland);
LinuxInsertPlan plan_linux_insert(const platform::DesktopSession& session);
// The plan for the session as the environment describes it now.
LinuxInsertPlan current_insert_plan();
// The insertion road chosen for the session the program started in, logged
// once by the one caller at start-up.
LinuxInsertPlan make_text_insertion(const platform::DesktopSession& session);

}  // namespace orvel::injection
