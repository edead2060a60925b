/*
 * Runs one panel applet as a Wayland client from a poll loop that waits on the compositor, the
 * application's streams and timers, and the ending signals together. Presses, dismissed popups and
 * sources queue messages; the loop passes these to the application one at a time, carries out the
 * task each returns, brings the subscriptions in line and redraws. Surfaces live in a map whose
 * nodes keep their address, so the hovered one can be held as a plain pointer until it closes.
 * Drawing sizes a surface from its measured content and records the button areas later presses are
 * tested against.
 */
#include "toolkit/runtime.hpp"

#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

#include "toolkit/render.hpp"
#include "xdg-shell-client-protocol.h"

namespace orvel::panel_cosmic::toolkit {
namespace {

struct Buffer {
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
};

// The compositor is done with the frame. A buffer is used for one frame and not drawn into again,
// so the wl_buffer, the mapping and the record that draw allocated all go here, the record last
// because it holds the mapping's size.
void buffer_release(void* data, wl_buffer* buffer) {
    auto* b = static_cast<Buffer*>(data);
    wl_buffer_destroy(buffer);
    munmap(b->data, b->size);
    delete b;
}
const wl_buffer_listener kBufferListener = {buffer_release};

// One window of the applet: the main one has `toplevel` set and `popup` null, a popup the reverse.
// It holds plain protocol pointers without a destructor, so it can be copied into the map;
// close_surface destroys a popup's objects.
struct Surface {
    unsigned id = 0;
    wl_surface* surface = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    xdg_popup* popup = nullptr;
    PopupSettings settings;
    // False until the first configure arrives. draw does nothing before that, because xdg-shell
    // forbids attaching a buffer to a surface that has not been configured.
    bool configured = false;
    int width = 0, height = 0;
    std::vector<Hit> hits;
    std::optional<std::pair<float, float>> pointer;
};

class Runtime {
public:
    Runtime(const AppletSettings& settings) : settings_(settings) {}
    ~Runtime();
    Result<void> run(const std::function<std::unique_ptr<Application>(Core)>& make);

    // Listener callbacks, reached from C tables.
    static void on_global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t v);
    static void on_global_remove(void*, wl_registry*, uint32_t) {}
    static void on_ping(void*, xdg_wm_base* base, uint32_t serial) {
        xdg_wm_base_pong(base, serial);
    }
    static void on_xdg_configure(void* data, xdg_surface* xdg, uint32_t serial);
    static void on_toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
    static void on_toplevel_close(void* data, xdg_toplevel*);
    static void on_popup_configure(void*, xdg_popup*, int32_t, int32_t, int32_t, int32_t) {}
    static void on_popup_done(void* data, xdg_popup*);
    static void on_popup_repositioned(void*, xdg_popup*, uint32_t) {}
    static void on_seat_caps(void* data, wl_seat* seat, uint32_t caps);
    static void on_seat_name(void*, wl_seat*, const char*) {}
    static void on_enter(void* data, wl_pointer*, uint32_t, wl_surface* s, wl_fixed_t x,
                         wl_fixed_t y);
    static void on_leave(void* data, wl_pointer*, uint32_t, wl_surface*);
    static void on_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y);
    static void on_button(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t button,
                          uint32_t state);
    static void on_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}

private:
    Surface* find(wl_surface* s);
    Surface* find(unsigned id);
    void handle(Task task);
    void open_popup(const PopupSettings& settings);
    void close_surface(unsigned id);
    void draw(Surface& s);
    void sync_subscriptions();

    const AppletSettings& settings_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    std::unique_ptr<Application> app_;
    std::unique_ptr<Renderer> renderer_;
    std::map<unsigned, Surface> surfaces_;
    // Points into `surfaces_`, or is null when the pointer is over none of them. std::map does not
    // move its nodes, so opening another popup keeps it valid; close_surface must clear it before
    // erasing the entry.
    Surface* pointer_surface_ = nullptr;
    uint32_t last_serial_ = 0;
    bool running_ = true;
    bool repaint_ = false;  // the pointer moved: hover looks change
    std::deque<std::any> pending_;

    // A live subscription: either `stream` is set and supplies its own descriptor, or `timer` is a
    // timerfd and `tick` makes its message. The record does not close the timer by itself, so the
    // code that erases an entry closes it first.
    struct Source {
        std::unique_ptr<StreamSource> stream;
        int timer = -1;
        std::function<std::any()> tick;
    };
    std::map<std::string, Source> sources_;
};

