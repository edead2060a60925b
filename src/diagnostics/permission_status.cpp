#include "diagnostics/permission_status.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/device.hpp"
#include "common/text.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/portal_session.hpp"
#include "hotkey/shortcut_text.hpp"
#include "injection/remote_desktop.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::diagnostics {

nlohmann::ordered_json to_json(const PermissionStepAction& a) {
    return {{"kind", a.kind}, {"permission", a.permission}, {"label", a.label}};
}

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

std::vector<PermissionStepAction> a11y_actions(std::string_view, std::string_view state) {
    if (state == "granted") return {};
    return {action("request", "accessibility", "Allow remote interaction")};
}

std::vector<PermissionChecklistStep> build_checklist_steps(const PermissionStatusView& status) {
    std::vector<PermissionChecklistStep> steps;
    steps.push_back({"microphone",
                     1,
                     "Microphone",
                     "Whether a microphone is available. Linux does not ask for a permission.",
                     status.microphone.state == "granted" ? "granted" : "needs_action",
                     status.microphone.message,
                     true,
                     {}});
    const auto& a11y = status.accessibility;
    if (a11y.state != "not_applicable" &&
        text::to_lower(a11y.message).find("remote interaction") != std::string::npos) {
        steps.push_back({"accessibility", 2, "Text insertion",
                         "So Orvel can paste dictated text into the app you are using on Wayland.",
                         a11y.state == "granted" ? "granted" : "needs_action", a11y.message, true,
                         a11y_actions(status.platform, a11y.state)});
    }
    // Only where the desktop decides (a Wayland session): elsewhere X11 serves.
    const auto& keys = status.input_monitoring;
    if (keys.state != "not_applicable") {
        steps.push_back({"shortcuts",
                         static_cast<std::uint32_t>(steps.size() + 1),
                         "Global shortcuts",
                         "So your hotkeys reach Orvel while another app has the focus.",
                         keys.state == "granted" ? "granted" : "needs_action",
                         keys.message,
                         false,
                         {}});
    }
    return steps;
}

StartupPermissionBlocks startup_permission_blocks(std::string_view, std::string_view microphone,
                                                  std::string_view, std::string_view) {
    return {microphone != "granted", false, false};
}

std::optional<std::string> startup_permission_notice(bool onboarding_complete,
                                                     bool dictation_enabled, std::string_view,
                                                     std::string_view,
                                                     const StartupPermissionBlocks& blocks) {
    if (!onboarding_complete || !dictation_enabled || !blocks.microphone) return std::nullopt;
    return std::string("Orvel didn't find a microphone. Open Settings \u2192 Voice Input.");
}

PermissionFacts current_permission_facts(const platform::DesktopSession& session,
                                         bool consent_held) {
    PermissionFacts f;
    f.input_device = audio::has_any_input_device();
    f.display_present = session.x11_display;
    f.insert_plan = injection::plan_linux_insert(session);
    f.restore_token_stored = injection::libei::load_restore_token().has_value();
    f.consent_held = consent_held;
    f.desktop = session.desktop;
    return f;
}

std::string_view linux_accessibility_insert_message(injection::LinuxInsertPlan plan,
                                                    std::string_view desktop) {
    using injection::LinuxInsertPlan;
    switch (plan) {
        case LinuxInsertPlan::X11Xtest: return "X11/XWayland apps can receive insert.";
        case LinuxInsertPlan::WaylandVirtualKeyboard:
            return "X11/XWayland apps can receive insert. On COSMIC, native Wayland apps are "
                   "inserted into (IME when the field supports it, else paste).";
        case LinuxInsertPlan::WaylandLibei:
            if (desktop == "kde")
                return "On KDE Plasma, Orvel types into the window you started dictating in, "
                       "native Wayland and X11/XWayland apps alike, through the remote-desktop "
                       "portal; Plasma may ask once to allow remote interaction. If you moved "
                       "to another window, Orvel brings the first one back before typing.";
            if (desktop == "gnome")
                return "On GNOME, Orvel types through the remote-desktop portal, which asks "
                       "to allow remote interaction (once per start where GNOME keeps no "
                       "permission). Orvel can confirm the window only for X11/XWayland apps "
                       "and for apps on the accessibility bus (GNOME's own apps); for other "
                       "native apps, or when another window is in front, the text is copied "
                       "for Ctrl+V instead. GNOME lets no program bring a window back.";
            return "X11/XWayland apps can receive insert. On this Wayland desktop, the first "
                   "dictation may ask to allow remote interaction.";
        case LinuxInsertPlan::WaylandUnsupported:
            return "This Wayland desktop is not a supported auto-insert target. Dictated text is "
                   "copied; paste with Ctrl+V.";
    }
    return "";
}

