#include "runtime/x11_display.hpp"

#include <X11/Xlib.h>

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

const SharedX11Display& instance() {
    // A function-local static: its initialisation runs exactly once even when
    // first requests race.
    static const SharedX11Display shared = [] {
        XInitThreads();
        Display* display = XOpenDisplay(nullptr);
        if (display) {
            log::info(kX11DisplayLog, "Linux: shared X11 display connected");
        } else {
            log::warn(kX11DisplayLog, "Linux: XOpenDisplay for shared queries failed");
        }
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

std::optional<std::pair<int, int>> x11_pointer_position() {
    const auto shared = shared_x11_display();
    Display* display = shared.display();
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return std::nullopt;
    return std::pair{root_x, root_y};
}

}  // namespace orvel::runtime
