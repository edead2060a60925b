/*
 * Runs a real libwayland server on its own thread and plays the COSMIC window protocols to the
 * clients that connect. The constructor opens the socket and publishes the chosen globals before
 * the thread starts; the bind handlers then announce the open windows. Calls from the test pass
 * closures through run, which blocks until the thread has executed them, so windows and resource
 * lists are used on one thread and need no lock. The mutex covers the command queue and the
 * recorded binds and activations, which the test reads directly. stop ends the clients first, then
 * the thread, then the display.
 */
#include "peers/fake_cosmic_compositor.hpp"

#include <wayland-server.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <stdexcept>

#include "wayland/cosmic-toplevel-info-unstable-v1-server-protocol.h"
#include "wayland/cosmic-toplevel-management-unstable-v1-server-protocol.h"
#include "wayland/ext-foreign-toplevel-list-v1-server-protocol.h"

namespace orvel::test {

// libwayland calls plain C functions, so the handlers are static and get back to this object
// through the resource's user data. It must therefore outlive every resource.
struct FakeCosmicCompositor::Impl {
    // One window has a separate handle for each info or list resource it was announced on. A
    // closed window stays in the map, so its id and its remaining handles can still be looked up.
    struct Window {
        std::string app_id;
        std::string title;
        std::vector<std::uint32_t> states;
        bool closed = false;
        std::vector<wl_resource*> cosmic_handles;
        std::vector<wl_resource*> foreign_handles;
    };

    FakeCosmicCompositor* owner = nullptr;
    FakeCompositorOptions options;
    wl_display* display = nullptr;
    wl_event_loop* loop = nullptr;
    // Written by the test's thread in stop and polled by the server loop, hence atomic.
    std::atomic<bool> quit{false};
    std::mutex mutex;  // guards commands and the recorded requests
    // Each command travels with the promise that wakes the run call waiting for it.
    std::deque<std::pair<std::function<void()>, std::promise<void>>> commands;
    std::map<int, Window> windows;
    // Ids start at 1, which leaves 0 free to mean that no window matches.
    int next_window = 1;
    std::vector<wl_resource*> info_resources;
    std::vector<wl_resource*> list_resources;
    std::vector<std::uint32_t> info_versions;
    std::vector<int> activates;

    static Impl* from(wl_resource* r) { return static_cast<Impl*>(wl_resource_get_user_data(r)); }

    // Searches the COSMIC handles only and returns 0 for a handle that belongs to no window.
    int window_of_handle(wl_resource* handle) {
        for (auto& [id, w] : windows)
            if (std::find(w.cosmic_handles.begin(), w.cosmic_handles.end(), handle) !=
                w.cosmic_handles.end())
                return id;
        return 0;
    }

    void send_state(wl_resource* handle, const Window& w) {
        wl_array array;
        wl_array_init(&array);
        // wl_array_add grows the array by a number of bytes and returns the new slot, so two
        // states make 8 bytes. No states gives an empty array, which tells the client that none is
        // set.
        for (const std::uint32_t s : w.states)
            *static_cast<std::uint32_t*>(wl_array_add(&array, sizeof s)) = s;
        // The event is serialised before the call returns, so the array can be released right
        // after it.
        zcosmic_toplevel_handle_v1_send_state(handle, &array);
        wl_array_release(&array);
    }

    void announce_cosmic(wl_resource* info, Window& w) {
        // Id 0 lets the server allocate the object id, as the client did not ask for this object.
        // The handle takes its parent's version, which bounds the events it may receive.
        wl_resource* handle =
            wl_resource_create(wl_resource_get_client(info), &zcosmic_toplevel_handle_v1_interface,
                               wl_resource_get_version(info), 0);
        wl_resource_set_implementation(handle, &kHandleImpl, this, on_cosmic_handle_gone);
        w.cosmic_handles.push_back(handle);
        // The toplevel event introduces the new id and has to precede any event on the handle. The
        // done event closes the batch, so the client can apply title, app id and state together.
        zcosmic_toplevel_info_v1_send_toplevel(info, handle);
        zcosmic_toplevel_handle_v1_send_title(handle, w.title.c_str());
        zcosmic_toplevel_handle_v1_send_app_id(handle, w.app_id.c_str());
        send_state(handle, w);
        zcosmic_toplevel_handle_v1_send_done(handle);
    }