namespace {

// Rows are set one field at a time: g++ 12 misreads aggregate temporaries of
// strings here as out-of-bounds copies.
void set_row(PermissionRow& row, std::string_view state, std::string_view message,
             bool actionable) {
    row.state = state;
    row.message = message;
    row.actionable = actionable;
}

}  // namespace

PermissionStatusView permission_status_from(const PermissionFacts& f) {
    using injection::LinuxInsertPlan;
    PermissionStatusView status;
    if (f.input_device)
        set_row(status.microphone, "granted", "", false);
    else
        set_row(status.microphone, "needs_action", "No microphone found.", true);
    const std::string_view insert_message =
        linux_accessibility_insert_message(f.insert_plan, f.desktop);
    switch (f.insert_plan) {
        case LinuxInsertPlan::X11Xtest:
        case LinuxInsertPlan::WaylandUnsupported:
            if (f.display_present)
                set_row(status.accessibility, "not_applicable", insert_message, false);
            else
                set_row(status.accessibility, "needs_action",
                        "No X11 display. Orvel defaults to GDK_BACKEND=x11 for text insertion.",
                        true);
            break;
        case LinuxInsertPlan::WaylandVirtualKeyboard:
            set_row(status.accessibility, "not_applicable", insert_message, false);
            break;
        case LinuxInsertPlan::WaylandLibei:
            if (f.consent_held || f.restore_token_stored) {
                std::string message = f.consent_held
                                          ? "Remote interaction allowed for this run: text goes "
                                            "into the window where you started dictating."
                                          : "Remote interaction permission granted for Wayland "
                                            "text insertion.";
                message += ' ';
                message += insert_message;
                set_row(status.accessibility, "granted", message, false);
            } else {
                set_row(status.accessibility, "needs_action", insert_message, true);
            }
            break;
    }
    if (f.display_present) {
        std::string message = "Shortcuts use X11. Hold ";
        message += kSuggestedHoldHotkey;
        message += " to dictate. On some Wayland desktops they only work in XWayland apps.";
        set_row(status.input_monitoring, "not_applicable", message, false);
    } else {
        set_row(status.input_monitoring, "needs_action",
                "No X11 display. Global shortcuts need X11 (the app default).", true);
    }
    set_row(status.notifications, "not_applicable", "", false);
    return status;
}

HotkeyFacts current_hotkey_facts(const platform::DesktopSession& session) {
    HotkeyFacts f;
    f.wayland = session.wayland;
    f.desktop = session.desktop;
    f.portal_status = hotkey::portal_status_snapshot().status;
    if (f.portal_status == "bound") {
        const auto owned = hotkey::portal_owned_ids_snapshot();
        for (const auto& id : hotkey::portal_owned_ids())
            if (!owned.contains(id))
                f.keyless.emplace_back(hotkey::shortcut_description(id).value_or(id));
    }
    return f;
}

PermissionRow wayland_hotkey_row(const HotkeyFacts& f) {
    PermissionRow row;
    const bool kde = f.desktop == "kde";
    const bool gnome = f.desktop == "gnome";
    const std::string_view where = kde     ? " (System Settings \u2192 Shortcuts)"
                                   : gnome ? " (Settings \u2192 Keyboard)"
                                           : "";
    const std::string x11_only =
        "work only while an X11 (XWayland) app or Orvel's own window has the focus; in native "
        "Wayland apps they do nothing";
    if (f.portal_status == "bound" && f.keyless.empty()) {
        set_row(row, "granted",
                fmt::format("Shortcuts are the desktop's global shortcuts and work in every app. "
                            "Change their keys in the desktop's settings{}.",
                            where),
                false);
    } else if (f.portal_status == "bound") {
        set_row(row, "needs_action",
                fmt::format("The desktop gave no key to: {}. Give {} one in the desktop's "
                            "settings{}; until then {} only while an X11 (XWayland) app or "
                            "Orvel's own window has the focus.",
                            fmt::join(f.keyless, ", "), f.keyless.size() == 1 ? "it" : "each",
                            where, f.keyless.size() == 1 ? "it works" : "they work"),
                true);
    } else if (f.portal_status == "cancelled_by_user") {
        set_row(row, "needs_action",
                "You declined the desktop's request for Orvel's shortcuts: they " + x11_only +
                    ". Start Orvel again to be asked once more.",
                true);
    } else if (f.portal_status == "fallback_xrecord" && gnome) {
        set_row(row, "needs_action",
                "This GNOME has no global-shortcuts portal (GNOME 48 brings one): shortcuts " +
                    x11_only + ". In a \"GNOME on Xorg\" session they work in every app.",
                true);
    } else if (f.portal_status == "fallback_xrecord" && kde) {
        set_row(row, "needs_action",
                "The desktop's global shortcuts could not be used (the log says why): shortcuts " +
                    x11_only + ".",
                true);
    } else if (f.portal_status == "fallback_xrecord") {
        set_row(row, "not_applicable",
                "This desktop gives apps no global shortcuts: shortcuts " + x11_only + ".", false);
    } else {
        set_row(row, "not_applicable", "Asking the desktop for Orvel's global shortcuts\u2026",
                false);
    }
    return row;
}