const wl_registry_listener kRegistry = {Runtime::on_global, Runtime::on_global_remove};

}  // namespace

// Called for each global the compositor announces, at first during the first roundtrip in run,
// which then checks that the three required ones were found. Versions are capped with std::min
// because binding more than is offered is a protocol error, and because a later version could send
// events the listener tables leave out: a seat offered as 7 is bound as 3, one offered as 2 stays
// 2.
void Runtime::on_global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t v) {
    auto* self = static_cast<Runtime*>(data);
    if (std::strcmp(iface, wl_compositor_interface.name) == 0) {
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(r, name, &wl_compositor_interface, std::min(v, 4u)));
    } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    } else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
        self->wm_ = static_cast<xdg_wm_base*>(
            wl_registry_bind(r, name, &xdg_wm_base_interface, std::min(v, 2u)));
        static const xdg_wm_base_listener listener = {Runtime::on_ping};
        xdg_wm_base_add_listener(self->wm_, &listener, self);
    } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, std::min(v, 3u)));
        static const wl_seat_listener listener = {Runtime::on_seat_caps, Runtime::on_seat_name};
        wl_seat_add_listener(self->seat_, &listener, self);
    }
}

// Capabilities can change while running, so the pointer object is made when the seat gains a
// pointer and destroyed when it loses it. The null checks keep a repeated event from making a
// second one.
void Runtime::on_seat_caps(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<Runtime*>(data);
    const bool has = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (has && self->pointer_ == nullptr) {
        self->pointer_ = wl_seat_get_pointer(seat);
        // Seat version 3: the later pointer events are never sent.
        static const wl_pointer_listener listener = [] {
            wl_pointer_listener l{};
            l.enter = Runtime::on_enter;
            l.leave = Runtime::on_leave;
            l.motion = Runtime::on_motion;
            l.button = Runtime::on_button;
            l.axis = Runtime::on_axis;
            return l;
        }();
        wl_pointer_add_listener(self->pointer_, &listener, self);
    } else if (!has && self->pointer_ != nullptr) {
        wl_pointer_destroy(self->pointer_);
        self->pointer_ = nullptr;
    }
}

void Runtime::on_enter(void* data, wl_pointer*, uint32_t, wl_surface* s, wl_fixed_t x,
                       wl_fixed_t y) {
    auto* self = static_cast<Runtime*>(data);
    self->pointer_surface_ = self->find(s);
    self->repaint_ = true;
    if (self->pointer_surface_)
        self->pointer_surface_->pointer = {
            {static_cast<float>(wl_fixed_to_double(x)), static_cast<float>(wl_fixed_to_double(y))}};
}
void Runtime::on_leave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    auto* self = static_cast<Runtime*>(data);
    if (self->pointer_surface_) self->pointer_surface_->pointer.reset();
    self->pointer_surface_ = nullptr;
    self->repaint_ = true;
}
void Runtime::on_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<Runtime*>(data);
    self->repaint_ = true;
    if (self->pointer_surface_)
        self->pointer_surface_->pointer = {
            {static_cast<float>(wl_fixed_to_double(x)), static_cast<float>(wl_fixed_to_double(y))}};
}
// A press, of whichever button, queues the message of one hit under the pointer. The list is
// walked backwards so that, where areas overlap, the one the paint added last wins; a hit without
// a message is passed over, and one below it can still answer.
void Runtime::on_button(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t,
                        uint32_t state) {
    auto* self = static_cast<Runtime*>(data);
    if (state != WL_POINTER_BUTTON_STATE_PRESSED || self->pointer_surface_ == nullptr) return;
    self->last_serial_ = serial;
    const auto& s = *self->pointer_surface_;
    if (!s.pointer) return;
    for (auto it = s.hits.rbegin(); it != s.hits.rend(); ++it) {
        if (it->rect.contains(s.pointer->first, s.pointer->second) && it->message.has_value()) {
            self->pending_.push_back(it->message);
            return;
        }
    }
}

