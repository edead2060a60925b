/*
 * Turns a handful of environment variables into one DesktopSession value. detect_desktop_session
 * reads each variable through env_var, passes the first non-blank desktop text to
 * parse_xdg_current_desktop and lets session_is_wayland settle the session kind. Nothing is
 * cached, so a second call sees whatever the environment holds by then.
 */
#include "platform/desktop_session.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "common/text.hpp"

namespace orvel::platform {
namespace {

// Lower-cased pieces of a desktop list, split at ':', ',' and ';'.
std::vector<std::string_view> desktop_tokens(std::string_view lowered) {
    // The pieces are views into `lowered`, so the caller's string must outlive the returned
    // vector.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // `<=` lets a text ending in a separator take one last, empty turn: "kde:" gives "kde", then
    // an empty piece that is dropped.
    while (start <= lowered.size()) {
        const std::size_t end = lowered.find_first_of(":,;", start);
        const auto piece =
            text::trim(lowered.substr(start, end == std::string_view::npos ? end : end - start));
        if (!piece.empty()) out.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool non_blank(const std::optional<std::string>& value) {
    return value && !text::is_blank(*value);
}

}  // namespace

// The order of the tests decides, not the order of the pieces, so a list naming both "gnome" and
// "sway" gives "sway". The result is always a literal, which is why it may outlive the local
// `lowered`.
std::string_view parse_xdg_current_desktop(std::string_view input) {
    const std::string lowered = text::to_lower(text::trim(input));
    if (lowered.empty()) return "linux";
    const auto tokens = desktop_tokens(lowered);
    const auto any_is = [&](std::initializer_list<std::string_view> words) {
        for (auto t : tokens)
            for (auto w : words)
                if (t == w) return true;
        return false;
    };
    if (any_is({"cosmic"})) return "cosmic";
    if (any_is({"hyprland"})) return "hyprland";
    if (any_is({"sway"})) return "sway";
    if (any_is({"plasmawayland", "plasma", "kde"})) return "kde";
    // Matches inside a piece, unlike the other tests, so "gnome-classic" counts as "gnome" too.
    for (auto t : tokens)
        if (t.find("gnome") != std::string_view::npos) return "gnome";
    if (any_is({"xfce", "xfce4"})) return "xfce";
    if (any_is({"cinnamon", "x-cinnamon"})) return "cinnamon";
    if (any_is({"mate"})) return "mate";
    if (any_is({"lxqt"})) return "lxqt";
    return "linux";
}

bool session_is_wayland(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display) {
    if (session_type) {
        const std::string_view kind = text::trim(*session_type);
        if (text::eq_ignore_ascii_case(kind, "wayland")) return true;
        if (text::eq_ignore_ascii_case(kind, "x11")) return false;
    }
    // Reached when the type is unset or some other word: "tty" with WAYLAND_DISPLAY "wayland-0"
    // counts as Wayland.
    return wayland_display && !text::trim(*wayland_display).empty();
}

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

DesktopSession detect_desktop_session() {
    DesktopSession s;
    s.session_type = env_var("XDG_SESSION_TYPE");
    s.current_desktop = env_var("XDG_CURRENT_DESKTOP");
    s.desktop_session = env_var("DESKTOP_SESSION");
    // A non-blank but unrecognised first variable still wins: it gives "linux" and DESKTOP_SESSION
    // is not consulted.
    if (non_blank(s.current_desktop))
        s.desktop = std::string(parse_xdg_current_desktop(*s.current_desktop));
    else if (non_blank(s.desktop_session))
        s.desktop = std::string(parse_xdg_current_desktop(*s.desktop_session));
    const auto wayland_display = env_var("WAYLAND_DISPLAY");
    // Presence alone counts here, while session_is_wayland ignores a blank value, so the two flags
    // can differ.
    s.wayland_display = wayland_display.has_value();
    s.wayland = session_is_wayland(s.session_type, wayland_display);
    s.x11_display = non_blank(env_var("DISPLAY"));
    return s;
}

std::string describe(const DesktopSession& s) {
    return fmt::format("desktop={} wayland={} x11_display={} session_type={}", s.desktop,
                       s.wayland ? "yes" : "no", s.x11_display ? "yes" : "no",
                       s.session_type.value_or("unset"));
}

}  // namespace orvel::platform
