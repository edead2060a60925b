/*
 * Checks how plain facts about a session become permission rows and what is then derived from
 * those rows. permission_status_from turns the facts into a status view; build_checklist_steps,
 * runtime_capabilities and permission_status_json each read that view and must agree with it.
 * Because the facts are passed in as values, the tests can describe GNOME, KDE, COSMIC, sway and
 * X11 sessions without running in one. The state needs_action is what links the results: it
 * switches a capability off, while granted and not_applicable leave it on.
 */
#include "diagnostics/permission_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvel::diagnostics {
namespace {

// Builds the view directly, without permission_status_from, so that a test can combine states and
// messages freely. The two rows that aren't parameters get states that call for no action.
PermissionStatusView status(std::string mic, PermissionRow a11y) {
    PermissionStatusView s;
    s.microphone = {std::move(mic), ""};
    s.accessibility = std::move(a11y);
    s.input_monitoring = {"not_applicable", ""};
    s.notifications = {"granted", ""};
    return s;
}

// Whether text insertion gets a step depends on the row's message as well as its state: two cases
// need action, but only the one that mentions remote interaction gets a step. The mention is
// capitalised in one case and not in the other, so letter case must not matter.
TEST(PermissionChecklist, StepsFollowTheTextInsertionRow) {
    struct Case {
        const char* name;
        PermissionRow a11y;
        std::size_t steps;
        // Null where only one step is expected; it is read only inside the two-step branch, since
        // a string can't be compared with a null pointer.
        const char* second_state;
        std::size_t buttons;
    };
    const Case cases[] = {
        {"portal consent missing",
         {"needs_action", "Allow Remote Interaction for Orvel"},
         2,
         "needs_action",
         1},
        {"portal consent given", {"granted", "remote interaction allowed"}, 2, "granted", 0},
        {"not applicable", {"not_applicable", "remote interaction"}, 1, nullptr, 0},
        {"another message", {"needs_action", "typing tool missing"}, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        auto steps = build_checklist_steps(status("granted", c.a11y));
        // Stops the test on a wrong count, because the lines below index into the steps.
        ASSERT_EQ(steps.size(), c.steps) << c.name;
        EXPECT_EQ(steps[0].id, "microphone");
        EXPECT_EQ(steps[0].number, 1u);
        EXPECT_EQ(steps[0].state, "granted");
        if (c.steps == 2) {
            EXPECT_EQ(steps[1].id, "accessibility") << c.name;
            EXPECT_EQ(steps[1].number, 2u);
            EXPECT_EQ(steps[1].state, c.second_state) << c.name;
            ASSERT_EQ(steps[1].actions.size(), c.buttons) << c.name;
            // A granted step has no actions, so there is nothing to index. Where a button exists,
            // the dumped text fixes its key order along with its values.
            if (c.buttons) {
                auto json = to_json(steps[1].actions[0]).dump();
                EXPECT_EQ(
                    json,
                    R"({"kind":"request","permission":"accessibility","label":"Allow remote interaction"})");
            }
        }
    }
}

TEST(PermissionChecklist, MissingMicrophoneNeedsAction) {
    auto steps = build_checklist_steps(status("needs_action", {"not_applicable", ""}));
    steps[0].message = "No microphone found.";
    auto json = to_json(steps[0]);
    EXPECT_EQ(json["state"], "needs_action");
    // The first key is id only if the object keeps insertion order; sorted keys would put another
    // one, such as actions, ahead of it.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json["required"].get<bool>());
}

TEST(PermissionChecklist, StartupNoticeOnlyWhenDictationCouldRun) {
    // All three states need action, yet on Linux only the microphone is reported as a block at
    // startup.
    const StartupPermissionBlocks blocked =
        startup_permission_blocks("linux", "needs_action", "needs_action", "needs_action");
    EXPECT_TRUE(blocked.microphone);
    EXPECT_FALSE(blocked.text_insertion);
    EXPECT_FALSE(blocked.input_monitoring);
    // With the microphone granted nothing blocks, whatever the other two states say, even one that
    // isn't a known state.
    EXPECT_FALSE(startup_permission_blocks("linux", "granted", "needs_action", "x").any());

    struct Case {
        bool onboarding, dictation;
        bool shown;
    };
    // The block is the same in the three cases, so the two flags alone decide: the notice appears
    // when both are true and is dropped when either is false.
    for (auto c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        auto notice = startup_permission_notice(c.onboarding, c.dictation, "Ctrl+Alt+Space",
                                                "linux", blocked);
        EXPECT_EQ(notice.has_value(), c.shown);
        if (notice) {
            EXPECT_EQ(*notice, "Orvel didn't find a microphone. Open Settings \u2192 Voice Input.");
        }
    }
    // Both flags are on here, but a default-constructed set of blocks has nothing to report, so
    // there is no notice.
    EXPECT_FALSE(startup_permission_notice(true, true, "", "linux", {}).has_value());
}

// Tells two outcomes apart: a known permission without a settings page is a success that holds no
// address, while an unknown name is an error.
TEST(PermissionChecklist, SettingsPagesOfPermissions) {
    for (const char* id : {"microphone", "accessibility", "input_monitoring", "notifications"}) {
        auto r = system_permission_uri("linux", id);
        ASSERT_TRUE(r) << id;
        // The outer result has succeeded by now; this looks at the optional inside it.
        EXPECT_FALSE(r->has_value());
    }
    auto camera = system_permission_uri("linux", "camera");
    ASSERT_FALSE(camera);
    EXPECT_EQ(camera.error().message(), "Unknown permission: camera");
}

// Each session kind and what the report and the capabilities say of it.
TEST(PermissionReport, RowsFollowTheSessionFacts) {
    using injection::LinuxInsertPlan;
    // Taken from the function and not written out, so the table checks which message is chosen and
    // how it is combined, and a change of its wording doesn't break the cases.
    const std::string gnome_text(
        linux_accessibility_insert_message(LinuxInsertPlan::WaylandLibei, "gnome"));
    const std::string kde_text(
        linux_accessibility_insert_message(LinuxInsertPlan::WaylandLibei, "kde"));
    struct Case {
        const char* name;
        // The facts are given by position: input device present, X11 display present, insertion
        // plan, consent kept by the portal, session held during this run, desktop. Swapping two of
        // the flags would still compile and quietly describe another session.
        PermissionFacts facts;
        const char* a11y_state;
        std::string a11y_message;
        const char* input_state;
        // Expected in full and in order. Without an X11 display both the insertion row and the
        // shortcuts row need action, so that case lists two messages, insertion first.
        std::vector<std::string> next_steps;
    };
    const std::string input_ok =
        "Shortcuts use X11. Hold Ctrl+Alt+Space to dictate. On some Wayland desktops they only "
        "work in XWayland apps.";
    const std::string no_x11_input = "No X11 display. Global shortcuts need X11 (the app default).";
    // Either a kept consent or a session held in this run makes Wayland insertion granted, each
    // with its own opening sentence before the desktop's message. The virtual-keyboard plan needs
    // no display for insertion but still does for shortcuts, so that case has one next step. A
    // missing microphone adds advice to run the microphone test, not the row's own message.
    const Case cases[] = {
        {"X11",
         {true, true, LinuxInsertPlan::X11Xtest, false, false, "linux"},
         "not_applicable",
         "X11/XWayland apps can receive insert.",
         "not_applicable",
         {}},
        {"X11 without a display",
         {true, false, LinuxInsertPlan::X11Xtest, false, false, "linux"},
         "needs_action",
         "No X11 display. Orvel defaults to GDK_BACKEND=x11 for text insertion.",
         "needs_action",
         {"No X11 display. Orvel defaults to GDK_BACKEND=x11 for text insertion.", no_x11_input}},
        {"GNOME Wayland without the portal's consent",
         {true, true, LinuxInsertPlan::WaylandLibei, false, false, "gnome"},
         "needs_action",
         gnome_text,
         "not_applicable",
         {gnome_text}},
        {"GNOME Wayland with a consent the portal keeps",
         {true, true, LinuxInsertPlan::WaylandLibei, true, false, "gnome"},
         "granted",
         "Remote interaction permission granted for Wayland text insertion. " + gnome_text,
         "not_applicable",
         {}},
        {"KDE Wayland with the session of this run held",
         {true, true, LinuxInsertPlan::WaylandLibei, false, true, "kde"},
         "granted",
         "Remote interaction allowed for this run: text goes into the window where you started "
         "dictating. " +
             kde_text,
         "not_applicable",
         {}},
        {"KDE Wayland before the first dictation",
         {true, true, LinuxInsertPlan::WaylandLibei, false, false, "kde"},
         "needs_action",
         kde_text,
         "not_applicable",
         {kde_text}},
        {"COSMIC, whatever DISPLAY says",
         {true, false, LinuxInsertPlan::WaylandVirtualKeyboard, false, false, "linux"},
         "not_applicable",
         std::string(linux_accessibility_insert_message(LinuxInsertPlan::WaylandVirtualKeyboard)),
         "needs_action",
         {no_x11_input}},
        {"sway (no auto-insert) with XWayland",
         {true, true, LinuxInsertPlan::WaylandUnsupported, false, false, "linux"},
         "not_applicable",
         "This Wayland desktop is not a supported auto-insert target. Dictated text is copied; "
         "paste with Ctrl+V.",
         "not_applicable",
         {}},
        {"no microphone",
         {false, true, LinuxInsertPlan::X11Xtest, false, false, "linux"},
         "not_applicable",
         "X11/XWayland apps can receive insert.",
         "not_applicable",
         {"Run the microphone test first; if it fails, open microphone settings and retry."}},
    };
    for (const auto& c : cases) {
        // No hotkey facts are passed, so the shortcuts row here depends on the X11 display alone.
        const auto status = permission_status_from(c.facts);
        EXPECT_EQ(status.accessibility.state, c.a11y_state) << c.name;
        EXPECT_EQ(status.accessibility.message, c.a11y_message) << c.name;
        // The flag has to follow the state exactly: true for needs_action and false for the other
        // states.
        EXPECT_EQ(status.accessibility.actionable, std::string(c.a11y_state) == "needs_action")
            << c.name;
        EXPECT_EQ(status.input_monitoring.state, c.input_state) << c.name;
        EXPECT_EQ(status.input_monitoring.message,
                  std::string(c.input_state) == "needs_action" ? no_x11_input : input_ok)
            << c.name;
        EXPECT_EQ(status.microphone.state, c.facts.input_device ? "granted" : "needs_action")
            << c.name;
        EXPECT_EQ(status.notifications.state, "not_applicable");
        EXPECT_FALSE(status.notifications.actionable);

        const auto caps = runtime_capabilities(status);
        EXPECT_EQ(caps.can_capture_audio, c.facts.input_device) << c.name;
        // A capability counts as available unless its row needs action, so not_applicable allows
        // it just as granted does.
        EXPECT_EQ(caps.can_text_inject, std::string(c.a11y_state) != "needs_action") << c.name;
        EXPECT_EQ(caps.can_global_hotkey, std::string(c.input_state) != "needs_action") << c.name;
        EXPECT_EQ(caps.next_steps, c.next_steps) << c.name;
    }
}

TEST(PermissionReport, JsonKeysInTheirOrder) {
    // Has no microphone and no portal consent, so the microphone and text-insertion rows both need
    // action and the JSON has something to show in each.
    const auto status =
        permission_status_from({false, true, injection::LinuxInsertPlan::WaylandLibei, false});
    const auto j = permission_status_json(status);
    std::vector<std::string> keys;
    // Collecting the keys in iteration order lets one comparison catch a missing, additional or
    // moved key.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"platform", "microphone", "accessibility",
                                        "input_monitoring", "notifications", "steps",
                                        "suggested_hold_hotkey", "suggested_hold_hotkey_display"}));
    // Comparing the dumped text also fixes the key order inside a row, which the list above
    // doesn't cover.
    EXPECT_EQ(j["microphone"].dump(),
              R"({"state":"needs_action","actionable":true,"message":"No microphone found."})");
    EXPECT_EQ(j["suggested_hold_hotkey_display"], "Ctrl+Alt+Space");
    // The checklist carries the text-insertion step with its request button.
    ASSERT_EQ(j["steps"].size(), 2u);
    EXPECT_EQ(j["steps"][1]["id"], "accessibility");
    EXPECT_EQ(j["steps"][1]["actions"][0]["kind"], "request");

    const auto caps = to_json(runtime_capabilities(status));
    // The vector is reused, so the keys of the first document have to go before those of the
    // second are added.
    keys.clear();
    for (auto it = caps.begin(); it != caps.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"can_capture_audio", "can_text_inject", "can_global_hotkey",
                                        "capture_audio_state", "text_inject_state",
                                        "global_hotkey_state", "next_steps", "permission_status",
                                        "suggested_hold_hotkey", "suggested_hold_hotkey_display"}));
    // The capabilities carry the same status document, steps included, so both outputs must be
    // built from the same view.
    EXPECT_EQ(caps["permission_status"], j);
    EXPECT_EQ(caps["text_inject_state"], "needs_action");
}