void Runtime::on_xdg_configure(void* data, xdg_surface* xdg, uint32_t serial) {
    auto* self = static_cast<Runtime*>(data);
    // The acknowledgement has to precede the commit that draw makes, as that commit is the answer
    // to this configure.
    xdg_surface_ack_configure(xdg, serial);
    for (auto& [id, s] : self->surfaces_) {
        if (s.xdg != xdg) continue;
        s.configured = true;
        self->draw(s);
    }
}

void Runtime::on_toplevel_close(void* data, xdg_toplevel*) {
    static_cast<Runtime*>(data)->running_ = false;
}

// The compositor dismissed the popup, for example after a click outside it. The id is copied
// because the map key that `id` refers to is erased by close_surface, and the loop is left at once
// since its iterator went with it. The application learns of the closing through the message from
// on_close.
void Runtime::on_popup_done(void* data, xdg_popup* popup) {
    auto* self = static_cast<Runtime*>(data);
    for (auto& [id, s] : self->surfaces_) {
        if (s.popup != popup) continue;
        const unsigned closed = id;
        self->close_surface(closed);
        self->pending_.push_back(self->app_->on_close(closed));
        return;
    }
}

Surface* Runtime::find(wl_surface* ws) {
    for (auto& [id, s] : surfaces_)
        if (s.surface == ws) return &s;
    return nullptr;
}
Surface* Runtime::find(unsigned id) {
    auto it = surfaces_.find(id);
    return it == surfaces_.end() ? nullptr : &it->second;
}

// Renders one surface from scratch, from the application's current tree to the commit. It runs on
// a configure and, for each surface, after a batch of messages or pointer movement. When the
// shared memory cannot be had it returns without a commit.
void Runtime::draw(Surface& s) {
    if (!s.configured) return;
    const bool main = s.toplevel != nullptr;
    const Element e = main ? app_->view() : app_->view_window(s.id);
    // The main window takes whatever width its content asks for. A popup is measured within its
    // own limits and then clamped to them, so a minimum must not exceed its maximum.
    Size size =
        renderer_->measure(e, main ? std::numeric_limits<float>::infinity() : s.settings.max_width);
    if (!main) {
        size.width = std::clamp(size.width, s.settings.min_width, s.settings.max_width);
        size.height = std::clamp(size.height, s.settings.min_height, s.settings.max_height);
    }
    // Rounded up so the content is not cut, and at least 1 because a buffer needs a positive size:
    // 120.2 by 31.5 becomes 121 by 32.
    const int w = std::max(1, static_cast<int>(std::ceil(size.width)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height)));
    if (main && (w != s.width || h != s.height)) {
        // The autosize container: the surface takes the content's size.
        xdg_toplevel_set_min_size(s.toplevel, w, h);
        xdg_toplevel_set_max_size(s.toplevel, w, h);
    }
    s.width = w;
    s.height = h;
    xdg_surface_set_window_geometry(s.xdg, 0, 0, w, h);

    // Four bytes per pixel without padding: 121 by 32 gives a stride of 484 and 15488 bytes. The
    // Wayland buffer and the Cairo surface describe the same memory, so both must get this stride.
    const int stride = w * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    const int fd = memfd_create("orvel-panel-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) < 0) {
        if (fd >= 0) close(fd);
        return;
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(bytes));
    auto* buffer = new Buffer{
        wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888), data, bytes};
    // The pool and the descriptor are needed only to create the buffer. The buffer keeps the
    // memory alive for the compositor, and the mapping keeps it for the painting below.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->buffer, &kBufferListener, buffer);

    cairo_surface_t* cs = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data),
                                                              CAIRO_FORMAT_ARGB32, w, h, stride);
    cairo_t* cr = cairo_create(cs);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    s.hits.clear();
    renderer_->paint(cr, e, {0, 0, static_cast<float>(w), static_cast<float>(h)}, s.pointer,
                     s.hits);
    cairo_destroy(cr);
    cairo_surface_flush(cs);
    cairo_surface_destroy(cs);

    wl_surface_attach(s.surface, buffer->buffer, 0, 0);
    wl_surface_damage(s.surface, 0, 0, w, h);
    wl_surface_commit(s.surface);
}

