/*
 * Reserves the program's hotkeys on the X server with key grabs on the root window, so that the
 * keys do not also reach the window in front. start_x11_hotkey_grabs opens the connection and
 * hands it to one detached thread, which alone uses it from then on. resync_x11_hotkey_grabs only
 * writes to an eventfd; the thread wakes, collects the wishes with wanted_grabs and lets
 * Grabber::apply bring the grabs in line. A changed keyboard map leads to the same apply, with the
 * old grabs dropped first. Results go back through GrabShared under its mutex, where own_x11_grab
 * reads them.
 */
#include "hotkey/x11_grab.hpp"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "hotkey/edges.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/shortcut_text.hpp"
#include "log/log.hpp"
#include "runtime/thread.hpp"

namespace orvel::hotkey {
namespace {

constexpr std::string_view kGrabLog = "orvel_voice::hotkey::x11_grab";
constexpr std::uint8_t kGrabBadAccess = 10;
constexpr std::uint8_t kGrabMappingNotify = 34;

// What one installed hotkey asks of the grabs.
struct GrabWish {
    std::string id;
    ParsedHotkey hotkey;
};

// Shared between the grab thread and the rest of the program.
struct GrabShared {
    // Guards the fields below. It is held only for short reads and writes, never across a call
    // that waits for the X server, so callers of own_x11_grab are not held up by the grab thread.
    std::mutex mutex;
    bool started = false;
    // Under a Wayland compositor the grabs are Xwayland's: they reach only
    // the X11 windows, and a desktop shortcut of the portal's does not keep
    // its keys from the X11 window in front (GNOME hands them on), so those
    // keys are grabbed too.
    bool xwayland = false;
    int wake_fd = -1;
    std::vector<std::pair<ParsedHotkey, OwnGrab>> outcomes;
};

GrabShared& grab_shared() {
    static GrabShared shared;
    return shared;
}

// Copies the entries so that the X round trips in apply run without the registry's lock. The two
// mutexes are taken one after the other, never nested, so no lock order arises.
std::vector<GrabWish> wanted_grabs() {
    // An empty list makes apply let go of its grabs, so the keys of paused hotkeys reach the
    // window in front.
    if (hotkeys_paused().load()) return {};
    bool xwayland = false;
    {
        auto& shared = grab_shared();
        std::lock_guard lock(shared.mutex);
        xwayland = shared.xwayland;
    }
    std::vector<GrabWish> out;
    auto& list = hotkey_registrations();
    std::lock_guard lock(list.mutex);
    for (const auto& reg : list.entries) {
        if (!xwayland && externally_owned(reg)) continue;
        out.push_back({reg.id, reg.hotkey});
    }
    return out;
}

// Takes Alt as Mod1 and Super as Mod4, the usual X layout, without asking the modifier map.
// Ctrl+Alt gives 4 | 8 = 12. The lock bits are added later, in grab.
std::uint16_t grab_modifiers(const ParsedHotkey& h) {
    std::uint16_t mods = 0;
    if (h.ctrl) mods |= XCB_MOD_MASK_CONTROL;
    if (h.alt) mods |= XCB_MOD_MASK_1;
    if (h.shift) mods |= XCB_MOD_MASK_SHIFT;
    if (h.meta) mods |= XCB_MOD_MASK_4;
    return mods;
}

// The keyboard map as the grab thread reads it: keysym to keycode, and the
// modifier masks of Num Lock and Scroll Lock.
class GrabKeymap {
public:
    explicit GrabKeymap(xcb_connection_t* c) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        first_ = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first_ + 1);
        if (auto* reply = xcb_get_keyboard_mapping_reply(
                c, xcb_get_keyboard_mapping(c, first_, count), nullptr)) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            per_ = reply->keysyms_per_keycode;
            syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
        // Needs syms_ filled already, as has_keysym looks the codes up there. The reply lists
        // eight modifiers with per keycodes each, 0 marking an empty slot; a Num Lock key found in
        // row m = 4 sets 1 << 4 = 16, which is Mod2.
        if (auto* mods = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
            const int per = mods->keycodes_per_modifier;
            for (int m = 0; m < 8; ++m) {
                for (int i = 0; i < per; ++i) {
                    const xcb_keycode_t code = codes[m * per + i];
                    if (code == 0) continue;
                    if (has_keysym(code, XK_Num_Lock)) num_lock_ |= 1u << m;
                    if (has_keysym(code, XK_Scroll_Lock)) scroll_lock_ |= 1u << m;
                }
            }
            std::free(mods);
        }
        // A map that names no Num Lock still has it where X servers put it.
        if (num_lock_ == 0) num_lock_ = XCB_MOD_MASK_2;
    }

