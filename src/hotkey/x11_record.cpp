/*
 * Turns the X server's recorded key traffic into named press and release events for a callback.
 * open() prepares two connections to one display and a record context; run() then blocks on the
 * data connection, reads batches of raw events and looks each keycode up in a cached keyboard map.
 * The control connection stays free for reading that map and for the disable request with which
 * stop() ends a run from another thread. A map change seen in the stream only sets a flag, and the
 * next key event reloads the map.
 */
#include "hotkey/x11_record.hpp"

#include <X11/keysym.h>
#include <xcb/record.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <vector>

#include "hotkey/registry.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

constexpr std::uint8_t kMappingNotify = 34;

// Relies on the order of KeyName: the letters from value 0, and Num0 to Num9 and F1 to F24 without
// gaps. XK_c and XK_C both give 2, so case does not matter. Reordering the enum would break these
// casts without a compile error.
std::optional<KeyName> named_keysym(std::uint32_t s) {
    if (s >= XK_a && s <= XK_z) return static_cast<KeyName>(s - XK_a);
    if (s >= XK_A && s <= XK_Z) return static_cast<KeyName>(s - XK_A);
    if (s >= XK_0 && s <= XK_9)
        return static_cast<KeyName>(static_cast<unsigned>(KeyName::Num0) + (s - XK_0));
    if (s >= XK_F1 && s <= XK_F24)
        return static_cast<KeyName>(static_cast<unsigned>(KeyName::F1) + (s - XK_F1));
    switch (s) {
        case XK_Escape: return KeyName::Escape;
        case XK_Tab: return KeyName::Tab;
        case XK_Delete: return KeyName::Delete;
        case XK_Insert: return KeyName::Insert;
        case XK_Home: return KeyName::Home;
        case XK_End: return KeyName::End;
        case XK_Page_Up: return KeyName::PageUp;
        case XK_Page_Down: return KeyName::PageDown;
        case XK_Up: return KeyName::UpArrow;
        case XK_Down: return KeyName::DownArrow;
        case XK_Left: return KeyName::LeftArrow;
        case XK_Right: return KeyName::RightArrow;
        case XK_Return: return KeyName::Return;
        case XK_space: return KeyName::Space;
        case XK_BackSpace: return KeyName::Backspace;
        case XK_Print: return KeyName::PrintScreen;
        case XK_grave: return KeyName::BackQuote;
        case XK_Caps_Lock: return KeyName::CapsLock;
        case XK_Control_L: return KeyName::ControlLeft;
        case XK_Control_R: return KeyName::ControlRight;
        case XK_Shift_L: return KeyName::ShiftLeft;
        case XK_Shift_R: return KeyName::ShiftRight;
        case XK_Super_L:
        case XK_Meta_L: return KeyName::MetaLeft;
        case XK_Super_R:
        case XK_Meta_R: return KeyName::MetaRight;
        case XK_Alt_L:
        case XK_Alt_R: return KeyName::Alt;
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch: return KeyName::AltGr;
        default: return std::nullopt;
    }
}

}  // namespace

// On a French layout the key that types "&" and, shifted, "1" has no name on the first level, so
// the second one gives Num1. Only digits are taken from that level; a key still unnamed is
// identified by its keycode.
Key key_from_keysyms(std::uint32_t keycode, std::uint32_t level0, std::uint32_t level1) {
    if (auto k = named_keysym(level0)) return Key::named(*k);
    // Layouts whose digit row gives punctuation first still name the digit
    // on the shifted level.
    if (auto k = named_keysym(level1); k && *k >= KeyName::Num0 && *k <= KeyName::Num9)
        return Key::named(*k);
    return Key::by_code(keycode);
}

// The context is created over control and enabled over data, which then carries the reply stream
// until recording ends. The map fields have no lock: after open() only the thread inside run()
// touches them. stopping is atomic because stop() may come from another thread.
struct X11KeyRecorder::State {
    Connection control;
    Connection data;
    xcb_record_context_t context = 0;
    std::atomic<bool> stopping{false};

    // Keyboard map, re-read after the server announced a change.
    std::uint8_t min_keycode = 8;
    std::uint8_t per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    bool map_stale = false;

    // On failure the old map and the stale flag stay as they were, so key_for() goes on with the
    // previous names and tries again at the next key event.
    Result<void> read_keyboard_map() {
        const xcb_setup_t* setup = xcb_get_setup(control.get());
        min_keycode = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_get_keyboard_mapping_reply(
            control.get(), xcb_get_keyboard_mapping(control.get(), min_keycode, count), &error);
        if (!reply) {
            std::free(error);
            return fail("the keyboard map could not be read");
        }
        per_keycode = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
        keysyms.assign(syms, syms + n);
        std::free(reply);
        map_stale = false;
        return {};
    }

