/*
 * Opens Wayland connections, asks a compositor which globals it has, and supplies the error texts,
 * time stamps and keymap files that go with them. Connections and descriptors are held by owning
 * types, so early returns release them. Failures to connect or to write a keymap come back as a
 * Result carrying the system's reason.
 */
#include "platform/wayland_connection.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace orvel::platform {

void WlDisplayCloser::operator()(wl_display* display) const {
    wl_display_disconnect(display);
}

void UniqueFd::reset() {
    // A negative value means nothing is owned; storing -1 afterwards keeps a second reset, or the
    // destructor, from closing a reused number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<WlDisplayPtr> connect_wayland(const std::optional<std::string>& name) {
    // Cleared first so that a stale errno is not reported as the reason for this failure.
    errno = 0;
    wl_display* display = wl_display_connect(name ? name->c_str() : nullptr);
    if (!display) {
        const int err = errno;
        return fail(err ? std::strerror(err) : "no Wayland display");
    }
    return WlDisplayPtr(display);
}

namespace {

struct GlobalSearch {
    std::initializer_list<std::string_view> wanted;
    bool found = false;
};

void on_wayland_global(void* data, wl_registry*, std::uint32_t, const char* interface,
                       std::uint32_t) {
    auto* search = static_cast<GlobalSearch*>(data);
    // `found` is only ever set, so later globals that don't match leave an earlier hit standing.
    for (const auto name : search->wanted)
        if (interface && name == interface) search->found = true;
}

void on_wayland_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kGlobalSearchListener = {on_wayland_global, on_wayland_global_remove};

}  // namespace

bool wayland_offers_any(std::initializer_list<std::string_view> interfaces) {
    auto display = connect_wayland();
    if (!display) return false;
    wl_registry* registry = wl_display_get_registry(display->get());
    if (!registry) return false;
    // The listener keeps a pointer to this local, so it has to live until the round trip is over.
    GlobalSearch search{interfaces};
    wl_registry_add_listener(registry, &kGlobalSearchListener, &search);
    // The globals are announced while this waits; the compositor's answer to the sync comes after
    // them, so the search is then complete. A failed round trip gives false even if a match had
    // arrived.
    const bool answered = wl_display_roundtrip(display->get()) >= 0;
    wl_registry_destroy(registry);
    return answered && search.found;
}

std::string wayland_error_text(wl_display* display) {
    const int err = wl_display_get_error(display);
    if (err == EPROTO) {
        // Stays null when the faulty object's interface is not known, hence the "unknown" below.
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &iface, &id);
        return std::string("protocol error ") + std::to_string(code) + " on " +
               (iface ? iface->name : "unknown") + "@" + std::to_string(id);
    }
    return err ? std::strerror(err) : "connection closed";
}

std::uint32_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Summed in 64 bits and then cut, so the stamp wraps to 0 after about 49.7 days. 5 s and
    // 250000000 ns give 5250.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

Result<UniqueFd> keymap_file(const char* name, std::string_view bytes) {
    UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
    if (fd.get() < 0) return fail(std::string("memfd_create failed: ") + std::strerror(errno));
    std::size_t written = 0;
    // One write may take only part: if 60 of 100 bytes go in, the next starts at byte 60 with 40
    // left. The file offset ends up after the last byte, so a reader must map the file or rewind
    // it.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure too, since retrying could loop forever.
        if (n <= 0)
            return fail(std::string("Writing virtual-keyboard keymap failed: ") +
                        (n < 0 ? std::strerror(errno) : "short write"));
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace orvel::platform
