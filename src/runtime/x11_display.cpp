/*
 * Gives out two kinds of X connection. Window queries share one that is opened once and handed out
 * together with a held mutex, while each X11PointerWatch opens its own and reads motion events
 * from it. Both ways call xlib_threads before XOpenDisplay.
 */
#include "runtime/x11_display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "common/xlib_words_off.hpp"
#undef True
#undef False
#undef Success
#undef CurrentTime

#include <string_view>

#include "log/log.hpp"

namespace orvel::runtime {
namespace {

constexpr std::string_view kX11DisplayLog = "orvel_voice::x11_display";

// Before the first connection this code opens: Xlib's locks for the
// threads that share one.
void xlib_threads() {
    static const bool done = [] { return XInitThreads() != 0; }();
    (void)done;
}

const SharedX11Display& instance() {
    // A function-local static: its initialisation runs exactly once even when
    // first requests race.
    static const SharedX11Display shared = [] {
        xlib_threads();
        Display* display = XOpenDisplay(nullptr);
        if (display) {
            log::info(kX11DisplayLog, "Linux: shared X11 display connected");
        } else {
            log::warn(kX11DisplayLog, "Linux: XOpenDisplay for shared queries failed");
        }
        // A failed open is kept as a null display, so later callers get that same answer and must
        // test for it.
        return SharedX11Display(display);
    }();
    return shared;
}

std::mutex& display_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

SharedX11DisplayLock shared_x11_display() {
    const SharedX11Display& shared = instance();
    return SharedX11DisplayLock(std::unique_lock(display_mutex()), &shared);
}

X11PointerWatch::X11PointerWatch(std::chrono::milliseconds refresh) : refresh_(refresh) {}

X11PointerWatch::~X11PointerWatch() {
    if (display_) XCloseDisplay(display_);
}

bool X11PointerWatch::open() {
    // A failed first attempt is remembered too: later reads return at once instead of trying to
    // connect each time.
    if (tried_) return display_ != nullptr;
    tried_ = true;
    xlib_threads();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != 0)
        xi_opcode_ = -1;
    // A server without XInput 2 still counts as open; the opcode of -1 makes position() ask on
    // every read.
    return true;
}

void X11PointerWatch::listen(bool on) {
    if (xi_opcode_ < 0 || listening_ == on) return;
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    // With `on` false the mask stays all zero, which deselects the events.
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
    listening_ = on;
}

bool X11PointerWatch::drain_moved() {
    bool moved = false;
    // XPending reads what the socket holds without waiting for anything.
    while (XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        // Only the fact of a motion counts, so the event's own data is never fetched.
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode_) moved = true;
    }
    return moved;
}

void X11PointerWatch::rest() {
    if (!display_ || !listening_) return;
    listen(false);
    (void)drain_moved();
    // Whatever moved meanwhile is not told: the next read asks.
    moved_ = true;
}

std::optional<std::pair<int, int>> X11PointerWatch::position() {
    if (!open()) return std::nullopt;
    // Asked for before the trip below: a motion after it is told.
    listen(true);
    if (drain_moved()) moved_ = true;
    const auto now = std::chrono::steady_clock::now();
    // With a refresh of 1000 ms and no motion, a read 300 ms after the last query returns last_,
    // and one at 1000 ms asks again. A remembered "no position" is reused the same way.
    if (xi_opcode_ >= 0 && !moved_ && now - asked_at_ < refresh_) return last_;
    moved_ = false;
    asked_at_ = now;
    ++queries_;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y,
                      &win_x, &win_y, &mask))
        last_ = std::pair{root_x, root_y};
    else
        last_.reset();
    return last_;
}

}  // namespace orvel::runtime