    std::optional<xcb_keycode_t> keycode(const Key& key) const {
        if (key.name == KeyName::Code) {
            if (key.code == 0 || key.code > 255) return std::nullopt;
            return static_cast<xcb_keycode_t>(key.code);
        }
        const auto sym = x11_keysym_of(key.name);
        if (!sym || per_ == 0) return std::nullopt;
        // syms_ holds per_ entries in a row for each keycode. With first_ = 8 and per_ = 7, index
        // 16 belongs to keycode 8 + 16 / 7 = 10. The first match wins if several keys carry the
        // symbol.
        for (std::size_t i = 0; i < syms_.size(); ++i)
            if (syms_[i] == *sym) return static_cast<xcb_keycode_t>(first_ + i / per_);
        return std::nullopt;
    }

    // Every combination of Caps Lock, Num Lock and Scroll Lock, none first:
    // X matches a grab's modifiers exactly.
    std::vector<std::uint16_t> lock_combinations() const {
        // The set merges locks that share a bit. With Caps Lock 2 and Num Lock 16 the list grows
        // from 0 to 0, 2 and then to 0, 2, 16, 18; a Scroll Lock with a bit of its own doubles it
        // to eight.
        std::set<std::uint16_t> bits{XCB_MOD_MASK_LOCK};
        if (num_lock_) bits.insert(static_cast<std::uint16_t>(num_lock_));
        if (scroll_lock_) bits.insert(static_cast<std::uint16_t>(scroll_lock_));
        std::vector<std::uint16_t> out{0};
        for (const std::uint16_t bit : bits) {
            const std::size_t n = out.size();
            for (std::size_t i = 0; i < n; ++i)
                if (!(out[i] & bit)) out.push_back(static_cast<std::uint16_t>(out[i] | bit));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    bool has_keysym(xcb_keycode_t code, xcb_keysym_t sym) const {
        if (code < first_ || per_ == 0) return false;
        const std::size_t base = static_cast<std::size_t>(code - first_) * per_;
        for (std::size_t i = 0; i < per_ && base + i < syms_.size(); ++i)
            if (syms_[base + i] == sym) return true;
        return false;
    }

    xcb_keycode_t first_ = 8;
    std::size_t per_ = 0;
    std::vector<xcb_keysym_t> syms_;
    unsigned num_lock_ = 0, scroll_lock_ = 0;
};

// The grab thread's own: the connection and what it holds.
class Grabber {
public:
    Grabber(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}

    // Holds exactly the wished keys: new ones are grabbed, gone ones let go.
    void apply(const std::vector<GrabWish>& wishes, bool keymap_changed) {
        const GrabKeymap keymap(c_);
        // Held keycodes belong to the old map. Letting them go first leaves held_ empty, so the
        // wishes below are looked up and grabbed afresh.
        if (keymap_changed) release_all();
        std::vector<Held> next;
        std::vector<std::pair<ParsedHotkey, OwnGrab>> outcomes;
        for (const auto& wish : wishes) {
            if (!wish.hotkey.main_key) {
                if (told_modifier_only_.insert(wish.id).second)
                    log::info(kGrabLog,
                              "Hotkey {} ({}) has no main key, so it cannot be reserved: the "
                              "window in front also sees its modifiers, which type nothing",
                              hotkey_stored(wish.hotkey), wish.id);
                continue;
            }
            const auto code = keymap.keycode(*wish.hotkey.main_key);
            if (!code) {
                log::debug(kGrabLog, "No key on this keyboard map for hotkey {} ({})",
                           hotkey_stored(wish.hotkey), wish.id);
                continue;
            }
            const std::uint16_t mods = grab_modifiers(wish.hotkey);
            auto same = [&](const Held& h) { return h.code == *code && h.mods == mods; };
            // Two wishes for the same keys share one grab. This looks in next first because the
            // entry may just have been moved out of held_.
            if (auto it = std::find_if(next.begin(), next.end(), same); it != next.end()) {
                outcomes.emplace_back(wish.hotkey, it->refused ? OwnGrab::Refused : OwnGrab::Held);
                continue;
            }
            // A grab already held moves over untouched, so its key has no gap in which the window
            // in front could get it, and no round trips are spent.
            if (auto it = std::find_if(held_.begin(), held_.end(), same); it != held_.end()) {
                next.push_back(std::move(*it));
                held_.erase(it);
            } else {
                next.push_back(grab(wish, *code, mods, keymap.lock_combinations()));
            }
            outcomes.emplace_back(wish.hotkey,
                                  next.back().refused ? OwnGrab::Refused : OwnGrab::Held);
        }
        // Must come before held_ is replaced, as release_all works on held_. If F9 and F10 were
        // held and F10 and F11 are wished for, only F9 is still in held_ here.
        release_all();  // what is left is no longer wished for
        held_ = std::move(next);
        // Ungrab requests sit in xcb's output buffer until a flush; without it they could wait
        // there while the thread sleeps in poll.
        xcb_flush(c_);
        std::string reserved;
        for (const auto& [hotkey, outcome] : outcomes)
            if (outcome == OwnGrab::Held)
                reserved += (reserved.empty() ? "" : ", ") + hotkey_stored(hotkey);
        // Logged only when the list changes. told_reserved_ starts empty, so a first run that
        // holds nothing logs nothing, while a later drop to nothing logs "none".
        if (reserved != told_reserved_) {
            told_reserved_ = reserved;
            log::info(kGrabLog, "Hotkeys reserved for this program: {}",
                      reserved.empty() ? "none" : reserved);
        }
        auto& shared = grab_shared();
        std::lock_guard lock(shared.mutex);
        shared.outcomes = std::move(outcomes);
    }

private:
    struct Held {
        xcb_keycode_t code = 0;
        std::uint16_t mods = 0;
        std::vector<std::uint16_t> granted;  // the lock combinations held
        bool refused = false;
    };

    // Asks the server once per lock combination and waits for each answer, so a refusal is known
    // before apply reports the outcome. Ctrl+Alt (12) with locks 0, 2, 16 and 18 asks for masks
    // 12, 14, 28 and 30.
    Held grab(const GrabWish& wish, xcb_keycode_t code, std::uint16_t mods,
              const std::vector<std::uint16_t>& locks) {
        Held held{code, mods, {}, false};
        for (const std::uint16_t lock : locks) {
            const auto mask = static_cast<std::uint16_t>(mods | lock);
            auto cookie = xcb_grab_key_checked(c_, 0, root_, mask, code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                // Another client's grab on this combination gives this error. One such answer
                // marks the whole hotkey refused, yet the combinations that were granted stay held
                // and are listed in granted for release_all.
                held.refused = held.refused || e->error_code == kGrabBadAccess;
                std::free(e);
                continue;
            }
            held.granted.push_back(mask);
        }
        if (held.refused) {
            log::warn(kGrabLog,
                      "Hotkey {} ({}) is grabbed by another program: it still works here, but "
                      "that program reacts to it too",
                      hotkey_stored(wish.hotkey), wish.id);
        } else {
            log::debug(kGrabLog, "Hotkey {} ({}) is reserved for this program",
                       hotkey_stored(wish.hotkey), wish.id);
        }
        return held;
    }

    void release_all() {
        for (const auto& h : held_)
            for (const std::uint16_t mask : h.granted) xcb_ungrab_key(c_, h.code, root_, mask);
        held_.clear();
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::vector<Held> held_;
    std::set<std::string> told_modifier_only_;
    std::string told_reserved_;
};

void run_grab_thread(xcb_connection_t* c, xcb_window_t root, int wake_fd) {
    Grabber grabber(c, root);
    grabber.apply(wanted_grabs(), false);
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
        // The grabbed keys' events come here; nobody else is to see them.
        bool keymap_changed = false;
        // xcb may have read events off the socket into its own queue while apply waited for
        // replies, and poll would not show those. The queue is therefore emptied before each
        // sleep, and each apply leads back here.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            keymap_changed = keymap_changed || (event->response_type & 0x7f) == kGrabMappingNotify;
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            log::warn(kGrabLog,
                      "The display connection of the hotkey grabs ended: hotkeys reach the window "
                      "in front again");
            return;
        }
        if (keymap_changed) {
            grabber.apply(wanted_grabs(), true);
            continue;
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // The read resets the eventfd to 0, so several resyncs before it lead to one apply. It
        // comes before apply, so a resync during apply leaves the counter set and wakes the thread
        // again.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            if (::read(wake_fd, &count, sizeof count) < 0 && errno != EAGAIN) return;
            grabber.apply(wanted_grabs(), false);
        }
    }
}

}  // namespace

