// The Wayland road of the clipboard service, over wlr data-control: reads the
// selection's offer through a pipe; a set content is served from a source
// that lives until the compositor cancels it (another client took over).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "injection/clipboard.hpp"
#include "log/log.hpp"
#include "platform/thread_name.hpp"
#include "platform/wayland_connection.hpp"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
// Limits two separate waits: the whole transfer of a read, and the time serve_detached gives the
// compositor to accept new content.
constexpr auto kWaylandReadTimeout = 2s;
constexpr const char* kWaylandClipboardLog = "orvel_voice::injection";

// The order is the preference when reading. When serving, all of these names are offered and
// answered with the same bytes.
const std::vector<std::string> kTextMimes = {"text/plain;charset=utf-8", "text/plain",
                                             "UTF8_STRING", "TEXT", "STRING"};
const std::vector<std::string> kImageMimes = {"image/png"};

// One Wayland connection with the objects bound on it. The listeners receive its address as user
// data, so it must not move in memory; open_session therefore creates it on the heap and passes
// the pointer around.
struct Session {
    platform::WlDisplayPtr display;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    // The offers still alive on this connection, each with the MIME types announced for it. An
    // entry owns its proxy: whoever destroys the proxy must erase the entry as well, or the
    // destructor would destroy it again.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
    // Points to a key of offers, or is null when the clipboard is empty; it owns nothing itself.
    zwlr_data_control_offer_v1* selection = nullptr;
    bool finished = false;

    // The body runs before the members are destroyed, so the proxies go while the display is still
    // connected.
    ~Session() {
        for (auto& [offer, mimes] : offers) zwlr_data_control_offer_v1_destroy(offer);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        // The seat is bound at version 1, which has no release request, so just the local proxy is
        // freed.
        if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
        if (registry) wl_registry_destroy(registry);
    }

    // Blocks until the compositor has handled the requests sent so far. The listeners run inside
    // this call, which is why callers can look at seat, manager or selection right after it.
    Result<void> roundtrip() {
        if (wl_display_roundtrip(display.get()) < 0)
            return fail(platform::wayland_error_text(display.get()));
        return {};
    }
};

void offer_mime(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    auto* s = static_cast<Session*>(data);
    s->offers[offer].emplace_back(mime);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {offer_mime};

void device_data_offer(void* data, zwlr_data_control_device_v1*,
                       zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    // Creates the entry even if no MIME type follows, so the proxy has an owner from the start.
    // The listener is added in the same callback because the type events come right after the
    // offer.
    s->offers[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, s);
}
// A null offer means the clipboard was emptied; the loop then drops all offers and selection
// becomes null. If A was the selection and B replaces it, A is destroyed and B stays.
void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    // Offers that are not the selection any more are of no use.
    for (auto it = s->offers.begin(); it != s->offers.end();) {
        if (it->first != offer) {
            zwlr_data_control_offer_v1_destroy(it->first);
            it = s->offers.erase(it);
        } else {
            ++it;
        }
    }
    s->selection = offer;
}
void device_finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<Session*>(data)->finished = true;
}
// The primary selection is not used here, so its offer is freed at once. Erasing the entry keeps
// the destructor from touching the proxy again, and the comparison protects an offer that is also
// the clipboard selection.
void device_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    if (offer && offer != s->selection) {
        zwlr_data_control_offer_v1_destroy(offer);
        s->offers.erase(offer);
    }
}
// The callbacks are matched by position and must follow the event order of the protocol.
const zwlr_data_control_device_v1_listener kDeviceListener = {device_data_offer, device_selection,
                                                              device_finished, device_primary};

void on_clipboard_global(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version) {
    // The first seat and the first manager win; later globals of the same kind are ignored.
    // Binding above the advertised version is a protocol error, hence the minimum: a compositor
    // with version 1 gets 1, one with version 3 gets 2.
    auto* s = static_cast<Session*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat)
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             !s->manager)
        s->manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
}
void on_clipboard_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kClipboardRegistryListener = {on_clipboard_global,
                                                         on_clipboard_global_remove};

