/*
 * Opens a small Wayland window and records the text and key events the compositor sends to it. The
 * constructor binds the globals, builds the window and its text input, and dispatches events
 * itself during setup; then it hands the connection to a thread that loops over reading and
 * dispatching. Callbacks receive State as their user data and store results under its mutex, where
 * the getters copy them out. The destructor stops and joins that thread before State releases the
 * protocol objects.
 */
#include "peers/wayland_text_client.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

#include "platform/wayland_connection.hpp"
#include "wayland/text-input-unstable-v3-client-protocol.h"
#include "wayland/xdg-shell-client-protocol.h"

namespace orvel::test {

struct WaylandTextClient::State {
    platform::WlDisplayPtr display;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wm = nullptr;
    zwp_text_input_manager_v3* ti_manager = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xsurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    wl_keyboard* keyboard = nullptr;
    zwp_text_input_v3* text_input = nullptr;
    std::atomic<bool> stop{false};

    mutable std::mutex mutex;
    std::vector<std::string> commits;
    std::vector<KeyEvent> keys;
    bool focused = false;
    bool entered = false;

    // Children go before parents: the protocol wants the toplevel gone before its xdg_surface, and
    // that before the wl_surface. The null tests matter when the constructor throws halfway, with
    // part of the objects made.
    ~State() {
        if (text_input) zwp_text_input_v3_destroy(text_input);
        if (keyboard) wl_keyboard_destroy(keyboard);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (xsurface) xdg_surface_destroy(xsurface);
        if (buffer) wl_buffer_destroy(buffer);
        if (surface) wl_surface_destroy(surface);
        if (ti_manager) zwp_text_input_manager_v3_destroy(ti_manager);
        if (wm) xdg_wm_base_destroy(wm);
        if (seat) wl_seat_destroy(seat);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        // Sends the queued destroy requests while the connection is still open; display itself is
        // released after this body.
        if (display) wl_display_flush(display.get());
    }
};

namespace {

using S = WaylandTextClient::State;

// Text input must be enabled anew after an enter. enable resets earlier state, so the content type
// follows it, and nothing takes effect until commit. entered is set last, so a test that sees it
// knows that these requests are already queued.
void ti_enter(void* d, zwp_text_input_v3* ti, wl_surface*) {
    auto* s = static_cast<S*>(d);
    zwp_text_input_v3_enable(ti);
    zwp_text_input_v3_set_content_type(ti, 0, 0);
    zwp_text_input_v3_commit(ti);
    std::lock_guard lock(s->mutex);
    s->entered = true;
}
void ti_leave(void* d, zwp_text_input_v3* ti, wl_surface*) {
    auto* s = static_cast<S*>(d);
    zwp_text_input_v3_disable(ti);
    zwp_text_input_v3_commit(ti);
    std::lock_guard lock(s->mutex);
    s->entered = false;
}
void ti_preedit(void*, zwp_text_input_v3*, const char*, std::int32_t, std::int32_t) {}
// The protocol allows a null text, recorded as an empty string. Commits are stored on arrival
// without waiting for done.
void ti_commit(void* d, zwp_text_input_v3*, const char* text) {
    auto* s = static_cast<S*>(d);
    std::lock_guard lock(s->mutex);
    s->commits.emplace_back(text ? text : "");
}
void ti_delete(void*, zwp_text_input_v3*, std::uint32_t, std::uint32_t) {}
void ti_done(void*, zwp_text_input_v3*, std::uint32_t) {}
const zwp_text_input_v3_listener kTextInputListener = {ti_enter,  ti_leave,  ti_preedit,
                                                       ti_commit, ti_delete, ti_done};

// The descriptor belongs to the receiver and would leak with each new keymap if it were not
// closed. Keys are recorded as raw codes, so the keymap itself is not read.
void kb_keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
    ::close(fd);
}
void kb_enter(void* d, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    auto* s = static_cast<S*>(d);
    std::lock_guard lock(s->mutex);
    s->focused = true;
}
void kb_leave(void* d, wl_keyboard*, std::uint32_t, wl_surface*) {
    auto* s = static_cast<S*>(d);
    std::lock_guard lock(s->mutex);
    s->focused = false;
}
void kb_key(void* d, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
            std::uint32_t state) {
    auto* s = static_cast<S*>(d);
    std::lock_guard lock(s->mutex);
    s->keys.push_back({key, state == WL_KEYBOARD_KEY_STATE_PRESSED});
}
void kb_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void kb_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {kb_keymap, kb_enter,     kb_leave,
                                                kb_key,    kb_modifiers, kb_repeat};

// Capabilities can be announced more than once, so the test on keyboard prevents a second proxy
// and doubled key events.
void seat_caps(void* d, wl_seat* seat, std::uint32_t caps) {
    auto* s = static_cast<S*>(d);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
        s->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_caps, seat_name};

// A compositor may treat a client that leaves pings unanswered as hung.
void wm_ping(void*, xdg_wm_base* wm, std::uint32_t serial) {
    xdg_wm_base_pong(wm, serial);
}
const xdg_wm_base_listener kWmListener = {wm_ping};

// The configure must be acknowledged before the commit that answers it, and a buffer may not be
// attached before the first one. This commit is therefore what makes the window appear and able to
// take focus.
void xsurface_configure(void* d, xdg_surface* xs, std::uint32_t serial) {
    auto* s = static_cast<S*>(d);
    xdg_surface_ack_configure(xs, serial);
    wl_surface_attach(s->surface, s->buffer, 0, 0);
    wl_surface_damage(s->surface, 0, 0, 64, 64);
    wl_surface_commit(s->surface);
}
const xdg_surface_listener kXdgSurfaceListener = {xsurface_configure};

// libwayland aborts on an event whose listener entry is null, so events of no interest still get
// empty handlers.
void top_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void top_close(void*, xdg_toplevel*) {}
void top_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void top_caps(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {top_configure, top_close, top_bounds, top_caps};

void on_global(void* d, wl_registry* r, std::uint32_t name, const char* iface,
               std::uint32_t version) {
    auto* s = static_cast<S*>(d);
    if (!std::strcmp(iface, "wl_compositor"))
        s->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    else if (!std::strcmp(iface, "wl_shm"))
        s->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    else if (!std::strcmp(iface, "wl_seat") && !s->seat) {
        // Binding above the advertised version is a protocol error: a compositor offering 3 gives
        // 3, one offering 9 gives 5. The first seat is kept and later ones are ignored.
        s->seat = static_cast<wl_seat*>(
            wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(s->seat, &kSeatListener, s);
    } else if (!std::strcmp(iface, "xdg_wm_base")) {
        s->wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(s->wm, &kWmListener, s);
    } else if (!std::strcmp(iface, "zwp_text_input_manager_v3"))
        s->ti_manager = static_cast<zwp_text_input_manager_v3*>(
            wl_registry_bind(r, name, &zwp_text_input_manager_v3_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

WaylandTextClient::WaylandTextClient(const std::string& app_id)
    : state_(std::make_unique<State>()) {
    auto display = platform::connect_wayland();
    if (!display) throw std::runtime_error("text client: " + display.error().to_string());
    State& s = *state_;
    s.display = std::move(*display);
    s.registry = wl_display_get_registry(s.display.get());
    wl_registry_add_listener(s.registry, &kRegistryListener, &s);
    // The globals are announced in reply to get_registry, so one roundtrip has run on_global() for
    // them before the check below.
    wl_display_roundtrip(s.display.get());
    if (!s.compositor || !s.shm || !s.seat || !s.wm || !s.ti_manager)
        throw std::runtime_error("text client: compositor lacks a needed global");

    // A 64x64 white buffer.
    const int stride = 64 * 4, size = stride * 64;
    platform::UniqueFd fd(memfd_create("text-client", MFD_CLOEXEC));
    if (fd.get() < 0 || ftruncate(fd.get(), size) != 0)
        throw std::runtime_error("text client: no buffer");
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    std::memset(pixels, 0xff, size);
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd.get(), size);
    s.buffer = wl_shm_pool_create_buffer(pool, 0, 64, 64, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);

    s.surface = wl_compositor_create_surface(s.compositor);
    s.xsurface = xdg_wm_base_get_xdg_surface(s.wm, s.surface);
    xdg_surface_add_listener(s.xsurface, &kXdgSurfaceListener, &s);
    s.toplevel = xdg_surface_get_toplevel(s.xsurface);
    xdg_toplevel_add_listener(s.toplevel, &kToplevelListener, &s);
    xdg_toplevel_set_app_id(s.toplevel, app_id.c_str());
    xdg_toplevel_set_title(s.toplevel, app_id.c_str());
    s.text_input = zwp_text_input_manager_v3_get_text_input(s.ti_manager, s.seat);
    zwp_text_input_v3_add_listener(s.text_input, &kTextInputListener, &s);
    // A commit without a buffer asks for the first configure; xsurface_configure() answers it by
    // attaching the buffer, so the listeners above have to be in place by now.
    wl_surface_commit(s.surface);
    wl_display_roundtrip(s.display.get());

    thread_ = std::thread([&s] {
        wl_display* d = s.display.get();
        while (!s.stop) {
            while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
            // prepare_read succeeds only with an empty queue, and must be matched by read_events
            // or cancel_read. Flushing before the poll sends requests queued by callbacks, which
            // the compositor may need before it answers.
            wl_display_flush(d);
            pollfd pfd{wl_display_get_fd(d), POLLIN, 0};
            // The 20 ms limit bounds how long an idle loop takes to notice stop.
            if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
                if (wl_display_read_events(d) != 0) break;
            } else {
                wl_display_cancel_read(d);
            }
            if (wl_display_dispatch_pending(d) < 0) break;
        }
    });
}

WaylandTextClient::~WaylandTextClient() {
    state_->stop = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> WaylandTextClient::commits() const {
    std::lock_guard lock(state_->mutex);
    return state_->commits;
}
std::vector<KeyEvent> WaylandTextClient::keys() const {
    std::lock_guard lock(state_->mutex);
    return state_->keys;
}
bool WaylandTextClient::has_keyboard_focus() const {
    std::lock_guard lock(state_->mutex);
    return state_->focused;
}
bool WaylandTextClient::text_input_entered() const {
    std::lock_guard lock(state_->mutex);
    return state_->entered;
}
// focused and entered are left alone, as they describe the present state, not a history.
void WaylandTextClient::clear() {
    std::lock_guard lock(state_->mutex);
    state_->commits.clear();
    state_->keys.clear();
}

}  // namespace orvel::test
