#include "audio/hotplug.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "log/log.hpp"

namespace orvel::audio {

bool mic_hotplug_check(HotplugHost& host) {
    const auto listing = list_linux_session_sources();
    host.record_input_devices(has_any_input_device(listing));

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

void run_mic_hotplug_watcher(HotplugHost& host, std::chrono::milliseconds interval,
                             std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    for (;;) {
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, interval, [&] { return stop.stop_requested(); });
            if (stop.stop_requested()) return;
        }
        try {
            mic_hotplug_check(host);
        } catch (const std::exception& e) {
            // A check must never end the watcher (nor the process).
            log::error(kDeviceLogTarget, "Microphone check failed: {}", e.what());
        }
    }
}

void mic_hotplug_watcher(std::shared_ptr<HotplugHost> host) {
    std::thread([host = std::move(host)] {
        run_mic_hotplug_watcher(*host, std::chrono::seconds(5), std::stop_token{});
    }).detach();
}

}  // namespace orvel::audio