Result<std::unique_ptr<Session>> open_session() {
    auto display = platform::connect_wayland();
    if (!display) return fail("Wayland connect failed: " + display.error().to_string());
    auto s = std::make_unique<Session>();
    s->display = std::move(*display);
    s->registry = wl_display_get_registry(s->display.get());
    wl_registry_add_listener(s->registry, &kClipboardRegistryListener, s.get());
    // The first round trip delivers the globals, without which the device cannot be created.
    if (auto r = s->roundtrip(); !r) return fail(r.error());
    if (!s->manager || !s->seat)
        return fail("compositor did not advertise zwlr_data_control_manager_v1");
    s->device = zwlr_data_control_manager_v1_get_data_device(s->manager, s->seat);
    zwlr_data_control_device_v1_add_listener(s->device, &kDeviceListener, s.get());
    // The second one delivers the events of the new device, so a returned session already knows
    // the current selection.
    if (auto r = s->roundtrip(); !r) return fail(r.error());
    return s;
}

// Writes all bytes to a blocking pipe; a reader that goes away ends it.
void write_all(int fd, const std::string& bytes) {
    // The descriptor comes from the reading side and may be in non-blocking mode, where a full
    // pipe would make write fail and cut the content short.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from done. An interrupted call
    // is repeated; any other error, such as a closed reader, ends it quietly.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// Lives on the stack of serve, and the source callbacks reach it as user data. They run while
// serve dispatches events on its own thread, so no lock is needed.
struct Served {
    std::string bytes;
    bool cancelled = false;
};

// The requested MIME type is ignored because the same bytes answer all of them. Closing the
// descriptor afterwards tells the reader that the content is complete.
void source_send(void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd) {
    write_all(fd, static_cast<Served*>(data)->bytes);
    ::close(fd);
}
void source_cancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<Served*>(data)->cancelled = true;
}
const zwlr_data_control_source_v1_listener kSourceListener = {source_send, source_cancelled};

// Puts the content up and, once the compositor has it, calls `offered`; then
// serves until cancelled.
Result<void> serve(std::string bytes, const std::vector<std::string>& mimes,
                   const std::function<void(Result<void>)>& offered) {
    // Serving uses its own connection, so a WaylandClipboard can go on reading, or be destroyed,
    // while the content is still being served.
    auto session = open_session();
    if (!session) {
        offered(fail(session.error()));
        return fail(session.error());
    }
    Session& s = **session;
    Served served{std::move(bytes), false};
    zwlr_data_control_source_v1* source =
        zwlr_data_control_manager_v1_create_data_source(s.manager);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &served);
    // The types must be offered before set_selection; the protocol forbids adding any once the
    // source is in use.
    for (const auto& mime : mimes) zwlr_data_control_source_v1_offer(source, mime.c_str());
    zwlr_data_control_device_v1_set_selection(s.device, source);
    auto r = s.roundtrip();
    // Called once on either path, with the result of the round trip, so a caller that waits for it
    // learns of a rejected selection too.
    offered(r);
    // Each dispatch blocks until events arrive and answers paste requests through source_send.
    // Being replaced by another client or losing the device is a normal end and returns success; a
    // connection error is returned as a failure.
    while (r && !served.cancelled && !s.finished) {
        if (wl_display_dispatch(s.display.get()) < 0)
            r = fail(platform::wayland_error_text(s.display.get()));
    }
    zwlr_data_control_source_v1_destroy(source);
    // Sends the destroy request out before the session closes the connection.
    wl_display_flush(s.display.get());
    return r;
}