// Letters map to the lower-case keysyms. Letters, digits and function keys are computed, which
// needs gapless runs in KeyName as well as in the X keysyms: F13 is XK_F1 + 12. Modifiers and Caps
// Lock are covered too, unlike in the shared vocabulary.
std::optional<std::uint32_t> x11_keysym_of(KeyName key) {
    const auto n = static_cast<unsigned>(key);
    if (key <= KeyName::Z) return XK_a + (n - static_cast<unsigned>(KeyName::A));
    if (key >= KeyName::Num0 && key <= KeyName::Num9)
        return XK_0 + (n - static_cast<unsigned>(KeyName::Num0));
    if (key >= KeyName::F1 && key <= KeyName::F24)
        return XK_F1 + (n - static_cast<unsigned>(KeyName::F1));
    switch (key) {
        case KeyName::Escape: return XK_Escape;
        case KeyName::Tab: return XK_Tab;
        case KeyName::Delete: return XK_Delete;
        case KeyName::Insert: return XK_Insert;
        case KeyName::Home: return XK_Home;
        case KeyName::End: return XK_End;
        case KeyName::PageUp: return XK_Page_Up;
        case KeyName::PageDown: return XK_Page_Down;
        case KeyName::UpArrow: return XK_Up;
        case KeyName::DownArrow: return XK_Down;
        case KeyName::LeftArrow: return XK_Left;
        case KeyName::RightArrow: return XK_Right;
        case KeyName::Return: return XK_Return;
        case KeyName::Space: return XK_space;
        case KeyName::Backspace: return XK_BackSpace;
        case KeyName::PrintScreen: return XK_Print;
        case KeyName::BackQuote: return XK_grave;
        case KeyName::CapsLock: return XK_Caps_Lock;
        case KeyName::ControlLeft: return XK_Control_L;
        case KeyName::ControlRight: return XK_Control_R;
        case KeyName::ShiftLeft: return XK_Shift_L;
        case KeyName::ShiftRight: return XK_Shift_R;
        case KeyName::MetaLeft: return XK_Super_L;
        case KeyName::MetaRight: return XK_Super_R;
        case KeyName::Alt: return XK_Alt_L;
        case KeyName::AltGr: return XK_ISO_Level3_Shift;
        default: return std::nullopt;
    }
}