// Creates the protocol objects of a popup, places it beside its parent and stores it. Nothing is
// drawn here: the commit without a buffer asks for a configure, and on_xdg_configure then draws
// the first frame. An unknown parent makes this do nothing.
void Runtime::open_popup(const PopupSettings& settings) {
    Surface* parent = find(settings.parent);
    if (parent == nullptr) return;
    Surface s;
    s.id = settings.id;
    s.settings = settings;
    s.surface = wl_compositor_create_surface(compositor_);
    s.xdg = xdg_wm_base_get_xdg_surface(wm_, s.surface);
    static const xdg_surface_listener xdg_listener = {Runtime::on_xdg_configure};
    xdg_surface_add_listener(s.xdg, &xdg_listener, this);

    const Element e = app_->view_window(settings.id);
    const Size size = renderer_->measure(e, settings.max_width);
    const int w = static_cast<int>(std::clamp(size.width, settings.min_width, settings.max_width));
    const int h = static_cast<int>(
        std::ceil(std::clamp(size.height, settings.min_height, settings.max_height)));
    xdg_positioner* pos = xdg_wm_base_create_positioner(wm_);
    xdg_positioner_set_size(pos, w, h);
    // The anchor rectangle is the whole parent, as of its last draw. The floor of 1 covers a
    // parent that was not drawn yet and still has size 0, since a positioner needs a non-empty
    // rectangle.
    xdg_positioner_set_anchor_rect(pos, 0, 0, std::max(parent->width, 1),
                                   std::max(parent->height, 1));
    // The popup opens away from the panel's screen edge: for a panel at the top, the anchor is the
    // parent's bottom edge and the gravity points down, so the popup hangs below it.
    uint32_t anchor = XDG_POSITIONER_ANCHOR_BOTTOM;
    switch (renderer_ ? app_->core().panel.anchor : Anchor::Top) {
        case Anchor::Top: anchor = XDG_POSITIONER_ANCHOR_BOTTOM; break;
        case Anchor::Bottom: anchor = XDG_POSITIONER_ANCHOR_TOP; break;
        case Anchor::Left: anchor = XDG_POSITIONER_ANCHOR_RIGHT; break;
        case Anchor::Right: anchor = XDG_POSITIONER_ANCHOR_LEFT; break;
    }
    xdg_positioner_set_anchor(pos, anchor);
    // The protocol gives anchor and gravity the same number for the same direction, which lets one
    // variable serve both.
    xdg_positioner_set_gravity(pos, anchor);
    xdg_positioner_set_constraint_adjustment(pos, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                                      XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y |
                                                      XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y);
    s.popup = xdg_surface_get_popup(s.xdg, parent->xdg, pos);
    xdg_positioner_destroy(pos);
    static const xdg_popup_listener popup_listener = {
        Runtime::on_popup_configure, Runtime::on_popup_done, Runtime::on_popup_repositioned};
    xdg_popup_add_listener(s.popup, &popup_listener, this);
    // Dismissed by a click elsewhere when opened by a click.
    if (seat_ != nullptr && last_serial_ != 0) xdg_popup_grab(s.popup, seat_, last_serial_);
    wl_surface_commit(s.surface);
    surfaces_[settings.id] = s;
}

