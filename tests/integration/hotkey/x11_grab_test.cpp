// The program's own grabs of its hotkeys on a real X server: Xvfb with
// openbox, an xterm in front that records every byte it gets, and xdotool
// pressing the keys as a user would. A reserved chord never reaches the
// window, with or without Caps Lock and Num Lock; paused or uninstalled it
// does again; one another client holds is told and counted as that client's.
#include "hotkey/x11_grab.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hotkey/parse.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/x11_grab_probe.hpp"
#include "peers/captured_log.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::hotkey {
namespace {

using namespace std::chrono_literals;

const std::string kToggleSequence = "\x1b[20;6~";  // what an xterm makes of Ctrl+Shift+F9

HotkeyRegistration registration(std::string id, const std::string& chord) {
    HotkeyRegistration reg;
    reg.id = std::move(id);
    auto parsed = parse_hotkey(chord);
    EXPECT_TRUE(parsed) << chord;
    if (parsed) reg.hotkey = *parsed;
    reg.on_press = make_callback([] {});
    reg.on_release = make_callback([] {});
    return reg;
}

ParsedHotkey chord(const std::string& text) {
    return *parse_hotkey(text);
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_command(args, 10s).ok();
}

// Another X client holding Ctrl+Alt+F10 on the root window, as a desktop's
// own shortcut would.
class OtherClientsGrab {
public:
    OtherClientsGrab() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t code = 0;
        for (int k = 0; k < count && !code; ++k)
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                if (syms[k * map->keysyms_per_keycode + i] == XK_F10)
                    code = static_cast<xcb_keycode_t>(first + k);
        std::free(map);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        auto cookie = xcb_grab_key_checked(c_, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c_, cookie);
        held_ = code && !e;
        std::free(e);
    }
    ~OtherClientsGrab() { xcb_disconnect(c_); }
    bool held() const { return held_; }

private:
    xcb_connection_t* c_;
    bool held_ = false;
};

// One display for the suite: the grab thread keeps its connection for the
// life of the process.
class X11Grabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-grabs");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        start_x11_hotkey_grabs(test::session_value("xfce", false, true));
    }
    static void TearDownTestSuite() {
        delete display_;
        delete env_;
    }

    void TearDown() override {
        xdotool({"keyup", "ctrl", "shift", "alt", "F9", "F10"});
        hotkeys_paused().store(false);
        apply_registrations({});
    }

    // Until the grab thread's view of `text` is `want`.
    static bool wait_grab(const std::string& text, std::optional<OwnGrab> want) {
        const auto hotkey = chord(text);
        return test::wait_until([&] { return own_x11_grab(hotkey) == want; }, 20s, 5ms);
    }

    // Presses `keys`, then types a marker the window surely gets (a digit,
    // which no lock changes): what arrived before the marker is what the
    // press left there.
    static std::string left_in(test::TargetWindow& target, const std::string& keys,
                               const std::string& marker) {
        const std::string before = target.text();
        EXPECT_TRUE(xdotool({"key", keys}));
        EXPECT_TRUE(xdotool({"type", marker}));
        EXPECT_TRUE(
            target.wait_for([&](const std::string& got) { return got.ends_with(marker); }, 20s))
            << ::testing::PrintToString(target.text());
        const std::string now = target.text();
        return now.substr(before.size(), now.size() - before.size() - marker.size());
    }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
};

test::IsolatedEnv* X11Grabs::env_ = nullptr;
test::XvfbDisplay* X11Grabs::display_ = nullptr;

TEST_F(X11Grabs, AReservedChordNeverReachesTheWindowInFront) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    auto target = display_->open_target("grab-target", test::TargetMode::Raw);
    target->focus();
    // Unreserved, the chord is the window's.
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "1"), kToggleSequence);

    std::vector<HotkeyRegistration> list;
    list.push_back(registration("toggle", "Ctrl+Shift+F9"));
    list.push_back(registration("hold", "Ctrl+Super"));
    apply_registrations(std::move(list));
    ASSERT_TRUE(wait_grab("Ctrl+Shift+F9", OwnGrab::Held));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "2"), "");
    // Whatever lock is on: X matches a grab's modifiers exactly.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "3"), "");
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "4"), "");
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "5"), "");
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    // The program's own grab is no conflict to warn about.
    EXPECT_EQ(x11_hotkey_grabbed_elsewhere(chord("Ctrl+Shift+F9"),
                                           test::session_value("xfce", false, true)),
              false);
    EXPECT_EQ(log.count_starting_with("Hotkeys reserved for this program: Ctrl+Shift+F9"), 1u);
    EXPECT_EQ(log.count_starting_with("Hotkey Ctrl+Super (hold) has no main key"), 1u);

    // Paused (the settings window records a new shortcut), the chord reaches
    // the window again; then it is held once more.
    hotkeys_paused().store(true);
    resync_x11_hotkey_grabs();
    ASSERT_TRUE(wait_grab("Ctrl+Shift+F9", std::nullopt));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "6"), kToggleSequence);
    hotkeys_paused().store(false);
    resync_x11_hotkey_grabs();
    ASSERT_TRUE(wait_grab("Ctrl+Shift+F9", OwnGrab::Held));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "7"), "");

    // Uninstalled, it is let go.
    apply_registrations({});
    ASSERT_TRUE(wait_grab("Ctrl+Shift+F9", std::nullopt));
    EXPECT_EQ(left_in(*target, "ctrl+shift+F9", "8"), kToggleSequence);
}

TEST_F(X11Grabs, AChordAnotherClientHoldsIsToldAndCountedAsItsOwn) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    OtherClientsGrab other;
    ASSERT_TRUE(other.held());
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "Ctrl+Alt+F10"));
    apply_registrations(std::move(list));
    ASSERT_TRUE(wait_grab("Ctrl+Alt+F10", OwnGrab::Refused));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return log.count_starting_with(
                       "Hotkey Ctrl+Alt+F10 (hold) is grabbed by another "
                       "program") == 1;
        },
        10s, 5ms));
    EXPECT_EQ(x11_hotkey_grabbed_elsewhere(chord("Ctrl+Alt+F10"),
                                           test::session_value("xfce", false, true)),
              true);
}

}  // namespace
}  // namespace orvel::hotkey