void start_x11_hotkey_grabs(const platform::DesktopSession& session) {
    if (!session.x11_display) return;
    auto& shared = grab_shared();
    {
        std::lock_guard lock(shared.mutex);
        // The flag is checked and set under one lock, so two callers cannot both start a thread.
        // It stays set when a later step fails, so no further call tries again.
        if (shared.started) return;
        shared.started = true;
        shared.xwayland = session.wayland;
    }
    // Lives as long as the process, like the key listener's connections.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        log::warn(kGrabLog,
                  "Hotkeys cannot be reserved for this program: the X display cannot be opened");
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        xcb_disconnect(c);
        log::warn(kGrabLog, "Hotkeys cannot be reserved for this program: no event descriptor");
        return;
    }
    {
        // Published before the thread starts: a resync that comes in between is kept in the
        // counter and read once the thread reaches poll.
        std::lock_guard lock(shared.mutex);
        shared.wake_fd = wake;
    }
    if (!runtime::spawn_detached_thread("orvel-hk-grab",
                                        [c, root, wake] { run_grab_thread(c, root, wake); })) {
        log::warn(kGrabLog, "Hotkeys cannot be reserved for this program: no thread");
        std::lock_guard lock(shared.mutex);
        shared.wake_fd = -1;
    }
}

void resync_x11_hotkey_grabs() {
    auto& shared = grab_shared();
    std::lock_guard lock(shared.mutex);
    if (shared.wake_fd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(shared.wake_fd, &one, sizeof one);
}

// Answers from the last finished apply. None means that the hotkey was not among its wishes, has
// no main key or has no keycode on the map.
std::optional<OwnGrab> own_x11_grab(const ParsedHotkey& hotkey) {
    auto& shared = grab_shared();
    std::lock_guard lock(shared.mutex);
    for (const auto& [held, outcome] : shared.outcomes)
        if (held == hotkey) return outcome;
    return std::nullopt;
}

}  // namespace orvel::hotkey
