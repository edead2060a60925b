/*
 * Keeps one connection to the sound server and reports its microphones as a list whenever that
 * list changes. Once the connection is ready it subscribes to changes and runs a query in two
 * steps, server info for the default source and then the sources one by one; the end of the list
 * filters, compares and reports. Change events start the same query again. The starting thread
 * sleeps until the first list or an error arrives, and the one-off query is a watch closed after
 * its first list.
 */
#include "audio/pulse_sources.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <condition_variable>
#include <mutex>

namespace orvel::audio {

std::vector<AudioDevice> devices_from_pulse_sources(
    const std::vector<PulseSource>& sources, const std::optional<std::string>& default_name) {
    std::vector<AudioDevice> out;
    for (const auto& src : sources) {
        // Monitors play back what a sink puts out and are no microphones. The server's own link is
        // tested first, then the class, the name's ending and the description, for sources that
        // lack the link.
        if (src.monitor_of_sink) continue;
        const auto name = detail::trim(src.name);
        const auto desc = detail::trim(src.description);
        if (name.empty() || detail::ascii_lower(src.device_class) == "monitor" ||
            name.ends_with(".monitor") || detail::ascii_lower(desc).starts_with("monitor of ")) {
            continue;
        }
        std::string display(desc.empty() ? name : desc);
        // The default source is listed under the id "default" with its real name kept in the last
        // field, so it appears once and not under both ids. Both names were trimmed, which the
        // comparison relies on.
        if (default_name && *default_name == name) {
            out.push_back({"default", std::move(display), true, std::string(name)});
        } else {
            out.push_back({std::string(name), std::move(display), false, std::string(name)});
        }
    }
    return out;
}

// Everything below runs with the library's loop lock held: on its thread in
// the callbacks, or under pa_threaded_mainloop_lock from ours.
struct PulseSourceWatch::Impl {
    OnList on_list;
    OnLost on_lost;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // At most one query runs at a time, since its callbacks share `default_name` and `collecting`.
    // Changes during a query only set `query_again`, so ten events in a burst cost one further
    // query, not ten.
    bool query_running = false;
    bool query_again = false;
    bool closing = false;
    bool ready = false;  // the first list was read
    std::optional<std::string> default_name;
    std::vector<PulseSource> collecting;
    std::vector<AudioDevice> last;

    // The start's answer, handed to the thread that waits in start().
    std::mutex start_mutex;
    std::condition_variable start_cv;
    bool start_done = false;
    std::string start_error;

    ~Impl() {
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            closing = true;
            if (context) {
                // Callbacks go first, because disconnecting changes the context's state and would
                // otherwise call back into an object being destroyed.
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
                context = nullptr;
            }
            // The lock must be released before the stop, which waits for the loop's thread to end,
            // and that thread needs the lock to get there.
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
        }
    }

    std::string context_error() const {
        return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
    }

    // The first answer wins and later calls change nothing. An empty error means success, so a
    // failure has to bring a text.
    void finish_start(std::string error) {
        std::lock_guard lock(start_mutex);
        if (start_done) return;
        start_done = true;
        start_error = std::move(error);
        start_cv.notify_all();
    }

    void failed(std::string reason) {
        if (closing) return;
        // Before the first list a failure belongs to whoever waits in start(), and `on_lost` is
        // not called; afterwards it goes to `on_lost`.
        if (!ready) {
            finish_start(std::move(reason));
            return;
        }
        closing = true;  // one report per connection
        if (on_lost) on_lost(std::move(reason));
    }

    void refresh() {
        if (closing) return;
        if (query_running) {
            query_again = true;
            return;
        }
        query_running = true;
        query_again = false;
        pa_operation* op = pa_context_get_server_info(context, &Impl::on_server_info, this);
        if (!op) {
            query_running = false;
            failed("sound server info: " + context_error());
            return;
        }
        // This gives up only our reference; the request goes on and its callback still comes.
        pa_operation_unref(op);
    }

