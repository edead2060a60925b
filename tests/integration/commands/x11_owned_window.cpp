/*
 * Creates a real X window whose title, class and owner pid are chosen by the caller, and asks the
 * window manager to bring windows to the front. Each object holds its own display connection from
 * constructor to destructor. Requests are only flushed, never confirmed, so callers have to poll
 * for the outcome.
 */
#include "x11_owned_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "common/xlib_words_off.hpp"
#undef True
#undef Success

#include <stdexcept>
#include <vector>

namespace orvel::test {
namespace {

Display* dpy(void* p) {
    return static_cast<Display*>(p);
}

}  // namespace

OwnedWindow::OwnedWindow(const std::string& title, pid_t owner, const std::string& res_name,
                         const std::string& res_class) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw std::runtime_error("no X display");
    display_ = d;
    const int screen = DefaultScreen(d);
    window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 40, 40, 320, 200, 0, 0,
                                  WhitePixel(d, screen));
    XStoreName(d, window_, title.c_str());
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // XClassHint takes non-const, null-terminated strings, hence the writable copies, which must
    // outlive the XSetClassHint call.
    std::vector<char> name(res_name.begin(), res_name.end()),
        cls(res_class.begin(), res_class.end());
    name.push_back('\0');
    cls.push_back('\0');
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(d, window_, &hint);
    const long pid = owner;  // format 32 properties travel as longs in Xlib
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    // Mapped last, so the window manager finds the title, class and pid already set when it first
    // handles the window.
    XMapRaised(d, window_);
    XFlush(d);
}

OwnedWindow::~OwnedWindow() {
    // The window goes first, since destroying it needs the open connection.
    XDestroyWindow(dpy(display_), window_);
    XCloseDisplay(dpy(display_));
}

void OwnedWindow::request_activation(unsigned long target) {
    Display* d = dpy(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager
    ev.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these masks, the event reaches the window manager, even when
    // the target belongs to another client.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XFlush(d);
}

}  // namespace orvel::test

#undef CurrentTime
#undef False
