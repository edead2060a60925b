#include "runtime/x11_display.hpp"

#include <X11/Xlib.h>

#include <string_view>

#include "log/log.hpp"

namespace orvel::runtime {
namespace {

constexpr std::string_view kTarget = "orvel_voice::x11_display";

const SharedX11Display& instance() {
    // A function-local static: its initialisation runs exactly once even when
    // first requests race.
    static const SharedX11Display shared = [] {
        XInitThreads();
        Display* display = XOpenDisplay(nullptr);
        if (display) {
            log::info(kTarget, "Linux: shared X11 display connected");
        } else {
            log::warn(kTarget, "Linux: XOpenDisplay for shared queries failed");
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

}  // namespace orvel::runtime
