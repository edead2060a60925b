// The conflict probe on a real X server: each probe tries the grab itself,
// so probes of one chord at once once saw each other's grab and answered
// "taken" for a free chord (8 of 10, 399 of 500). A chord another client
// really holds is still seen by every probe.
#include "hotkey/x11_grab_probe.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::hotkey {
namespace {

// Probes of `chord` from `threads` threads at once; how many said taken.
int taken_in_parallel(const std::string& chord, int threads, int each) {
    const auto parsed = parse_hotkey(chord);
    EXPECT_TRUE(parsed) << chord;
    if (!parsed) return -1;
    const auto session = test::session_value("linux", false, true);
    std::atomic<int> taken{0}, unanswered{0};
    std::vector<std::thread> probes;
    for (int t = 0; t < threads; ++t) {
        probes.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                const auto answer = x11_hotkey_grabbed_elsewhere(*parsed, session);
                if (!answer)
                    ++unanswered;
                else if (*answer)
                    ++taken;
            }
        });
    }
    for (auto& p : probes) p.join();
    EXPECT_EQ(unanswered.load(), 0);
    return taken.load();
}

// Another X client holding ctrl+alt+F9 on the root window.
class ChordHolder {
public:
    ChordHolder() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int k = 0; k < count && !code_; ++k)
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                if (syms[k * map->keysyms_per_keycode + i] == XK_F9)
                    code_ = static_cast<xcb_keycode_t>(first + k);
        std::free(map);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        auto cookie = xcb_grab_key_checked(c_, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                           code_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c_, cookie);
        held_ = code_ && !e;
        std::free(e);
    }
    ~ChordHolder() { xcb_disconnect(c_); }
    bool held() const { return held_; }

private:
    xcb_connection_t* c_;
    xcb_keycode_t code_ = 0;
    bool held_ = false;
};

TEST(X11GrabProbe, ProbesAtOnceAgreeWithTheServer) {
    test::IsolatedEnv env("orvel-grab-probe");
    test::XvfbDisplay display(env);
    EXPECT_EQ(taken_in_parallel("ctrl+alt+F9", 10, 30), 0) << "a free chord answered taken";

    ChordHolder holder;
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(taken_in_parallel("ctrl+alt+F9", 10, 5), 50) << "a held chord answered free";
    // The other client's grab of one chord leaves its neighbours free.
    EXPECT_EQ(taken_in_parallel("ctrl+alt+F10", 10, 5), 0);
}

}  // namespace
}  // namespace orvel::hotkey