    void announce_foreign(wl_resource* list, Window& w) {
        wl_resource* handle = wl_resource_create(wl_resource_get_client(list),
                                                 &ext_foreign_toplevel_handle_v1_interface,
                                                 wl_resource_get_version(list), 0);
        wl_resource_set_implementation(handle, &kForeignHandleImpl, this, on_foreign_handle_gone);
        w.foreign_handles.push_back(handle);
        ext_foreign_toplevel_list_v1_send_toplevel(list, handle);
        ext_foreign_toplevel_handle_v1_send_title(handle, w.title.c_str());
        ext_foreign_toplevel_handle_v1_send_app_id(handle, w.app_id.c_str());
        ext_foreign_toplevel_handle_v1_send_done(handle);
    }

    // --- request handlers ---
    static void handle_destroy(wl_client*, wl_resource* r) {
        // Counts only explicit destroy requests. When a client disconnects, libwayland destroys
        // its resources without coming through here.
        ++from(r)->owner->destroyed_cosmic_;
        wl_resource_destroy(r);
    }
    static void foreign_handle_destroy(wl_client*, wl_resource* r) {
        ++from(r)->owner->destroyed_foreign_;
        wl_resource_destroy(r);
    }
    // Resource destructor, run for a destroy request and for a disconnect alike. Without it the
    // window would keep a dangling handle and the next event would go to freed memory.
    static void on_cosmic_handle_gone(wl_resource* r) {
        for (auto& [id, w] : from(r)->windows) std::erase(w.cosmic_handles, r);
    }
    static void on_foreign_handle_gone(wl_resource* r) {
        for (auto& [id, w] : from(r)->windows) std::erase(w.foreign_handles, r);
    }
    // The request is accepted without effect: the resource stays registered and later windows are
    // still announced on it.
    static void info_stop(wl_client*, wl_resource*) {}
    static void info_get_cosmic(wl_client*, wl_resource*, std::uint32_t, wl_resource*) {}
    static void on_info_gone(wl_resource* r) { std::erase(from(r)->info_resources, r); }
    static void on_list_gone(wl_resource* r) { std::erase(from(r)->list_resources, r); }
    static void list_stop(wl_client*, wl_resource*) {}
    static void list_destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

    static void manager_destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }
    // Shared no-op for the manager requests that carry just a toplevel.
    static void manager_one(wl_client*, wl_resource*, wl_resource*) {}
    // Records the window id, then, if the options ask for it, moves the activated state. With
    // window 1 active and a request for 2, window 1 gets an empty state, window 2 the activated
    // one, and any other inactive window hears nothing.
    static void manager_activate(wl_client*, wl_resource* r, wl_resource* toplevel, wl_resource*) {
        Impl* self = from(r);
        const int window = self->window_of_handle(toplevel);
        {
            std::lock_guard lock(self->mutex);
            self->activates.push_back(window);
        }
        // The request is recorded either way, so a test can see a client ask while the compositor
        // does not comply.
        if (!self->options.activate_on_request) return;
        for (auto& [id, w] : self->windows) {
            if (w.closed) continue;
            const bool was = !w.states.empty();
            const bool now = id == window;
            // Windows already as wanted get no event.
            if (was == now) continue;
            w.states.clear();
            if (now) w.states = {ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED};
            for (wl_resource* h : w.cosmic_handles) {
                self->send_state(h, w);
                zcosmic_toplevel_handle_v1_send_done(h);
            }
        }
    }
    static void manager_fullscreen(wl_client*, wl_resource*, wl_resource*, wl_resource*) {}
    static void manager_rectangle(wl_client*, wl_resource*, wl_resource*, wl_resource*,
                                  std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void manager_workspace(wl_client*, wl_resource*, wl_resource*, wl_resource*,
                                  wl_resource*) {}

    static void seat_get(wl_client*, wl_resource*, std::uint32_t) {}
    static void seat_release(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

    // The resources keep a pointer to these tables, so they need static storage.
    static constexpr struct zcosmic_toplevel_handle_v1_interface kHandleImpl = {handle_destroy};
    static constexpr struct ext_foreign_toplevel_handle_v1_interface kForeignHandleImpl = {
        foreign_handle_destroy};
    static constexpr struct zcosmic_toplevel_info_v1_interface kInfoImpl = {info_stop,
                                                                            info_get_cosmic};
    static constexpr struct ext_foreign_toplevel_list_v1_interface kListImpl = {list_stop,
                                                                                list_destroy};
    // The slots are positional and follow the generated struct, so a handler is picked by its
    // slot's signature; activate is the third.
    static constexpr struct zcosmic_toplevel_manager_v1_interface kManagerImpl = {
        manager_destroy,   manager_one, manager_activate,   manager_one,      manager_one,
        manager_one,       manager_one, manager_fullscreen, manager_one,      manager_rectangle,
        manager_workspace, manager_one, manager_one,        manager_workspace};
    static constexpr struct wl_seat_interface kSeatImpl = {seat_get, seat_get, seat_get,
                                                           seat_release};

    // --- binds ---
    static void bind_info(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        wl_resource* info = wl_resource_create(client, &zcosmic_toplevel_info_v1_interface,
                                               static_cast<int>(version), id);
        wl_resource_set_implementation(info, &kInfoImpl, self, on_info_gone);
        {
            // The versions are read from the test's thread, unlike the resource list below, which
            // stays on this one.
            std::lock_guard lock(self->mutex);
            self->info_versions.push_back(version);
        }
        // Registered so that add_window can announce later windows here; the loop below covers
        // those already open.
        self->info_resources.push_back(info);
        for (auto& [wid, w] : self->windows)
            if (!w.closed) self->announce_cosmic(info, w);
        // The info object's done event exists only from version 2 on; an older client must not be
        // sent it.
        if (version >= 2) zcosmic_toplevel_info_v1_send_done(info);
    }
    static void bind_list(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        wl_resource* list = wl_resource_create(client, &ext_foreign_toplevel_list_v1_interface,
                                               static_cast<int>(version), id);
        wl_resource_set_implementation(list, &kListImpl, self, on_list_gone);
        self->list_resources.push_back(list);
        for (auto& [wid, w] : self->windows)
            if (!w.closed) self->announce_foreign(list, w);
    }
    static void bind_manager(wl_client* client, void* data, std::uint32_t version,
                             std::uint32_t id) {
        wl_resource* r = wl_resource_create(client, &zcosmic_toplevel_manager_v1_interface,
                                            static_cast<int>(version), id);
        wl_resource_set_implementation(r, &kManagerImpl, data, nullptr);
    }
    static void bind_seat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        wl_resource* r =
            wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &kSeatImpl, data, nullptr);
        // No capabilities: the seat is there for clients to name in requests, not to deliver
        // input.
        wl_seat_send_capabilities(r, 0);
    }
};

