#pragma once
// What dictation needs of the system, from the permission status the system
// commands report: the settings window's numbered checklist, the permissions
// that block dictation at start-up and the one-line start-up notice. Pure
// functions, callable from any thread. On Linux only a missing microphone can
// block; text insertion asks for consent only through the remote-desktop
// portal.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/system_permission.hpp"
#include "injection/linux_plan.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::diagnostics {

struct PermissionRow {
    std::string state;  // "granted", "needs_action" or "not_applicable"
    std::string message;
    bool actionable = false;  // the user can and should do something
};

inline constexpr std::string_view kSuggestedHoldHotkey = "Ctrl+Alt+Space";

struct PermissionStatusView {
    std::string platform = "linux";
    PermissionRow microphone;
    PermissionRow accessibility;  // text insertion
    PermissionRow input_monitoring;
    PermissionRow notifications;
};

struct PermissionStepAction {
    std::string kind;
    std::string permission;
    std::string label;
};

struct PermissionChecklistStep {
    std::string id;
    std::uint32_t number = 0;
    std::string title;
    std::string why;
    std::string state;
    std::string message;
    bool required = false;
    std::vector<PermissionStepAction> actions;
};

nlohmann::ordered_json to_json(const PermissionStepAction& action);
nlohmann::ordered_json to_json(const PermissionChecklistStep& step);

// Microphone, text insertion, input monitoring.
struct StartupPermissionBlocks {
    bool microphone = false;
    bool text_insertion = false;
    bool input_monitoring = false;
    bool any() const { return microphone || text_insertion || input_monitoring; }
};

std::vector<PermissionChecklistStep> build_checklist_steps(const PermissionStatusView& status);

StartupPermissionBlocks startup_permission_blocks(std::string_view platform,
                                                  std::string_view microphone_state,
                                                  std::string_view text_insertion_state,
                                                  std::string_view input_monitoring_state);

std::optional<std::string> startup_permission_notice(bool onboarding_complete,
                                                     bool dictation_enabled,
                                                     std::string_view hold_shortcut_display,
                                                     std::string_view platform,
                                                     const StartupPermissionBlocks& blocks);

PermissionStepAction action(std::string kind, std::string permission, std::string label);
std::vector<PermissionStepAction> a11y_actions(std::string_view platform,
                                               std::string_view text_insertion_state);

// What the rows are decided from, read afresh on every report.
struct PermissionFacts {
    bool input_device = false;
    bool display_present = false;  // DISPLAY set and not blank
    injection::LinuxInsertPlan insert_plan = injection::LinuxInsertPlan::X11Xtest;
    bool restore_token_stored = false;  // the remote-desktop portal's consent, kept by the portal
    bool consent_held = false;          // a started portal session is held in this run
    std::string desktop = "linux";      // the session's desktop name
};

// Reads the sound server's device list (may run pactl) and the stored portal
// token, and takes the display and the insert plan from `session`: call it
// off the GUI thread.
PermissionFacts current_permission_facts(const platform::DesktopSession& session,
                                         bool consent_held = false);

// What the global hotkeys get in a Wayland session: the desktop, how far
// its global-shortcuts portal went, and the hotkeys it was asked for but gave
// no key (their descriptions), which only reach Orvel over X11 windows.
struct HotkeyFacts {
    bool wayland = false;
    std::string desktop = "linux";  // as the desktop session names it
    std::string portal_status = "not_started";
    std::vector<std::string> keyless;
};
HotkeyFacts current_hotkey_facts(const platform::DesktopSession& session);
// The shortcuts row of a Wayland session with an X display (elsewhere the
// row of permission_status_from stands).
PermissionRow wayland_hotkey_row(const HotkeyFacts& facts);

// How text reaches other applications in a session with this plan on this
// desktop, and what it cannot do there.
std::string_view linux_accessibility_insert_message(injection::LinuxInsertPlan plan,
                                                    std::string_view desktop = "linux");

PermissionStatusView permission_status_from(const PermissionFacts& facts);
PermissionStatusView permission_status_from(const PermissionFacts& facts,
                                            const HotkeyFacts& hotkeys);
// The report of the current session (the settings window's, the tray's and
// the start-up notice's).
PermissionStatusView current_permission_status(const platform::DesktopSession& session,
                                               bool consent_held = false);

// The four rows, the checklist and the suggested hold shortcut.
nlohmann::ordered_json permission_status_json(const PermissionStatusView& status);

// Three yes/no capabilities condensed from a report, with the next steps.
struct RuntimeCapabilities {
    bool can_capture_audio = false;
    bool can_text_inject = false;
    bool can_global_hotkey = false;
    std::vector<std::string> next_steps;
    PermissionStatusView permission_status;
};

RuntimeCapabilities runtime_capabilities(const PermissionStatusView& status);
nlohmann::ordered_json to_json(const RuntimeCapabilities& caps);

}  // namespace orvel::diagnostics
