#pragma once
// The one connection to the session's X server that the program's window
// queries share. Opened on the first request, never closed, never retried.
#include <mutex>
#include <optional>
#include <utility>

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace orvel::runtime {

class SharedX11Display {
public:
    explicit SharedX11Display(_XDisplay* display) : display_(display) {}

    // The connection, or null when opening it failed.
    _XDisplay* display() const { return display_; }
    bool connected() const { return display_ != nullptr; }

private:
    _XDisplay* display_;
};

// Exclusive use of the shared display for as long as this object lives: hold
// it for the whole sequence of X requests of one query.
class SharedX11DisplayLock {
public:
    const SharedX11Display& operator*() const { return *shared_; }
    const SharedX11Display* operator->() const { return shared_; }
    _XDisplay* display() const { return shared_->display(); }

private:
    friend SharedX11DisplayLock shared_x11_display();
    SharedX11DisplayLock(std::unique_lock<std::mutex> lock, const SharedX11Display* shared)
        : lock_(std::move(lock)), shared_(shared) {}
    std::unique_lock<std::mutex> lock_;
    const SharedX11Display* shared_;
};

// Opens the display named by DISPLAY on the first call (concurrent first calls
// open it once) and hands out the locked instance.
SharedX11DisplayLock shared_x11_display();

// The pointer's position on the default screen's root window (physical
// pixels), through the shared display; none without a connection or while
// the pointer is on another screen.
std::optional<std::pair<int, int>> x11_pointer_position();

}  // namespace orvel::runtime
