#include "focus/active_window.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvel::focus {
namespace {

struct XcbCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbPtr = std::unique_ptr<xcb_connection_t, XcbCloser>;

// The atoms a reading of the front window names.
struct ReadingAtoms {
    xcb_atom_t active = XCB_ATOM_NONE, utf8 = XCB_ATOM_NONE, wm_name = XCB_ATOM_NONE,
               wm_pid = XCB_ATOM_NONE, client_list = XCB_ATOM_NONE;
};

// Asked for together: one trip to the server for all of them.
ReadingAtoms intern_reading_atoms(xcb_connection_t* c) {
    const char* names[] = {"_NET_ACTIVE_WINDOW", "UTF8_STRING", "_NET_WM_NAME", "_NET_WM_PID",
                           "_NET_CLIENT_LIST"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t got[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookies[i], nullptr), &std::free);
        got[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return {got[0], got[1], got[2], got[3], got[4]};
}

// A property asked for now, read later: the questions of one reading go out
// together, so they cost one trip to the server, not one each.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop,
                                       xcb_atom_t type) {
    return xcb_get_property(c, 0, window, prop, type, 0, 1u << 16);
}

// The property's bytes; none when it is missing or of another type. A window
// that is gone gives an error reply, which is dropped here.
std::optional<std::string> property_reply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, &error), &std::free);
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int len = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(len));
}

std::optional<std::uint32_t> cardinal_of(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes->data(), 4);
    return value;
}

// One connection per display name, kept between calls: the auto-activation
// asks twice a second, and a fresh connection each time cost the server and
// this process a connection set-up and the atoms' round trips every tick. A
// connection that broke (the server went away) is dropped and made again.
struct Connection {
    std::string display;  // the DISPLAY it was opened for
    XcbPtr conn;
    xcb_window_t root = 0;
    ReadingAtoms atoms;
};

std::mutex& connection_mutex() {
    static std::mutex m;
    return m;
}