FakeCosmicCompositor::FakeCosmicCompositor(const std::filesystem::path& runtime_dir,
                                           FakeCompositorOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->options = options;
    impl_->display = wl_display_create();
    if (!impl_->display) throw std::runtime_error("wl_display_create failed");
    impl_->loop = wl_display_get_event_loop(impl_->display);
    // libwayland-server puts its socket in XDG_RUNTIME_DIR; the caller's dir wins.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may not survive the setenv below.
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // Picks the first free wayland-N name. The variable is put back before the result is checked,
    // so a failure does not leave it changed.
    const char* name = wl_display_add_socket_auto(impl_->display);
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    if (!name) throw std::runtime_error("cannot create the compositor socket");
    socket_ = name;

    // The globals exist before the thread starts, so an early client sees the full set in its
    // first registry listing.
    wl_global_create(impl_->display, &wl_seat_interface, 1, impl_.get(), Impl::bind_seat);
    if (options.cosmic_info)
        wl_global_create(impl_->display, &zcosmic_toplevel_info_v1_interface,
                         static_cast<int>(options.info_version), impl_.get(), Impl::bind_info);
    if (options.cosmic_manager)
        wl_global_create(impl_->display, &zcosmic_toplevel_manager_v1_interface, 4, impl_.get(),
                         Impl::bind_manager);
    if (options.foreign_list)
        wl_global_create(impl_->display, &ext_foreign_toplevel_list_v1_interface, 1, impl_.get(),
                         Impl::bind_list);

    thread_ = std::thread([impl = impl_.get()] {
        while (!impl->quit) {
            // Waits at most 5 ms for client traffic, which also bounds how long a queued command
            // or the quit flag goes unnoticed.
            wl_event_loop_dispatch(impl->loop, 5);
            std::deque<std::pair<std::function<void()>, std::promise<void>>> due;
            {
                std::lock_guard lock(impl->mutex);
                // Takes the whole queue in one swap and runs it without the lock, so commands may
                // be queued meanwhile.
                due.swap(impl->commands);
            }
            for (auto& [command, done] : due) {
                command();
                // Flushed before the promise is set, so when run returns the events have already
                // been written towards the clients.
                wl_display_flush_clients(impl->display);
                done.set_value();
            }
            wl_display_flush_clients(impl->display);
        }
    });
}

