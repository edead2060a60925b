/*
 * Captures COSMIC's activated window and brings a chosen window back to the front, on X11 or on
 * COSMIC. Both restore functions send their request, wait for the other side to process it, and
 * then report success only if the target is seen to be active. X11 windows are found by id, COSMIC
 * ones by app id and title, which must match exactly one toplevel. Connections and replies are
 * owned by smart pointers or by the connection object, so early returns release them.
 */
#include "focus/focus_linux.hpp"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "focus/cosmic.hpp"
#include "log/log.hpp"
#include "platform/wayland_connection.hpp"
#include "wayland/cosmic-toplevel-management-unstable-v1-client-protocol.h"

namespace orvel::focus {
namespace {

struct XcbConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using FocusXcbPtr = std::unique_ptr<xcb_connection_t, XcbConnectionCloser>;

// xcb hands out replies allocated with malloc, so they must go to free and not to delete.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The second argument 0 lets the server create the atom if it does not exist yet, so XCB_ATOM_NONE
// here means that the request itself failed.
xcb_atom_t intern_active(xcb_connection_t* c) {
    constexpr const char* kName = "_NET_ACTIVE_WINDOW";
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kName)), kName),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::uint64_t> read_active(xcb_connection_t* c, xcb_window_t root) {
    const auto atom = intern_active(c);
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    // Asks for a single 32-bit item. A property that is missing or of another type comes back as a
    // reply with no value, which the length check turns into none. A stored 0 is returned as 0.
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    std::uint32_t id = 0;
    std::memcpy(&id, xcb_get_property_value(reply.get()), 4);
    return id;
}

// The error of a checked request as text ("BadWindow"), none when it passed.
std::optional<std::string> request_error(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    // Waits until the server has processed the request. This works only with cookies from the
    // _checked calls; errors of unchecked requests arrive in the event queue instead. The error is
    // ours to free.
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error) return std::nullopt;
    std::string text;
    switch (error->error_code) {
        case XCB_WINDOW: text = "BadWindow"; break;
        case XCB_MATCH: text = "BadMatch"; break;
        case XCB_VALUE: text = "BadValue"; break;
        default: text = "X error " + std::to_string(error->error_code); break;
    }
    std::free(error);
    return text;
}

std::string debug_window(std::optional<std::uint64_t> id) {
    return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
}

// Windows of one application can share a title, and then nothing here tells them apart. Callers
// therefore insist on a count of exactly 1.
std::size_t count_matching(const CosmicState& state, const std::string& app_id,
                           const std::string& title, bool activated_only) {
    std::size_t n = 0;
    for (const auto& [id, t] : state.toplevels) {
        if (t.app_id == app_id && t.title == title && (!activated_only || t.activated)) ++n;
    }
    return n;
}

}  // namespace

std::optional<identity::WaylandCookie> try_capture_cosmic_activated() {
    // Once the watcher is ready its cache is the whole answer, even when that is none, and no
    // connection is opened.
    if (identity::identity_watcher_ready()) return identity::cached_activated_toplevel();
    auto conn = connect_cosmic();
    if (!conn) {
        log::debug(kFocusLinuxLog, "COSMIC toplevel capture skipped: {}", conn.error().to_string());
        return std::nullopt;
    }
    // What is captured here serves to activate the window later, which needs the manager; without
    // it there is no point in capturing.
    if (!conn->state->manager_advertised || !conn->state->toplevel_manager) {
        log::debug(kFocusLinuxLog, "COSMIC toplevel manager not bound; skip activate cookie");
        return std::nullopt;
    }
    // Points into the connection's own map, so it is valid only while conn lives. The strings are
    // copied into the cookie before the function returns.
    const CosmicToplevel* active = nullptr;
    std::size_t count = 0;
    for (const auto& [id, t] : conn->state->toplevels) {
        if (!t.activated) continue;
        ++count;
        active = &t;
    }
    if (count != 1) {
        log::debug(kFocusLinuxLog, "COSMIC activated toplevel count={} (need 1)", count);
        return std::nullopt;
    }
    // One empty text is accepted, but with both empty there would be nothing to find the window
    // by.
    if (active->app_id.empty() && active->title.empty()) return std::nullopt;
    return identity::WaylandCookie{active->app_id, active->title};
}

