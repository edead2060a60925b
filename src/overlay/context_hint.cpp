/*
 * Builds the overlay's context hint from the active mode's settings, and a fixed JSON answer on
 * what this platform can read. The hint lists its sources in the order app, clipboard, system, and
 * the first one present picks the label.
 */
#include "overlay/context_hint.hpp"

#include "config/mode_catalog.hpp"
#include "focus/context_label.hpp"
#include "voice/mode_health.hpp"

namespace orvel::overlay {

OverlayContextHint compute_overlay_context_hint(const config::AppConfig& settings,
                                                const std::optional<std::string>& process_name) {
    const auto mode = config::find_active_mode(settings);
    // Either switch being off gives the default hint, whatever the single sources say.
    if (!mode.improve_enabled || !mode.context.enabled) return {};
    OverlayContextHint hint;
    const bool app = mode.context.effective_depth() != config::AppContentDepth::Off;
    if (app) hint.sources.push_back("app");
    if (mode.context.read_clipboard) hint.sources.push_back("clipboard");
    if (mode.context.include_system_info) hint.sources.push_back("system");
    // Context may be enabled with no source chosen; that too counts as no hint, so an active hint
    // has at least one source.
    if (hint.sources.empty()) return {};
    hint.active = true;
    // One label stands for several sources: with clipboard and system on but app off, the sources
    // are "clipboard" and "system" and the label is "Clipboard context".
    if (app) {
        std::optional<std::string_view> name;
        if (process_name) name = *process_name;
        hint.label = "Reading " + focus::format_context_app_label(name, std::nullopt);
    } else if (mode.context.read_clipboard) {
        hint.label = "Clipboard context";
    } else {
        hint.label = "Context active";
    }
    return hint;
}

nlohmann::ordered_json context_platform_support() {
    nlohmann::ordered_json j;
    j["readApp"] = "partial";
    j["readClipboard"] = "partial";
    j["readSelection"] = "unsupported";
    j["includeSystemInfo"] = "supported";
    j["readAppTiming"] = "Read when you finish speaking";
    j["readClipboardTiming"] = "Read when you start speaking";
    j["readSelectionTiming"] = "Read when you start speaking";
    j["includeSystemInfoTiming"] = "Read when you finish speaking";
    j["selectionPlatformNote"] = nullptr;
    j["appContentDepthNote"] = "On Linux, only the window title is shared.";
    return j;
}

}  // namespace orvel::overlay