PermissionStatusView permission_status_from(const PermissionFacts& facts,
                                            const HotkeyFacts& hotkeys) {
    auto status = permission_status_from(facts);
    // COSMIC lets X11 clients see key combinations typed anywhere (the
    // start-up fix of its XWayland setting): its X11 row stands.
    if (hotkeys.wayland && facts.display_present && hotkeys.desktop != "cosmic")
        status.input_monitoring = wayland_hotkey_row(hotkeys);
    return status;
}

PermissionStatusView current_permission_status(const platform::DesktopSession& session,
                                               bool consent_held) {
    return permission_status_from(current_permission_facts(session, consent_held),
                                  current_hotkey_facts(session));
}

namespace {

nlohmann::ordered_json row_json(const PermissionRow& row) {
    nlohmann::ordered_json j;
    j["state"] = row.state;
    j["actionable"] = row.actionable;
    j["message"] = row.message;
    return j;
}

}  // namespace

nlohmann::ordered_json permission_status_json(const PermissionStatusView& status) {
    nlohmann::ordered_json j;
    j["platform"] = status.platform;
    j["microphone"] = row_json(status.microphone);
    j["accessibility"] = row_json(status.accessibility);
    j["input_monitoring"] = row_json(status.input_monitoring);
    j["notifications"] = row_json(status.notifications);
    auto steps = nlohmann::ordered_json::array();
    for (const auto& step : build_checklist_steps(status)) steps.push_back(to_json(step));
    j["steps"] = std::move(steps);
    j["suggested_hold_hotkey"] = kSuggestedHoldHotkey;
    j["suggested_hold_hotkey_display"] = kSuggestedHoldHotkey;
    return j;
}

RuntimeCapabilities runtime_capabilities(const PermissionStatusView& status) {
    RuntimeCapabilities caps;
    caps.can_capture_audio = status.microphone.state != "needs_action";
    caps.can_text_inject = status.accessibility.state != "needs_action";
    caps.can_global_hotkey = status.input_monitoring.state != "needs_action";
    if (status.microphone.actionable)
        caps.next_steps.emplace_back(
            "Run the microphone test first; if it fails, open microphone settings and retry.");
    if (status.accessibility.actionable)
        caps.next_steps.push_back(!status.accessibility.message.empty()
                                      ? status.accessibility.message
                                      : "Enable accessibility/text-control permission so Orvel "
                                        "can insert text into other apps.");
    if (status.input_monitoring.actionable)
        caps.next_steps.push_back(!status.input_monitoring.message.empty()
                                      ? status.input_monitoring.message
                                      : "Allow the dictation shortcut permission so "
                                        "hold-to-dictate works in other apps.");
    caps.permission_status = status;
    return caps;
}

nlohmann::ordered_json to_json(const RuntimeCapabilities& caps) {
    const auto& s = caps.permission_status;
    nlohmann::ordered_json j;
    j["can_capture_audio"] = caps.can_capture_audio;
    j["can_text_inject"] = caps.can_text_inject;
    j["can_global_hotkey"] = caps.can_global_hotkey;
    j["capture_audio_state"] = s.microphone.state;
    j["text_inject_state"] = s.accessibility.state;
    j["global_hotkey_state"] = s.input_monitoring.state;
    j["next_steps"] = caps.next_steps;
    j["permission_status"] = permission_status_json(s);
    j["suggested_hold_hotkey"] = kSuggestedHoldHotkey;
    j["suggested_hold_hotkey_display"] = kSuggestedHoldHotkey;
    return j;
}

}  // namespace orvel::diagnostics