    Key key_for(std::uint8_t keycode) {
        if (map_stale) {
            if (auto r = read_keyboard_map(); !r)
                log::warn(kHotkeyTarget, "[hotkey] keyboard map refresh failed: {}",
                          r.error().to_string());
        }
        if (keycode < min_keycode || per_keycode == 0) return Key::by_code(keycode);
        // The map is one flat array with per_keycode keysyms for each keycode. With min_keycode 8
        // and 7 keysyms per key, keycode 38 starts at (38 - 8) * 7 = 210 and its shifted level is
        // at 211.
        const std::size_t base = std::size_t(keycode - min_keycode) * per_keycode;
        if (base >= keysyms.size()) return Key::by_code(keycode);
        const std::uint32_t level0 = keysyms[base];
        const std::uint32_t level1 = per_keycode > 1 ? keysyms[base + 1] : 0;
        return key_from_keysyms(keycode, level0, level1);
    }

    // A disable that reaches the server before recording began is refused
    // there; run() sends another once recording has started.
    void disable() {
        xcb_record_disable_context(control.get(), context);
        xcb_flush(control.get());
    }
};

Result<std::unique_ptr<X11KeyRecorder>> X11KeyRecorder::open(std::optional<std::string> display) {
    auto state = std::make_unique<State>();
    const char* name = display ? display->c_str() : nullptr;
    state->control.reset(xcb_connect(name, nullptr));
    state->data.reset(xcb_connect(name, nullptr));
    if (xcb_connection_has_error(state->control.get()) ||
        xcb_connection_has_error(state->data.get()))
        return fail("cannot open the X display");

    const xcb_query_extension_reply_t* ext =
        xcb_get_extension_data(state->control.get(), &xcb_record_id);
    if (!ext || !ext->present) return fail("the X server has no RECORD extension");
    xcb_generic_error_t* error = nullptr;
    auto* version = xcb_record_query_version_reply(
        state->control.get(), xcb_record_query_version(state->control.get(), 1, 13), &error);
    std::free(error);
    if (!version) return fail("the RECORD extension did not answer");
    std::free(version);

    if (auto r = state->read_keyboard_map(); !r)
        return fail(std::move(r.error()).context("the keyboard state could not be set up"));

    state->context = xcb_generate_id(state->control.get());
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_KEY_RELEASE;
    // Every client is told about a keyboard map change; one of them is enough
    // to mark the map stale.
    range.delivered_events.first = kMappingNotify;
    range.delivered_events.last = kMappingNotify;
    xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    // The checked request waits for the server's answer. The context must exist there before run()
    // enables it over the other connection, since requests from two connections have no fixed
    // order between them.
    error = xcb_request_check(state->control.get(),
                              xcb_record_create_context_checked(
                                  state->control.get(), state->context, 0, 1, 1, &clients, &range));
    if (error) {
        std::free(error);
        return fail("the record context could not be created");
    }
    return std::unique_ptr<X11KeyRecorder>(new X11KeyRecorder(std::move(state)));
}

X11KeyRecorder::X11KeyRecorder(std::unique_ptr<State> state) : state_(std::move(state)) {}

// run() works on this state by reference, so it must have returned before the recorder is
// destroyed.
X11KeyRecorder::~X11KeyRecorder() {
    xcb_record_free_context(state_->control.get(), state_->context);
    xcb_flush(state_->control.get());
}

void X11KeyRecorder::stop() {
    // The flag is set before the disable is sent. Either run() sees it at the start of data and
    // sends its own disable, or recording had already begun and this one takes effect.
    if (state_->stopping.exchange(true)) return;
    state_->disable();
}

// One enable request yields many replies, hence the loop over a single cookie. The stop flag is
// never cleared, so after stop() a further run() returns at once.
Result<void> X11KeyRecorder::run(const Callback& callback) {
    State& s = *state_;
    if (s.stopping.load()) return {};
    const auto cookie = xcb_record_enable_context(s.data.get(), s.context);
    xcb_flush(s.data.get());
    while (true) {
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_record_enable_context_reply(s.data.get(), cookie, &error);
        if (!reply) {
            std::free(error);
            if (s.stopping.load()) return {};
            return fail("the X server ended recording");
        }
        const std::uint8_t category = reply->category;
        if (category == 4 /* start of data */ && s.stopping.load()) s.disable();
        if (category == 0 /* from server */) {
            const std::uint8_t* bytes = xcb_record_enable_context_data(reply);
            const int length = xcb_record_enable_context_data_length(reply);
            // The context asks for no element headers, so the data is 32-byte events back to back:
            // a length of 64 is read at 0 and 32. The mask drops the top bit, which marks events
            // sent by a client, and byte 1 of a key event is its keycode.
            for (int at = 0; at + 32 <= length; at += 32) {
                const std::uint8_t type = bytes[at] & 0x7f;
                if (type == kMappingNotify) {
                    s.map_stale = true;
                    continue;
                }
                if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
                const Key key = s.key_for(bytes[at + 1]);
                // An exception leaving this loop would end recording and skip the free of the
                // reply below.
                try {
                    callback(type == XCB_KEY_PRESS ? KeyEventType::Press : KeyEventType::Release,
                             key);
                } catch (const std::exception& e) {
                    log::error(kHotkeyTarget, "[hotkey] key event handling failed: {}", e.what());
                } catch (...) {
                    log::error(kHotkeyTarget, "[hotkey] key event handling failed");
                }
            }
        }
        std::free(reply);
        if (category == 5 /* end of data */) return {};
    }
}

}  // namespace orvel::hotkey
