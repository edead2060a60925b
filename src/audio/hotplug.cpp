/*
 * Turns the source lists that arrive on the sound server's thread into checks on the watcher's own
 * thread. The two callbacks only store a list or a loss reason in the shared inbox and wake the
 * loop, which takes it out and runs the check with the inbox unlocked. While no connection can be
 * made, the same check runs once per interval with a failed listing and the audio layer's answer,
 * before the next attempt to connect.
 */
#include "audio/hotplug.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/capture.hpp"
#include "audio/pulse_sources.hpp"
#include "log/log.hpp"

namespace orvel::audio {

namespace {

bool check_with_presence(HotplugHost& host, const Result<std::vector<AudioDevice>>& listing,
                         bool any_present) {
    host.record_input_devices(any_present);

    // Read once and handed to both capture steps, so the two judge the same choice even if the
    // setting changes between them.
    const auto configured = host.configured_audio_device();
    bool needs_listing = false;
    host.with_capture(
        [&](AudioCapture& c) { needs_listing = c.fallback_needs_listing(configured); });
    if (!needs_listing) return false;

    bool switched = false;
    host.with_capture(
        [&](AudioCapture& c) { switched = c.try_fallback_if_disconnected(configured, listing); });
    if (!switched) return false;

    host.save_default_device();
    host.overlay_trace("mic_hotplug_error", "fallback");
    host.show_overlay_error(kMicDisconnectedMessage);
    return true;
}

// A check must never end the watcher (nor the process).
void guarded_check(HotplugHost& host, const Result<std::vector<AudioDevice>>& listing,
                   bool any_present) {
    try {
        check_with_presence(host, listing, any_present);
    } catch (const std::exception& e) {
        log::error(kDeviceLogTarget, "Microphone check failed: {}", e.what());
    }
}

// What the sound server's connection handed over since the watcher last
// looked; only the newest list counts.
struct Inbox {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::vector<AudioDevice>> list;
    std::optional<std::string> lost;
};

}  // namespace

bool mic_hotplug_check(HotplugHost& host, const Result<std::vector<AudioDevice>>& listing) {
    return check_with_presence(host, listing, has_any_input_device(listing));
}

bool mic_hotplug_check(HotplugHost& host) {
    return mic_hotplug_check(host, list_linux_session_sources());
}

void run_mic_hotplug_watcher(HotplugHost& host, std::chrono::milliseconds interval,
                             std::stop_token stop) {
    Inbox inbox;
    // The fallback's cause is logged when it begins, not at every check.
    enum class Road { unknown, server, audio_layer } road = Road::unknown;
    auto wait_interval = [&] {
        std::unique_lock lock(inbox.mutex);
        // The predicate is constantly false, so a wake-up from the inbox does not shorten the
        // pause; only the interval's end or a stop request does.
        inbox.changed.wait_for(lock, stop, interval, [] { return false; });
    };

    while (!stop.stop_requested()) {
        const auto connected_at = std::chrono::steady_clock::now();
        auto watch = PulseSourceWatch::start(
            [&inbox](std::vector<AudioDevice> list) {
                std::lock_guard lock(inbox.mutex);
                inbox.list = std::move(list);
                inbox.changed.notify_all();
            },
            [&inbox](std::string reason) {
                std::lock_guard lock(inbox.mutex);
                inbox.lost = std::move(reason);
                inbox.changed.notify_all();
            });
        if (!watch) {
            if (road != Road::audio_layer) {
                log::info(kDeviceLogTarget,
                          "Session microphone list unavailable ({}); checking ALSA",
                          watch.error().message());
                road = Road::audio_layer;
            }
            // The check still needs a listing: a failed one carries the server's error, while the
            // presence flag comes from the audio layer.
            const Result<std::vector<AudioDevice>> none = fail(watch.error());
            guarded_check(host, none, audio_layer_has_input_device());
            wait_interval();
            continue;
        }
        if (road == Road::audio_layer)
            log::info(kDeviceLogTarget, "Session microphone list available again");
        road = Road::server;

        for (;;) {
            std::unique_lock lock(inbox.mutex);
            inbox.changed.wait(lock, stop, [&] { return inbox.list || inbox.lost; });
            if (stop.stop_requested()) return;
            // A waiting list goes before a waiting loss. The loss stays in the inbox and is picked
            // up on the next turn, so the last list before a break still gets its check.
            if (inbox.list) {
                const Result<std::vector<AudioDevice>> listing = std::move(*inbox.list);
                // Moving the list out leaves the optional engaged; without the reset the wait
                // above would return at once with an emptied list.
                inbox.list.reset();
                // The check may block on the capture lock, and the server's callbacks need this
                // mutex to deliver.
                lock.unlock();
                guarded_check(host, listing, !listing->empty());
                continue;
            }
            log::info(kDeviceLogTarget, "Sound server connection lost ({})", *inbox.lost);
            inbox.lost.reset();
            break;
        }
        // Closing joins the server's thread, whose callbacks take the inbox mutex, so this has to
        // happen after the loop's lock has gone out of scope.
        watch->reset();
        // A server that drops each connection at once is not asked in a loop.
        if (std::chrono::steady_clock::now() - connected_at < interval) wait_interval();
    }
}

void mic_hotplug_watcher(std::shared_ptr<HotplugHost> host) {
    std::thread([host = std::move(host)] {
        // A default stop token can never be asked to stop, so the loop runs on; the captured
        // pointer keeps the host alive for it.
        run_mic_hotplug_watcher(*host, std::chrono::seconds(5), std::stop_token{});
    }).detach();
}

}  // namespace orvel::audio
