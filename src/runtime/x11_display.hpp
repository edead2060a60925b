#pragma once
// The one connection to the session's X server that the program's window
// queries share. Opened on the first request, never closed, never retried.
#include <chrono>
#include <cstddef>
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

// The pointer as a loop reads it many times a second: on a connection of its
// own, opened at the first read, to which the X server tells every motion
// of a pointer device (XInput 2 raw motion). A read while the pointer rests
// then costs no trip to the server; one is made after a motion, and at
// least every `refresh` for a pointer moved without a device (a program's
// warp). Without XInput 2 every read asks the server. One thread at a time.
class X11PointerWatch {
public:
    explicit X11PointerWatch(std::chrono::milliseconds refresh = std::chrono::seconds(1));
    ~X11PointerWatch();
    X11PointerWatch(const X11PointerWatch&) = delete;
    X11PointerWatch& operator=(const X11PointerWatch&) = delete;

    // The pointer's position on the default screen's root window (physical
    // pixels); none without a connection or while the pointer is on another
    // screen.
    std::optional<std::pair<int, int>> position();
    // The loop stops reading for a while (the overlay is hidden): the server
    // stops telling of motions until the next read, which asks it anew.
    void rest();
    // How many times the server was asked (for tests).
    std::size_t queries() const { return queries_; }

private:
    bool open();
    void listen(bool on);
    bool drain_moved();

    std::chrono::milliseconds refresh_;
    _XDisplay* display_ = nullptr;
    bool tried_ = false;
    int xi_opcode_ = -1;  // -1: no raw motion, every read asks
    bool listening_ = false;
    bool moved_ = true;
    std::optional<std::pair<int, int>> last_;
    std::chrono::steady_clock::time_point asked_at_{};
    std::size_t queries_ = 0;
};

}  // namespace orvel::runtime
