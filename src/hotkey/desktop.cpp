#include "hotkey/desktop.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "hotkey/text_util.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {
namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct FieldValue {
    std::size_t start;
    std::size_t length;
};

// The value token of the record field `keyboard: <Value>`.
std::optional<FieldValue> keyboard_value(std::string_view s) {
    constexpr std::string_view kName = "keyboard";
    for (std::size_t at = s.find(kName); at != std::string_view::npos; at = s.find(kName, at + 1)) {
        if (at > 0 && ident_char(s[at - 1])) continue;
        std::size_t i = at + kName.size();
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
        if (i >= s.size() || s[i] != ':') continue;
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
        std::size_t end = i;
        while (end < s.size() && ident_char(s[end])) ++end;
        if (end == i) continue;
        return FieldValue{i, end - i};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home() {
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !text::is_blank(*xdg))
        return std::filesystem::path(*xdg);
    if (auto home = env_text("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

std::optional<std::string> cosmic_eavesdropping_with_keyboard(std::string_view current) {
    if (text::is_blank(current) || !valid_utf8(current))
        return std::string(kCosmicEavesdroppingDefault);
    if (auto value = keyboard_value(current)) {
        const auto token = current.substr(value->start, value->length);
        if (token == "Combinations" || token == "All") return std::nullopt;
        std::string out(current);
        out.replace(value->start, value->length, "Combinations");
        return out;
    }
    const auto open = current.find('(');
    if (open == std::string_view::npos) return std::string(kCosmicEavesdroppingDefault);
    std::string out(current);
    out.insert(open + 1, "keyboard: Combinations, ");
    return out;
}

bool ensure_cosmic_xwayland_eavesdropping(const platform::DesktopSession& session) {
    if (session.desktop != "cosmic") return false;
    const auto home = config_home();
    if (!home) {
        log::warn(kPlatformHotkeyTarget, "COSMIC XWayland eavesdropping: no config home, skip");
        return false;
    }
    const auto dir = *home / "cosmic" / "com.system76.CosmicComp" / "v1";
    const auto file = dir / "xwayland_eavesdropping";

    std::optional<std::string> current;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream buffer;
            buffer << in.rdbuf();
            current = buffer.str();
        }
    }
    const auto updated = cosmic_eavesdropping_with_keyboard(current.value_or(""));
    if (!updated) return false;

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        log::warn(kPlatformHotkeyTarget, "COSMIC XWayland eavesdropping: create dir failed: {}",
                  ec.message());
        return false;
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << *updated;
        out.flush();
        if (!out) {
            log::warn(kPlatformHotkeyTarget, "COSMIC XWayland eavesdropping: write failed: {}",
                      std::error_code(errno, std::generic_category()).message());
            return false;
        }
    }
    log::info(kPlatformHotkeyTarget,
              "COSMIC: set XWayland keyboard Combinations so hold-to-dictate works while Wayland "
              "apps are focused");
    const bool kept_rest = current && *updated != kCosmicEavesdroppingDefault;
    if (kept_rest) {
        const auto was = keyboard_value(*current);
        log::info(
            kPlatformHotkeyTarget,
            "COSMIC XWayland eavesdropping: keyboard {} -> Combinations in {}, other "
            "settings kept",
            was ? std::string(current->substr(was->start, was->length)) : std::string("(unset)"),
            file.string());
    } else {
        log::info(kPlatformHotkeyTarget,
                  "COSMIC XWayland eavesdropping: wrote keyboard Combinations, pointer false to {}",
                  file.string());
    }
    return true;
}

HotkeyRoads hotkey_roads_for(const platform::DesktopSession& session) {
    HotkeyRoads roads;
    roads.x11_record = session.x11_display;
    roads.gnome_shortcuts = session.desktop == "gnome";
    return roads;
}

HotkeyRoads make_hotkey_backend(const platform::DesktopSession& session) {
    const auto roads = hotkey_roads_for(session);
    log::info(kPlatformHotkeyTarget,
              "Global hotkeys on {}: X11 RECORD {}, portal {}, GNOME shortcuts {}", session.desktop,
              roads.x11_record ? "yes" : "no", roads.portal ? "yes" : "no",
              roads.gnome_shortcuts ? "yes" : "no");
    return roads;
}

}  // namespace orvel::hotkey