// Destroys in the order the protocol demands: role object, xdg_surface, wl_surface. The main
// window is refused. An id that is already closed does nothing, which covers a dismissal followed
// by the application's own DestroyPopup.
void Runtime::close_surface(unsigned id) {
    Surface* s = find(id);
    if (s == nullptr || s->toplevel != nullptr) return;
    if (pointer_surface_ == s) pointer_surface_ = nullptr;
    if (s->popup) xdg_popup_destroy(s->popup);
    xdg_surface_destroy(s->xdg);
    wl_surface_destroy(s->surface);
    surfaces_.erase(id);
}

void Runtime::handle(Task task) {
    if (auto* create = std::get_if<task::CreatePopup>(&task)) open_popup(create->settings);
    if (auto* destroy = std::get_if<task::DestroyPopup>(&task)) close_surface(destroy->id);
}

// Makes `sources_` match what the application wants now, compared by identity: vanished ones are
// closed, new ones started, and one present in both is left running, so a timer keeps its rhythm
// and a stream its state. To get a different period, the application must therefore give a
// different identity.
void Runtime::sync_subscriptions() {
    auto wanted = app_->subscription();
    for (auto it = sources_.begin(); it != sources_.end();) {
        const bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const Subscription& s) {
            return s.identity == it->first;
        });
        if (keep) {
            ++it;
            continue;
        }
        if (it->second.timer >= 0) close(it->second.timer);
        it = sources_.erase(it);
    }
    for (auto& sub : wanted) {
        if (sources_.contains(sub.identity)) continue;
        Source src;
        if (sub.start) {
            src.stream = sub.start();
        } else {
            src.timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            itimerspec spec{};
            // Split into seconds and nanoseconds because tv_nsec must stay below one billion: 1500
            // ms becomes 1 s and 500000000 ns. The first tick comes after one full period; a zero
            // period leaves the timer disarmed.
            const long ns = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(sub.period).count());
            spec.it_interval = {ns / 1000000000, ns % 1000000000};
            spec.it_value = spec.it_interval;
            timerfd_settime(src.timer, 0, &spec, nullptr);
            src.tick = sub.tick;
        }
        sources_.emplace(sub.identity, std::move(src));
    }
}

// Sources go before the application, and the display connection after both. The null check covers
// a run that failed to connect.
Runtime::~Runtime() {
    for (auto& [id, src] : sources_)
        if (src.timer >= 0) close(src.timer);
    sources_.clear();
    app_.reset();
    if (display_) wl_display_disconnect(display_);
}