    static void on_state(pa_context* c, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                // Subscribing comes before the first query, so a change made while that query runs
                // raises an event instead of being missed.
                pa_context_set_subscribe_callback(c, &Impl::on_event, self);
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                      PA_SUBSCRIPTION_MASK_SERVER);
                if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) {
                    pa_operation_unref(op);
                } else {
                    self->failed("sound server subscription: " + self->context_error());
                    return;
                }
                self->refresh();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: self->failed(self->context_error()); break;
            default: break;
        }
    }

    static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                         void* data) {
        // The event's kind (new, changed, removed) is masked off, as each leads to a full query.
        // Server events count too, because a new default source is announced that way.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<Impl*>(data)->refresh();
    }

    static void on_server_info(pa_context* c, const pa_server_info* info, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->closing) return;
        // Cleared first, so a server that no longer names a default does not leave the previous
        // one marked.
        self->default_name.reset();
        if (info && info->default_source_name) {
            const auto t = detail::trim(info->default_source_name);
            if (!t.empty()) self->default_name = std::string(t);
        }
        self->collecting.clear();
        pa_operation* op = pa_context_get_source_info_list(c, &Impl::on_source, self);
        if (!op) {
            self->query_running = false;
            self->failed("sound server source list: " + self->context_error());
            return;
        }
        pa_operation_unref(op);
    }

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->closing) return;
        // The library calls this once per source with `eol` 0, then once more with a positive
        // value at the end, or a negative one on error.
        if (eol < 0) {
            self->query_running = false;
            self->failed("sound server source list: " + self->context_error());
            return;
        }
        if (eol == 0 && info) {
            const char* dc = pa_proplist_gets(info->proplist, "device.class");
            self->collecting.push_back({info->name ? info->name : "",
                                        info->description ? info->description : "", dc ? dc : "",
                                        info->monitor_of_sink != PA_INVALID_INDEX});
            return;
        }
        // Must be cleared before refresh(), which would otherwise just note another request and
        // never start it.
        self->query_running = false;
        if (self->query_again) {
            // A change came in meanwhile: only the newest list is worth telling.
            self->refresh();
            return;
        }
        auto devices = devices_from_pulse_sources(self->collecting, self->default_name);
        self->collecting.clear();
        // The test of `ready` matters for a machine without microphones: its first list is empty
        // and equals the initial `last`, yet it has to be reported or start() would wait until its
        // timeout.
        if (self->ready && devices == self->last) return;
        self->last = devices;
        self->ready = true;
        // Runs on the library's thread with the loop lock held, so the receiver should be brief
        // and must not destroy the watch from here. It comes before finish_start, so the first
        // list is delivered by the time start() returns.
        if (self->on_list) self->on_list(std::move(devices));
        self->finish_start({});
    }
};

PulseSourceWatch::PulseSourceWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseSourceWatch::~PulseSourceWatch() = default;

Result<std::unique_ptr<PulseSourceWatch>> PulseSourceWatch::start(
    OnList on_list, OnLost on_lost, std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->on_list = std::move(on_list);
    impl->on_lost = std::move(on_lost);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return fail("sound server client: no main loop");
    pa_threaded_mainloop_set_name(impl->loop, "orvel-pulse");
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Orvel Voice");
    if (!impl->context) return fail("sound server client: no context");
    // The callbacks keep this raw pointer. It stays valid when the unique_ptr is moved into the
    // watch, since the Impl itself does not move.
    pa_context_set_state_callback(impl->context, &Impl::on_state, impl.get());
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        return fail("sound server client: the main loop did not start");
    }
    pa_threaded_mainloop_lock(impl->loop);
    // No autospawn: a missing server is an answer, never a new daemon.
    const int connected =
        pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // With `ready` still false this only records the start's answer, and the wait below ends at
    // once with the error.
    if (connected < 0) impl->failed(impl->context_error());
    // Released before waiting, as the callbacks that bring the answer run under this lock.
    pa_threaded_mainloop_unlock(impl->loop);

    std::unique_lock lock(impl->start_mutex);
    // The predicate also covers an answer that came before the wait began. On a timeout the
    // returning function destroys `impl`, which closes the connection.
    if (!impl->start_cv.wait_for(lock, timeout, [&] { return impl->start_done; })) {
        lock.unlock();
        return fail(fmt::format("sound server did not answer within {} ms", timeout.count()));
    }
    if (!impl->start_error.empty()) {
        auto error = impl->start_error;
        lock.unlock();
        return fail("sound server not reachable: " + error);
    }
    lock.unlock();
    return std::unique_ptr<PulseSourceWatch>(new PulseSourceWatch(std::move(impl)));
}

Result<std::vector<AudioDevice>> query_pulse_sources(std::chrono::milliseconds timeout) {
    std::vector<AudioDevice> first;
    bool got = false;
    auto watch = PulseSourceWatch::start(
        [&first, &got](std::vector<AudioDevice> list) {
            // A change may bring a second list before the watch is closed; the first one is kept.
            if (got) return;
            first = std::move(list);
            got = true;
        },
        nullptr, timeout);
    if (!watch) return fail(std::move(watch.error()));
    // The first list came before start() returned; closing the connection
    // joins the library's thread, after which `first` is ours alone.
    watch->reset();
    return first;
}

}  // namespace orvel::audio
