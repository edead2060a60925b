/*
 * Supplies the small rules and default values that modes and model references share.
 */
#include "config/modes.hpp"

#include "common/text.hpp"

namespace orvel::config {

// A provider of "  Inherit " counts as inheriting, even when a model id is set.
bool ModeModelRef::is_default() const {
    std::string_view p = text::trim(provider);
    return p.empty() || text::to_ascii_lower(p) == "inherit";
}

ModeModelRef fallback_voice_ref() {
    return ModeModelRef{"groq", ""};
}

std::string default_active_mode_id() {
    return "default";
}

std::string default_mode_cycle_hotkey() {
    return "Ctrl+Shift+M";
}

std::string_view diagnostic_name(AppContentDepth depth) {
    switch (depth) {
        case AppContentDepth::Off: return "Off";
        case AppContentDepth::Label: return "Label";
        case AppContentDepth::Focused: return "Focused";
        case AppContentDepth::Extended: return "Extended";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Off";
}

AppContentDepth ModeContextConfig::effective_depth() const {
    // A depth explicitly set to Off wins even when read_app is on.
    if (app_content_depth) return *app_content_depth;
    return read_app ? AppContentDepth::Extended : AppContentDepth::Off;
}

}  // namespace orvel::config