Result<void> serve_detached(std::string bytes, const std::vector<std::string>& mimes) {
    // Shared with the thread because the caller may give up waiting first; the late answer then
    // still has a valid promise to go into.
    auto ready = std::make_shared<std::promise<Result<void>>>();
    auto answer = ready->get_future();
    try {
        // The types are copied and the bytes moved into the thread, since it keeps serving long
        // after this function has returned.
        std::thread([bytes = std::move(bytes), mimes, ready]() mutable {
            platform::set_thread_name("orvel-clip-wl");
            bool told = false;
            auto r = serve(std::move(bytes), mimes, [&](Result<void> offered) {
                ready->set_value(offered);
                told = true;
            });
            // A promise accepts one value and throws on a second, so told records whether the
            // callback has already answered.
            if (!told) ready->set_value(r);
            if (!r)
                log::debug(kWaylandClipboardLog, "Wayland clipboard source ended: {}",
                           r.error().to_string());
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the clipboard source: ") + e.what());
    }
    if (answer.wait_for(kWaylandReadTimeout) != std::future_status::ready)
        return fail("the compositor did not take the clipboard in time");
    return answer.get();
}

class WaylandClipboard final : public Clipboard {
public:
    // Takes over an open session and uses it for reading; setting content opens further sessions
    // in serve.
    explicit WaylandClipboard(std::unique_ptr<Session> s) : s_(std::move(s)) {}

    Result<std::string> get_text() override { return read(kTextMimes); }
    Result<ClipboardImage> get_image() override {
        auto png = read(kImageMimes);
        if (!png) return fail(png.error());
        return decode_png(*png);
    }
    Result<void> set_text(std::string text) override {
        return serve_detached(std::move(text), kTextMimes);
    }
    Result<void> set_image(ClipboardImage image) override {
        auto png = encode_png(image);
        if (!png) return fail(png.error());
        return serve_detached(std::move(*png), kImageMimes);
    }
    // Serves on the calling thread and returns only when another client takes over or the
    // connection ends. The callback is empty because the result comes back as the return value.
    Result<void> set_text_wait(std::string text) override {
        return serve(std::move(text), kTextMimes, [](Result<void>) {});
    }
    Result<void> set_image_wait(ClipboardImage image) override {
        auto png = encode_png(image);
        if (!png) return fail(png.error());
        return serve(std::move(*png), kImageMimes, [](Result<void>) {});
    }

private:
    Result<std::string> read(const std::vector<std::string>& wanted) {
        // Brings in selection changes that happened since the session was last used; without it an
        // old offer would be read.
        if (auto r = s_->roundtrip(); !r) return fail(r.error());
        if (!s_->selection) return fail("the clipboard is empty");
        const auto& mimes = s_->offers[s_->selection];
        // Searches in the order of wanted, not of the offer: for an owner that offers "STRING" and
        // "text/plain", "text/plain" is chosen.
        const auto mime =
            std::find_first_of(wanted.begin(), wanted.end(), mimes.begin(), mimes.end());
        if (mime == wanted.end()) return fail("the clipboard does not offer this format");
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return fail(std::string("pipe failed: ") + std::strerror(errno));
        platform::UniqueFd read_end(fds[0]);
        // The owner writes into the far end of the pipe. Our own copy of that end has to be
        // closed, or the read below would never see the end of the data.
        zwlr_data_control_offer_v1_receive(s_->selection, mime->c_str(), fds[1]);
        ::close(fds[1]);
        // The request may still sit in the client buffer; without the flush the owner would not
        // hear of it while we wait in poll.
        wl_display_flush(s_->display.get());
        std::string data;
        // The deadline covers the whole transfer, so an owner that trickles data cannot extend it
        // with each chunk.
        const auto deadline = std::chrono::steady_clock::now() + kWaylandReadTimeout;
        char buf[65536];
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return fail("the clipboard owner did not answer in time");
            pollfd pfd{read_end.get(), POLLIN, 0};
            // The cast to milliseconds cuts off the fraction, so one is added: with 1.9 ms left,
            // poll waits 2 ms rather than 1. A timeout loops back to the deadline check.
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return fail(std::string("reading the clipboard failed: ") + std::strerror(errno));
            // Zero bytes means that the writers have closed the pipe and the content is complete,
            // even if it is empty.
            if (n == 0) return data;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::unique_ptr<Session> s_;
};

}  // namespace

// The signal setting is made once, on the first call, and applies to the whole process. write_all
// depends on it: writing to a closed pipe then returns an error that ends its loop.
Result<std::unique_ptr<Clipboard>> open_wayland_clipboard() {
    // A reader that closes its end early must not kill the program.
    static const bool ignore_sigpipe = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignore_sigpipe;
    auto session = open_session();
    if (!session) return fail(session.error());
    return std::unique_ptr<Clipboard>(new WaylandClipboard(std::move(*session)));
}

}  // namespace orvel::injection
