#include "injection/linux_plan.hpp"

#include <cstdlib>

#include "identity/neighbours.hpp"
#include "identity/text.hpp"

namespace orvel::injection {

std::string_view to_string(LinuxInsertPlan plan) {
    switch (plan) {
        case LinuxInsertPlan::X11Xtest: return "X11Xtest";
        case LinuxInsertPlan::WaylandVirtualKeyboard: return "WaylandVirtualKeyboard";
        case LinuxInsertPlan::WaylandLibei: return "WaylandLibei";
        case LinuxInsertPlan::WaylandUnsupported: return "WaylandUnsupported";
    }
    return "WaylandUnsupported";
}

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !identity::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool session_is_wayland(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display) {
    if (session_type) {
        const std::string_view kind = identity::trim_unicode(*session_type);
        if (identity::iequals_ascii(kind, "wayland")) return true;
        if (identity::iequals_ascii(kind, "x11")) return false;
    }
    return wayland_display && !identity::trim_unicode(*wayland_display).empty();
}

LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland) {
    if (!wayland) return LinuxInsertPlan::X11Xtest;
    if (desktop == "gnome" || desktop == "kde") return LinuxInsertPlan::WaylandLibei;
    if (desktop == "cosmic") return LinuxInsertPlan::WaylandVirtualKeyboard;
    if (desktop == "xfce" || desktop == "mate" || desktop == "cinnamon")
        return LinuxInsertPlan::X11Xtest;
    return LinuxInsertPlan::WaylandUnsupported;
}

LinuxInsertPlan current_insert_plan() {
    const std::string desktop = identity::neighbours().detect_desktop_environment();
    const auto session_type = env_var("XDG_SESSION_TYPE");
    const auto wayland_display = env_var("WAYLAND_DISPLAY");
    return plan_linux_insert(desktop, session_is_wayland(session_type, wayland_display));
}

}  // namespace orvel::injection