FakeCosmicCompositor::~FakeCosmicCompositor() {
    if (thread_.joinable()) stop();
}

// Needs the server thread to be running, and must not be called from that thread: it would wait
// for itself.
void FakeCosmicCompositor::run(std::function<void()> command) {
    std::promise<void> done;
    // The future is taken first, because the promise is moved into the queue.
    auto finished = done.get_future();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.emplace_back(std::move(command), std::move(done));
    }
    finished.wait();
}

int FakeCosmicCompositor::add_window(const std::string& app_id, const std::string& title,
                                     bool activated) {
    int id = 0;
    // Capturing locals by reference works because run does not return before the closure has
    // finished; the id is set by then.
    run([&] {
        id = impl_->next_window++;
        auto& w = impl_->windows[id];
        w.app_id = app_id;
        w.title = title;
        if (activated) w.states = {ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED};
        // Each bound resource gets its own new handle. Clients that bind later learn of the window
        // from the bind handlers.
        for (wl_resource* info : impl_->info_resources) impl_->announce_cosmic(info, w);
        for (wl_resource* list : impl_->list_resources) impl_->announce_foreign(list, w);
    });
    return id;
}

// The window must be an id from add_window. Both protocols carry a title, so each handle gets it,
// followed by its own done.
void FakeCosmicCompositor::set_title(int window, const std::string& title) {
    run([&] {
        auto& w = impl_->windows.at(window);
        w.title = title;
        for (wl_resource* h : w.cosmic_handles) {
            zcosmic_toplevel_handle_v1_send_title(h, title.c_str());
            zcosmic_toplevel_handle_v1_send_done(h);
        }
        for (wl_resource* h : w.foreign_handles) {
            ext_foreign_toplevel_handle_v1_send_title(h, title.c_str());
            ext_foreign_toplevel_handle_v1_send_done(h);
        }
    });
}

// Replaces the whole set rather than adding to it; an empty vector clears it. Only COSMIC handles
// are told, as the foreign list has no state event.
void FakeCosmicCompositor::set_states(int window, const std::vector<std::uint32_t>& states) {
    run([&] {
        auto& w = impl_->windows.at(window);
        w.states = states;
        for (wl_resource* h : w.cosmic_handles) {
            impl_->send_state(h, w);
            zcosmic_toplevel_handle_v1_send_done(h);
        }
    });
}

void FakeCosmicCompositor::close_window(int window) {
    run([&] {
        auto& w = impl_->windows.at(window);
        // Marks the window so that later binds skip it. The handles stay until the client destroys
        // them or disconnects.
        w.closed = true;
        for (wl_resource* h : w.cosmic_handles) zcosmic_toplevel_handle_v1_send_closed(h);
        for (wl_resource* h : w.foreign_handles) ext_foreign_toplevel_handle_v1_send_closed(h);
    });
}

// Publishes one more info global beside any existing one. Connected clients see a new registry
// entry, and a bind to it announces the open windows afresh.
void FakeCosmicCompositor::announce_info_again() {
    run([&] {
        wl_global_create(impl_->display, &zcosmic_toplevel_info_v1_interface,
                         static_cast<int>(impl_->options.info_version), impl_.get(),
                         Impl::bind_info);
    });
}

void FakeCosmicCompositor::stop() {
    // Makes a second call do nothing, so a test may stop early and the destructor may still run.
    if (!thread_.joinable()) return;
    // Clients are destroyed on the server thread, while the loop is alive, because the resource
    // destructors edit lists that belong to that thread. This has to come before quit: afterwards
    // no one would run the command.
    run([&] { wl_display_destroy_clients(impl_->display); });
    impl_->quit = true;
    thread_.join();
    // Only after the join, since the loop uses the display until it ends.
    wl_display_destroy(impl_->display);
    impl_->display = nullptr;
}

// Returns a copy made under the lock, as the server thread may append at any time.
std::vector<std::uint32_t> FakeCosmicCompositor::bound_info_versions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->info_versions;
}

// In order of arrival; a request whose handle matched no window appears as 0.
std::vector<int> FakeCosmicCompositor::activate_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->activates;
}

// Counts binds since the start, including those of clients that have gone.
int FakeCosmicCompositor::bound_info_count() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->info_versions.size());
}

}  // namespace orvel::test
