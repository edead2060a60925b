#pragma once
// Pieces every Wayland road of the injector shares: a connection that closes
// itself, the monotonic time stamps of key events, and keymap files.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct wl_display;

namespace orvel::platform {

struct WlDisplayCloser {
    void operator()(wl_display* display) const;
};
using WlDisplayPtr = std::unique_ptr<wl_display, WlDisplayCloser>;

// Connects to the named display, or the environment's (WAYLAND_SOCKET, then
// WAYLAND_DISPLAY under XDG_RUNTIME_DIR). The error is the system's reason.
Result<WlDisplayPtr> connect_wayland(const std::optional<std::string>& name = std::nullopt);

// Whether the compositor offers any of these globals (by interface name).
// Blocking: one connection and one round trip; false without a display.
bool wayland_offers_any(std::initializer_list<std::string_view> interfaces);

// The dispatch error of a connection, as text.
std::string wayland_error_text(wl_display* display);

// Milliseconds of the monotonic clock, truncated to 32 bits.
std::uint32_t monotonic_ms();

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// An anonymous memory file holding the bytes (close-on-exec). Errors read
// "memfd_create failed: …" and "Writing virtual-keyboard keymap failed: …".
Result<UniqueFd> keymap_file(const char* name, std::string_view bytes);

}  // namespace orvel::platform