// In a Wayland session the desktop decides whether hotkeys reach Orvel over
// native windows: the row says what the user gets there.
TEST(PermissionReport, TheShortcutsRowSaysWhatTheDesktopGives) {
    struct Case {
        const char* name;
        // Given by position: whether this is a Wayland session, the desktop, the state of the
        // shortcuts portal, and the names of hotkeys that were bound but got no key.
        HotkeyFacts facts;
        const char* state;
        std::string message;
    };
    // Written without a subject because it is placed after both "shortcuts" and "they" in the
    // messages below.
    const std::string x11_only =
        "work only while an X11 (XWayland) app or Orvel's own window has the focus; in native "
        "Wayland apps they do nothing";
    // A bound portal is granted only when the list of hotkeys without a key is empty; otherwise
    // the message names them and switches between "it" and "each one" with their number. The same
    // fallback state gives different rows: GNOME and KDE need action, while sway is not_applicable
    // because the desktop offers no such shortcuts. While the desktop is still being asked, the
    // row is not_applicable too, so nothing is reported as wrong yet.
    const Case cases[] = {
        {"KDE, every hotkey bound",
         {true, "kde", "bound", {}},
         "granted",
         "Shortcuts are the desktop's global shortcuts and work in every app. Change their keys "
         "in the desktop's settings (System Settings \u2192 Shortcuts)."},
        {"KDE, a hotkey without a key",
         {true, "kde", "bound", {"Hold to dictate"}},
         "needs_action",
         "The desktop gave no key to: Hold to dictate. Give it one in the desktop's settings "
         "(System Settings \u2192 Shortcuts); until then it works only while an X11 (XWayland) "
         "app or Orvel's own window has the focus."},
        {"GNOME 48, two without keys",
         {true, "gnome", "bound", {"Hold to dictate", "Ask Orvel"}},
         "needs_action",
         "The desktop gave no key to: Hold to dictate, Ask Orvel. Give each one in the desktop's "
         "settings (Settings \u2192 Keyboard); until then they work only while an X11 (XWayland) "
         "app or Orvel's own window has the focus."},
        {"GNOME 43 to 47",
         {true, "gnome", "fallback_xrecord", {}},
         "needs_action",
         "This GNOME has no global-shortcuts portal (GNOME 48 brings one): shortcuts " + x11_only +
             ". In a \"GNOME on Xorg\" session they work in every app."},
        {"KDE whose portal failed",
         {true, "kde", "fallback_xrecord", {}},
         "needs_action",
         "The desktop's global shortcuts could not be used (the log says why): shortcuts " +
             x11_only + "."},
        {"the user said no",
         {true, "gnome", "cancelled_by_user", {}},
         "needs_action",
         "You declined the desktop's request for Orvel's shortcuts: they " + x11_only +
             ". Start Orvel again to be asked once more."},
        {"sway",
         {true, "sway", "fallback_xrecord", {}},
         "not_applicable",
         "This desktop gives apps no global shortcuts: shortcuts " + x11_only + "."},
        {"still asking",
         {true, "kde", "not_started", {}},
         "not_applicable",
         "Asking the desktop for Orvel's global shortcuts\u2026"},
    };
    // Microphone, display and consent are all in order and stay the same, so differences between
    // the cases come from the hotkey facts alone.
    const PermissionFacts wayland{true, true, injection::LinuxInsertPlan::WaylandLibei, true};
    for (const auto& c : cases) {
        const auto status = permission_status_from(wayland, c.facts);
        EXPECT_EQ(status.input_monitoring.state, c.state) << c.name;
        EXPECT_EQ(status.input_monitoring.message, c.message) << c.name;
        EXPECT_EQ(runtime_capabilities(status).can_global_hotkey,
                  std::string(c.state) != "needs_action")
            << c.name;
        // The settings window lists it beside the other steps where it matters.
        const auto steps = build_checklist_steps(status);
        // Looked up by id because its position depends on which other steps the list contains.
        const auto step = std::find_if(steps.begin(), steps.end(),
                                       [](const auto& s) { return s.id == "shortcuts"; });
        // A row that doesn't apply must add no step, and the case ends here since there is none to
        // look into.
        if (std::string(c.state) == "not_applicable") {
            EXPECT_EQ(step, steps.end()) << c.name;
            continue;
        }
        // Stops before the iterator is dereferenced, which would be undefined if the step were
        // missing.
        ASSERT_NE(step, steps.end()) << c.name;
        EXPECT_EQ(step->title, "Global shortcuts");
        EXPECT_EQ(step->state, c.state) << c.name;
        EXPECT_EQ(step->message, c.message) << c.name;
        // Unlike the microphone step, this one doesn't have to be completed.
        EXPECT_FALSE(step->required);
        // Numbers start at 1, so being equal to the size means the shortcuts step comes last.
        EXPECT_EQ(step->number, steps.size());
    }
    // X11 sessions, and COSMIC (whose XWayland sees combinations typed
    // anywhere), keep the X11 row.
    const auto x11 =
        permission_status_from({true, true, injection::LinuxInsertPlan::X11Xtest, false},
                               {false, "kde", "fallback_xrecord", {}});
    EXPECT_EQ(x11.input_monitoring.state, "not_applicable");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with this text.
    EXPECT_EQ(x11.input_monitoring.message.rfind("Shortcuts use X11.", 0), 0u);
    const auto cosmic = permission_status_from(
        {true, true, injection::LinuxInsertPlan::WaylandVirtualKeyboard, false},
        {true, "cosmic", "fallback_xrecord", {}});
    // The Wayland flag and the portal state are the same as in the sway case, which gets the row
    // about no global shortcuts; here the X11 row has to win.
    EXPECT_EQ(cosmic.input_monitoring.message.rfind("Shortcuts use X11.", 0), 0u);
}

}  // namespace
}  // namespace orvel::diagnostics
