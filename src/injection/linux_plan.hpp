#pragma once
// How text reaches another window on Linux: decided afresh from the desktop
// name and whether the session is Wayland. Pure apart from reading the
// environment in current_insert_plan().
#include <optional>
#include <string>
#include <string_view>

namespace orvel::injection {

enum class LinuxInsertPlan { X11Xtest, WaylandVirtualKeyboard, WaylandLibei, WaylandUnsupported };

// The value's name ("X11Xtest", ...).
std::string_view to_string(LinuxInsertPlan plan);

bool session_is_wayland(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display);
LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland);
LinuxInsertPlan current_insert_plan();

// An environment variable as text; none when unset or not valid UTF-8.
std::optional<std::string> env_var(const char* name);

}  // namespace orvel::injection
