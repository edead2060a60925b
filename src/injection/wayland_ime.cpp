// The input-method road: the program is the seat's input method just long
// enough to commit the text into the focused text field.
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "injection/wayland_insert.hpp"
#include "log/log.hpp"
#include "platform/wayland_connection.hpp"
#include "wayland/input-method-unstable-v2-client-protocol.h"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
// An upper limit for the focused text field to activate the input method. With a check every 10 ms
// that allows about eight checks before giving up.
constexpr auto kActivationWait = 80ms;
constexpr auto kActivationPoll = 10ms;

// What the listeners learn during one commit. They run inside the round trips of
// try_ime_commit_string, on its thread, so plain fields are enough.
struct ImeState {
    wl_seat* seat = nullptr;
    zwp_input_method_manager_v2* manager = nullptr;
    wl_registry* registry = nullptr;
    // The number of done events received. The protocol wants this count as the serial of a commit,
    // to tell which state the client had seen.
    std::uint32_t done = 0;
    // The protocol sends activation in two steps: activate and deactivate just note the change
    // here, and the next done event makes it valid in active.
    bool pending_active = false;
    bool active = false;
    bool unavailable = false;

    ~ImeState() {
        if (manager) zwp_input_method_manager_v2_destroy(manager);
        if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
        if (registry) wl_registry_destroy(registry);
    }
};

void on_ime_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t) {
    auto* s = static_cast<ImeState*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat)
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_input_method_manager_v2_interface.name) == 0 && !s->manager)
        s->manager = static_cast<zwp_input_method_manager_v2*>(
            wl_registry_bind(registry, name, &zwp_input_method_manager_v2_interface, 1));
}
void on_ime_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kImeRegistryListener = {on_ime_global, on_ime_global_remove};

void im_activate(void* d, zwp_input_method_v2*) {
    static_cast<ImeState*>(d)->pending_active = true;
}
void im_deactivate(void* d, zwp_input_method_v2*) {
    static_cast<ImeState*>(d)->pending_active = false;
}
// These events are not needed, but they still require a function, since libwayland aborts when an
// event meets a null listener entry.
void im_surrounding(void*, zwp_input_method_v2*, const char*, std::uint32_t, std::uint32_t) {}
void im_cause(void*, zwp_input_method_v2*, std::uint32_t) {}
void im_content_type(void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {}
void im_done(void* d, zwp_input_method_v2*) {
    auto* s = static_cast<ImeState*>(d);
    s->active = s->pending_active;
    // Stops at the maximum instead of wrapping to 0, which the activation check would take for no
    // done event at all.
    if (s->done != std::numeric_limits<std::uint32_t>::max()) ++s->done;
}
void im_unavailable(void* d, zwp_input_method_v2*) {
    static_cast<ImeState*>(d)->unavailable = true;
}
// Matched by position, so the order must be that of the protocol's events.
const zwp_input_method_v2_listener kImListener = {
    im_activate, im_deactivate, im_surrounding, im_cause, im_content_type, im_done, im_unavailable};

}  // namespace

// Cuts text into views of at most max_bytes, which must be at least 1 for the loop to advance.
// With a limit of 4, "abcé" has 5 bytes: the cut at 4 would fall inside "é", so it moves back to 3
// and gives "abc" and "é". The views are valid as long as the underlying text is.
std::vector<std::string_view> split_commit_pieces(std::string_view text, std::size_t max_bytes) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        std::size_t n = std::min(max_bytes, text.size());
        // Step back off continuation bytes so no character is split.
        if (n < text.size())
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        // No character start was found within the limit, for example a 3-byte character with a
        // limit of 2. Cutting through it keeps the loop moving.
        if (n == 0) n = std::min(max_bytes, text.size());
        pieces.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return pieces;
}

