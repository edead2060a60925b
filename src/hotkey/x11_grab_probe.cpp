#include "hotkey/x11_grab_probe.hpp"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "hotkey/x11_grab.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {
namespace {

constexpr const char* kGrabProbeLog = "orvel_voice::hotkey::x11_grab_probe";
constexpr std::uint8_t kGrabProbeBadAccess = 10;

struct GrabProbeXcbCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using GrabProbeConnection = std::unique_ptr<xcb_connection_t, GrabProbeXcbCloser>;

std::optional<xcb_keycode_t> grab_probe_keycode(xcb_connection_t* c, xcb_keysym_t wanted) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    if (!reply) return std::nullopt;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> owned(reply,
                                                                                  &std::free);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < per; ++i)
            if (syms[k * per + i] == wanted) return static_cast<xcb_keycode_t>(first + k);
    return std::nullopt;
}

}  // namespace

std::optional<bool> x11_hotkey_grabbed_elsewhere(const ParsedHotkey& hotkey,
                                                 const platform::DesktopSession& session) {
    if (!hotkey.main_key) return std::nullopt;
    if (!session.x11_display || session.wayland) return std::nullopt;
    // A hotkey this program holds itself: its own grab is no conflict, and
    // a refused one was refused because another client holds the chord.
    if (const auto own = own_x11_grab(hotkey)) return *own == OwnGrab::Refused;
    const auto sym = x11_keysym_of(hotkey.main_key->name);
    if (!sym) return std::nullopt;

    // One probe at a time: a probe holds the grab it tries for a moment, and
    // a second probe of the same chord would take that for another client's.
    static std::mutex probing;
    const std::lock_guard one_at_a_time(probing);
    GrabProbeConnection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get())) return std::nullopt;
    const auto code = grab_probe_keycode(c.get(), *sym);
    if (!code) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;

    std::uint16_t mods = 0;
    if (hotkey.ctrl) mods |= XCB_MOD_MASK_CONTROL;
    if (hotkey.alt) mods |= XCB_MOD_MASK_1;
    if (hotkey.shift) mods |= XCB_MOD_MASK_SHIFT;
    if (hotkey.meta) mods |= XCB_MOD_MASK_4;
    // Programs grab the combination with and without Caps Lock and Num Lock.
    const std::array<std::uint16_t, 4> locks = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    bool taken = false;
    for (auto lock : locks) {
        const auto mask = static_cast<std::uint16_t>(mods | lock);
        auto cookie = xcb_grab_key_checked(c.get(), 0, root, mask, *code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* e = xcb_request_check(c.get(), cookie)) {
            taken = taken || e->error_code == kGrabProbeBadAccess;
            std::free(e);
            continue;
        }
        xcb_ungrab_key(c.get(), *code, root, mask);
    }
    // The ungrabs are done before the next probe's grabs arrive: a reply
    // comes only after the server has run every earlier request.
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    if (taken) log::info(kGrabProbeLog, "Another X client holds a grab on keysym {:#x}", *sym);
    return taken;
}

}  // namespace orvel::hotkey