// The display DISPLAY names, as the kept connections compare it.
std::string display_name() {
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

struct Opened {
    XcbPtr conn;
    xcb_window_t root = 0;
};

// A new connection to DISPLAY and the root window of its default screen;
// none when the server cannot be reached.
std::optional<Opened> open_display() {
    int screen_number = 0;
    XcbPtr conn(xcb_connect(nullptr, &screen_number));
    if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    return Opened{std::move(conn), it.data->root};
}

// A kept connection that no longer serves: DISPLAY names another display, or
// the server went away.
bool outdated(const std::string& opened_for, xcb_connection_t* c, const std::string& display) {
    return opened_for != display || xcb_connection_has_error(c);
}

// Under connection_mutex(). Null when no display can be reached.
Connection* connection_for_display() {
    static std::optional<Connection> kept;
    const std::string display = display_name();
    if (kept && outdated(kept->display, kept->conn.get(), display)) kept.reset();
    if (kept) return &*kept;
    auto opened = open_display();
    if (!opened) return nullptr;
    auto* c = opened->conn.get();
    Connection made;
    made.display = display;
    made.root = opened->root;
    made.atoms = intern_reading_atoms(c);
    made.conn = std::move(opened->conn);
    if (xcb_connection_has_error(made.conn.get())) return nullptr;
    kept = std::move(made);
    return &*kept;
}

std::optional<ActiveWindow> read_active_window(Connection& connection) {
    auto* c = connection.conn.get();
    const ReadingAtoms& x = connection.atoms;
    const xcb_window_t root = connection.root;
    if (x.active == XCB_ATOM_NONE) return std::nullopt;
    const auto asked_active = ask_property(c, root, x.active, XCB_ATOM_WINDOW);
    const bool list_known = x.client_list != XCB_ATOM_NONE;
    xcb_get_property_cookie_t asked_clients{};
    if (list_known) asked_clients = ask_property(c, root, x.client_list, XCB_ATOM_WINDOW);
    const auto active = cardinal_of(property_reply(c, asked_active));
    const auto clients =
        list_known ? property_reply(c, asked_clients) : std::optional<std::string>();
    if (!active || *active == 0) return std::nullopt;
    // A window manager that keeps the X focus on a window of its own while a
    // native Wayland window has the focus (mutter's no-focus window) names a
    // window no client owns: keys sent there reach no one. Only a managed
    // client window counts as in front.
    if (clients) {
        bool listed = false;
        for (std::size_t i = 0; i + 4 <= clients->size() && !listed; i += 4) {
            std::uint32_t w = 0;
            std::memcpy(&w, clients->data() + i, 4);
            listed = w == *active;
        }
        if (!listed) return std::nullopt;
    }

    const bool names = x.wm_name != XCB_ATOM_NONE;
    const bool pids = x.wm_pid != XCB_ATOM_NONE;
    xcb_get_property_cookie_t asked_name{}, asked_pid{};
    if (names) asked_name = ask_property(c, *active, x.wm_name, x.utf8);
    const auto asked_legacy = ask_property(c, *active, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    if (pids) asked_pid = ask_property(c, *active, x.wm_pid, XCB_ATOM_CARDINAL);
    ActiveWindow out;
    out.window_id = std::to_string(*active);
    auto name = names ? property_reply(c, asked_name) : std::optional<std::string>();
    auto legacy = property_reply(c, asked_legacy);
    if (name)
        out.title = std::move(*name);
    else if (legacy)
        out.title = std::move(*legacy);
    out.pid = (pids ? cardinal_of(property_reply(c, asked_pid)) : std::nullopt).value_or(0);
    if (out.pid != 0) {
        std::error_code ec;
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(out.pid) + "/exe", ec);
        if (!ec) out.exe_path = exe.string();
    }
    return out;
}

// The connection that hears changes; under watch_mutex().
struct Watch {
    std::string display;
    XcbPtr conn;
    std::vector<xcb_atom_t> heard;  // the properties a reading depends on
    xcb_window_t watched = 0;
};

std::mutex& watch_mutex() {
    static std::mutex m;
    return m;
}

// The count of changes heard, kept across connections; under watch_mutex().
std::uint64_t& heard_count() {
    static std::uint64_t count = 0;
    return count;
}

void listen_to(xcb_connection_t* c, xcb_window_t window, std::uint32_t mask) {
    // Unchecked: a window that is gone answers with an error event, dropped
    // with the others when the events are read.
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

// Under watch_mutex(). Null when no display can be reached, or when none is
// open yet and `may_open` is false: opening waits for the server, which a
// caller that must never wait (the poll thread) leaves to a reading. A
// connection dropped or made counts as a change: nothing was heard between.
Watch* watch_for_display(bool may_open) {
    static std::optional<Watch> kept;
    const std::string display = display_name();
    if (kept && outdated(kept->display, kept->conn.get(), display)) {
        kept.reset();
        ++heard_count();
    }
    if (kept || !may_open) return kept ? &*kept : nullptr;
    auto opened = open_display();
    if (!opened) return nullptr;
    auto* c = opened->conn.get();
    Watch made;
    made.display = display;
    const ReadingAtoms atoms = intern_reading_atoms(c);
    made.heard = {atoms.active, atoms.client_list, atoms.wm_name, atoms.wm_pid, XCB_ATOM_WM_NAME};
    listen_to(c, opened->root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_flush(c);
    made.conn = std::move(opened->conn);
    if (xcb_connection_has_error(made.conn.get())) return nullptr;
    ++heard_count();
    kept = std::move(made);
    return &*kept;
}

// Reads what the server told without waiting for anything.
void take_in(Watch& w) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(w.conn.get())) {
        if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            if (std::find(w.heard.begin(), w.heard.end(), p->atom) != w.heard.end())
                ++heard_count();
        }
        std::free(ev);
    }
}

}  // namespace

std::optional<std::uint64_t> x11_active_window_changes() {
    std::lock_guard lock(watch_mutex());
    Watch* w = watch_for_display(false);
    if (!w) return std::nullopt;
    take_in(*w);
    if (xcb_connection_has_error(w->conn.get())) return std::nullopt;
    return heard_count();
}

void x11_watch_active_window(std::uint32_t window) {
    std::lock_guard lock(watch_mutex());
    Watch* w = watch_for_display(true);
    if (!w || window == 0 || w->watched == window) return;
    auto* c = w->conn.get();
    if (w->watched != 0) listen_to(c, w->watched, XCB_EVENT_MASK_NO_EVENT);
    listen_to(c, window, XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_flush(c);
    w->watched = window;
    ++heard_count();
}

std::optional<ActiveWindow> query_active_window_x11() {
    std::lock_guard lock(connection_mutex());
    Connection* x = connection_for_display();
    if (!x) return std::nullopt;
    auto out = read_active_window(*x);
    // A server that ended since the last call (a new one may have the same
    // name) shows only now: the question is asked once more on a new
    // connection.
    if (!out && xcb_connection_has_error(x->conn.get())) {
        x = connection_for_display();
        if (x) out = read_active_window(*x);
    }
    return out;
}

std::optional<ActiveWindow> query_active_window() {
    return query_active_window_x11();
}

}  // namespace orvel::focus