// NotCommitted means that no piece was sent and the caller may insert the text another way.
// Partial means some of it may already be in the field, so sending it again could duplicate it.
ImeCommit try_ime_commit_string(const std::string& text) {
    if (text.empty()) return ImeCommit::NotCommitted;
    const auto skipped = [](const std::string& reason) {
        log::debug(kImeLog, "Linux IME commit skipped: {}", reason);
        return ImeCommit::NotCommitted;
    };
    auto connected = platform::connect_wayland();
    if (!connected) return skipped("Wayland connect failed: " + connected.error().to_string());
    wl_display* display = connected->get();
    const auto roundtrip = [&]() -> bool { return wl_display_roundtrip(display) >= 0; };
    const auto roundtrip_reason = [&] {
        return "Wayland IME roundtrip failed: " + platform::wayland_error_text(display);
    };

    // Declared after the connection, so its destructor frees the proxies while the display is
    // still open.
    ImeState state;
    state.registry = wl_display_get_registry(display);
    wl_registry_add_listener(state.registry, &kImeRegistryListener, &state);
    if (!roundtrip()) return skipped(roundtrip_reason());
    if (!state.manager) {
        log::debug(kImeLog, "Linux IME: compositor did not advertise zwp_input_method_manager_v2");
        return ImeCommit::NotCommitted;
    }
    if (!state.seat) return ImeCommit::NotCommitted;

    zwp_input_method_v2* im =
        zwp_input_method_manager_v2_get_input_method(state.manager, state.seat);
    zwp_input_method_v2_add_listener(im, &kImListener, &state);
    // Destroying the object gives the seat's input method role back, and the round trip waits
    // until the compositor has handled that. Its failure does not change the result.
    const auto give_up = [&](ImeCommit result) {
        zwp_input_method_v2_destroy(im);
        (void)roundtrip();
        return result;
    };
    // A broken connection gets no second round trip, hence no give_up here.
    if (!roundtrip()) {
        const std::string reason = roundtrip_reason();
        zwp_input_method_v2_destroy(im);
        return skipped(reason);
    }
    // A seat takes one input method at a time, and this event says that the place is already
    // occupied.
    if (state.unavailable) {
        log::info(kImeLog, "Linux IME: seat already has an input method; leaving it alone");
        return give_up(ImeCommit::NotCommitted);
    }

    // Activation depends on a focused text field and may arrive after the first round trip, so it
    // is polled. The first check comes before any sleep, which makes an already active field cost
    // no wait.
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!roundtrip()) {
            const std::string reason = roundtrip_reason();
            zwp_input_method_v2_destroy(im);
            return skipped(reason);
        }
        if (state.unavailable) {
            log::info(kImeLog, "Linux IME: became unavailable while waiting for activate");
            return give_up(ImeCommit::NotCommitted);
        }
        if (state.active && state.done >= 1) break;
        std::this_thread::sleep_for(kActivationPoll);
    }
    // The loop also ends when the time is up, so the condition is tested again to tell the two
    // exits apart.
    if (!(state.active && state.done >= 1)) {
        log::debug(kImeLog, "Linux IME: text-input not active (active={}, done={}); falling back",
                   state.active, state.done);
        return give_up(ImeCommit::NotCommitted);
    }

    bool any_committed = false;
    const auto stopped = [&] {
        return any_committed ? ImeCommit::Partial : ImeCommit::NotCommitted;
    };
    for (const std::string_view piece : split_commit_pieces(text)) {
        // The round trip after the previous piece may have delivered a deactivate, for instance
        // after a change of focus. Further text would then miss its field.
        if (!state.active) return give_up(stopped());
        // commit_string expects a terminated C string, which a view into the middle of the text is
        // not.
        const std::string chunk(piece);
        zwp_input_method_v2_commit_string(im, chunk.c_str());
        // commit_string merely prepares the text; this request applies it. The round trip that
        // follows refreshes done, so the next piece carries a current serial.
        zwp_input_method_v2_commit(im, state.done);
        if (!roundtrip()) {
            const std::string reason = roundtrip_reason();
            zwp_input_method_v2_destroy(im);
            log::debug(kImeLog, "Linux IME commit skipped: {}", reason);
            // The piece may have been taken before the connection broke.
            return ImeCommit::Partial;
        }
        any_committed = true;
        // By now a piece has gone out, so this returns Partial, even after the last one.
        if (state.unavailable) return give_up(stopped());
    }
    zwp_input_method_v2_destroy(im);
    (void)roundtrip();
    log::info(kImeLog, "Linux compositor insert: IME commit_string");
    return ImeCommit::Committed;
}

}  // namespace orvel::injection