Result<void> Runtime::run(const std::function<std::unique_ptr<Application>(Core)>& make) {
    Core core;
    core.panel = panel_from_environment();
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return fail("cannot connect to the Wayland display");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    // This roundtrip delivers the globals; the second one, below, delivers the first events of the
    // objects bound in it, such as the seat's capabilities.
    wl_display_roundtrip(display_);
    if (!compositor_ || !shm_ || !wm_)
        return fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    wl_display_roundtrip(display_);

    // Blocked before any thread starts, so only the signalfd sees them.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    renderer_ = std::make_unique<Renderer>(Theme{}, core.panel);
    app_ = make(core);

    Surface main;
    main.id = app_->core().main_window;
    main.surface = wl_compositor_create_surface(compositor_);
    main.xdg = xdg_wm_base_get_xdg_surface(wm_, main.surface);
    static const xdg_surface_listener xdg_listener = {Runtime::on_xdg_configure};
    xdg_surface_add_listener(main.xdg, &xdg_listener, this);
    main.toplevel = xdg_surface_get_toplevel(main.xdg);
    // xdg_wm_base version 2: the later toplevel events are never sent.
    static const xdg_toplevel_listener top_listener = [] {
        xdg_toplevel_listener l{};
        l.configure = Runtime::on_toplevel_configure;
        l.close = Runtime::on_toplevel_close;
        return l;
    }();
    xdg_toplevel_add_listener(main.toplevel, &top_listener, this);
    xdg_toplevel_set_app_id(main.toplevel, settings_.app_id.c_str());
    xdg_toplevel_set_title(main.toplevel, settings_.app_id.c_str());
    surfaces_[main.id] = main;
    {
        // The size of the first content, so the compositor can place it.
        const Size size = renderer_->measure(app_->view(), std::numeric_limits<float>::infinity());
        const int w = std::max(1, static_cast<int>(std::ceil(size.width)));
        const int h = std::max(1, static_cast<int>(std::ceil(size.height)));
        xdg_toplevel_set_min_size(main.toplevel, w, h);
        xdg_toplevel_set_max_size(main.toplevel, w, h);
    }
    wl_surface_commit(main.surface);
    sync_subscriptions();

    // The libwayland read cycle: prepare_read succeeds only once the event queue is empty, and a
    // success must be paired with either read_events or cancel_read, which is why the failed poll
    // and the poll without display data both cancel.
    while (running_) {
        while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
        wl_display_flush(display_);
        std::vector<pollfd> polls = {{wl_display_get_fd(display_), POLLIN, 0}, {sfd, POLLIN, 0}};
        // `order` pairs a source with its slot in `polls`, shifted by the two fixed entries:
        // order[0] belongs to polls[2]. The pointers stay good because `sources_` changes only in
        // the sync further down.
        std::vector<Source*> order;
        for (auto& [id, src] : sources_) {
            polls.push_back({src.stream ? src.stream->fd() : src.timer, POLLIN, 0});
            order.push_back(&src);
        }
        // Messages queued during dispatch must not wait for the next event, so poll then only
        // looks and returns at once.
        const int r = ::poll(polls.data(), polls.size(), pending_.empty() ? -1 : 0);
        if (r < 0 && errno != EINTR) {
            wl_display_cancel_read(display_);
            return fail(std::string("poll failed: ") + std::strerror(errno));
        }
        if (r > 0 && (polls[0].revents & POLLIN)) {
            if (wl_display_read_events(display_) < 0)
                return fail("the Wayland connection was lost");
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0)
            return fail("the Wayland connection was lost");
        if (polls[0].revents & (POLLHUP | POLLERR)) return fail("the Wayland connection was lost");
        if (polls[1].revents & POLLIN) break;

        for (std::size_t i = 0; i < order.size(); ++i) {
            if (!(polls[i + 2].revents & POLLIN)) continue;
            Source& src = *order[i];
            if (src.stream) {
                std::vector<std::any> out;
                src.stream->drain(out);
                for (auto& m : out) pending_.push_back(std::move(m));
            } else {
                std::uint64_t expirations = 0;
                // However many periods have passed, one read collects them as a single count and
                // one tick message is queued, so a late loop gets no burst.
                if (read(src.timer, &expirations, sizeof expirations) > 0 && src.tick)
                    pending_.push_back(src.tick());
            }
        }
        if (pending_.empty() && !repaint_) continue;
        const bool updated = !pending_.empty();
        while (!pending_.empty()) {
            auto m = std::move(pending_.front());
            pending_.pop_front();
            handle(app_->update(std::move(m)));
        }
        if (updated) sync_subscriptions();
        repaint_ = false;
        for (auto& [id, s] : surfaces_) draw(s);
    }
    if (sfd >= 0) close(sfd);
    return {};
}

Result<void> run_applet(const AppletSettings& settings,
                        const std::function<std::unique_ptr<Application>(Core)>& make) {
    Runtime runtime(settings);
    return runtime.run(make);
}

}  // namespace orvel::panel_cosmic::toolkit