bool restore_x11_ewmh(std::uint64_t window) {
    if (window == 0) return false;
    int screen_number = 0;
    FocusXcbPtr conn(xcb_connect(nullptr, &screen_number));
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer. Even a failed connection has to be disconnected, which the owner does.
    if (!conn || xcb_connection_has_error(conn.get())) {
        log::warn(kFocusLinuxLog, "restore_foreground: XOpenDisplay failed");
        return false;
    }
    auto* c = conn.get();
    const auto atom = intern_active(c);
    if (atom == XCB_ATOM_NONE) {
        log::warn(kFocusLinuxLog, "restore_foreground: intern _NET_ACTIVE_WINDOW failed");
        return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display setting names: for screen 1 the iterator advances once. The
    // active window property and the message below both belong to that screen's root.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const auto target = static_cast<xcb_window_t>(window);

    xcb_client_message_event_t event;
    // The fields not set below must be 0; in this message a zero timestamp and a zero current
    // window mean that neither is given.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = atom;
    event.data.data32[0] = 2;  // source indication: pager
    // The message goes to the root with the substructure masks, because that is where the window
    // manager listens. The target is named inside the event.
    const auto sent = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    const auto raised =
        xcb_configure_window_checked(c, target, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    const auto focused =
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
    // All three requests leave together before the first result is awaited.
    xcb_flush(c);
    // Checked requests: a window that closed meanwhile is an error value
    // here, never a fatal error of the whole program. A window that cannot
    // take the focus itself (not viewable yet) is left to the manager.
    for (auto cookie : {sent, raised, focused}) {
        auto error = request_error(c, cookie);
        if (!error) continue;
        if (*error == "BadWindow") {
            log::warn(kFocusLinuxLog, "restore_foreground: window {} is gone ({})", window, *error);
            return false;
        }
        log::debug(kFocusLinuxLog, "restore_foreground: request for window {} refused ({})", window,
                   *error);
    }
    // The window manager handles the request asynchronously; give it a short
    // moment before the answer is read.
    std::optional<std::uint64_t> active;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    for (;;) {
        // Reading before looking at the clock guarantees at least one answer, however late the
        // thread runs. With 10 ms pauses the 250 ms allow about 25 tries.
        active = read_active(c, root);
        if ((active && *active == window) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (active && *active == window) {
        log::info(kFocusLinuxLog,
                  "restore_foreground: EWMH _NET_ACTIVE_WINDOW succeeded for window {}", window);
        return true;
    }
    log::warn(kFocusLinuxLog,
              "restore_foreground: EWMH sent but window {} is not active (active={})", window,
              debug_window(active));
    return false;
}

bool restore_cosmic_activated(const std::string& app_id, const std::string& title) {
    // A fresh connection is needed even while the watcher runs, since a Wayland handle is valid
    // only on the connection that created it.
    auto conn = connect_cosmic();
    if (!conn) {
        log::warn(kFocusLinuxLog, "restore_foreground: COSMIC activate failed: {}",
                  conn.error().to_string());
        return false;
    }
    auto& state = *conn->state;
    if (!state.toplevel_manager || !state.seat) return false;
    const auto matches = count_matching(state, app_id, title, false);
    if (matches != 1) {
        log::warn(kFocusLinuxLog, "restore_foreground: COSMIC origin match count={} (need 1)",
                  matches);
        return false;
    }
    zcosmic_toplevel_handle_v1* handle = nullptr;
    for (const auto& [id, t] : state.toplevels) {
        if (t.app_id == app_id && t.title == title) handle = t.handle;
    }
    zcosmic_toplevel_manager_v1_activate(state.toplevel_manager, handle, state.seat);
    // Sends the request and dispatches the events that came back, which update the toplevels in
    // state. Without this the count below would still see the flags from before the activation.
    if (wl_display_roundtrip_queue(conn->display.get(), conn->queue) < 0) {
        log::warn(kFocusLinuxLog,
                  "restore_foreground: COSMIC activate failed: Wayland COSMIC activate roundtrip "
                  "failed: {}",
                  platform::wayland_error_text(conn->display.get()));
        return false;
    }
    // Both texts must still match, so a title that changed during the round trip gives false.
    return count_matching(state, app_id, title, true) == 1;
}

}  // namespace orvel::focus
