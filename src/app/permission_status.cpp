/*
 * Describes what Orvel needs from the desktop and turns it into a numbered checklist, its JSON
 * form and a start-up notice. current_permission_status looks for an input device, and
 * build_checklist_steps makes steps from such a status; startup_permission_blocks and
 * startup_permission_notice work from plain state strings. The functions share no stored state,
 * and "granted" is the one value that counts as satisfied.
 */
#include "app/permission_status.hpp"

#include "audio/device.hpp"
#include "common/text.hpp"

namespace orvel::app {

nlohmann::ordered_json to_json(const PermissionStepAction& a) {
    return {{"kind", a.kind}, {"permission", a.permission}, {"label", a.label}};
}

// The ordered JSON type keeps the keys in the order written here.
nlohmann::ordered_json to_json(const PermissionChecklistStep& s) {
    auto actions = nlohmann::ordered_json::array();
    for (const auto& a : s.actions) actions.push_back(to_json(a));
    return {{"id", s.id},
            {"number", s.number},
            {"title", s.title},
            {"why", s.why},
            {"state", s.state},
            {"message", s.message},
            {"required", s.required},
            {"actions", std::move(actions)}};
}

PermissionStepAction action(std::string kind, std::string permission, std::string label) {
    return {std::move(kind), std::move(permission), std::move(label)};
}

// The platform is ignored. A state other than "granted", even an unknown one, offers the request
// button.
std::vector<PermissionStepAction> a11y_actions(std::string_view, std::string_view state) {
    if (state == "granted") return {};
    return {action("request", "accessibility", "Allow remote interaction")};
}

std::vector<PermissionChecklistStep> build_checklist_steps(const PermissionStatusView& status) {
    std::vector<PermissionChecklistStep> steps;
    // The microphone step is always present and comes first. Its state is narrowed to two values,
    // so "denied", for example, becomes "needs_action".
    steps.push_back({"microphone",
                     1,
                     "Microphone",
                     "Whether a microphone is available. Linux does not ask for a permission.",
                     status.microphone.state == "granted" ? "granted" : "needs_action",
                     status.microphone.message,
                     true,
                     {}});
    // The second step needs an applicable state and a message that mentions remote interaction in
    // upper or lower case. With the "not_applicable" set by current_permission_status, the list
    // holds the microphone step alone.
    const auto& a11y = status.accessibility;
    if (a11y.state != "not_applicable" &&
        text::to_lower(a11y.message).find("remote interaction") != std::string::npos) {
        steps.push_back({"accessibility", 2, "Text insertion",
                         "So Orvel can paste dictated text into the app you are using on Wayland.",
                         a11y.state == "granted" ? "granted" : "needs_action", a11y.message, true,
                         a11y_actions(status.platform, a11y.state)});
    }
    return steps;
}

// Only the microphone can block: "needs_action" gives {true, false, false}, "granted" gives three
// times false.
StartupPermissionBlocks startup_permission_blocks(std::string_view, std::string_view microphone,
                                                  std::string_view, std::string_view) {
    return {microphone != "granted", false, false};
}

std::optional<std::string> startup_permission_notice(bool onboarding_complete,
                                                     bool dictation_enabled, std::string_view,
                                                     std::string_view,
                                                     const StartupPermissionBlocks& blocks) {
    // Stays quiet during onboarding and while dictation is switched off, when a missing microphone
    // does not matter yet.
    if (!onboarding_complete || !dictation_enabled || !blocks.microphone) return std::nullopt;
    return std::string("Orvel didn't find a microphone. Open Settings \u2192 Voice Input.");
}

PermissionStatusView current_permission_status() {
    PermissionStatusView status;
    if (audio::has_any_input_device())
        status.microphone = {"granted", ""};
    else
        status.microphone = {"needs_action", "No microphone found."};
    status.accessibility = {"not_applicable", ""};
    status.input_monitoring = {"not_applicable", ""};
    status.notifications = {"not_applicable", ""};
    return status;
}

}  // namespace orvel::app
