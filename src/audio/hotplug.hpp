#pragma once
// The microphone hot-plug watcher: it keeps a connection to the sound server,
// which tells it of every change to the sources, and records whether any
// microphone is there (the one place that asks, so no other road waits for
// the sound server); when a particular microphone is chosen and has vanished
// from the list, capture moves to the default source, "default" is saved as
// the choice and the user is told once. Without a sound server it looks at
// the audio layer's devices every 5 s instead. It never starts a child
// program.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device.hpp"
#include "common/error.hpp"

namespace orvel::audio {

class AudioCapture;

// What the watcher needs of the application state.
class HotplugHost {
public:
    virtual ~HotplugHost() = default;
    // The live configuration's `audio_device` (lock, copy, release).
    virtual std::optional<std::string> configured_audio_device() = 0;
    // Runs `step` with the capture object locked (a blocking wait).
    virtual void with_capture(const std::function<void(AudioCapture&)>& step) = 0;
    // Sets `audio_device` to "default" on a copy of the live configuration,
    // saves it and announces "settings_updated" to the windows; a failed save
    // announces nothing.
    virtual void save_default_device() = 0;
    // The overlay trace entry and the overlay's error event.
    virtual void overlay_trace(std::string_view event, std::string_view detail) = 0;
    virtual void show_overlay_error(std::string_view message) = 0;
    // What the check found: whether any microphone is there.
    virtual void record_input_devices(bool any_present) = 0;
};

inline constexpr std::string_view kMicDisconnectedMessage =
    "Microphone disconnected. Switched to system default.";

// One check against the sound server's source list, taken before the capture
// lock so a hung server delays only the watcher, never a dictation start; a
// list the server cannot give does not show the chosen source present (the
// audio layer's own devices then tell whether any microphone is there). True
// when capture fell back to the default source.
bool mic_hotplug_check(HotplugHost& host, const Result<std::vector<AudioDevice>>& session_listing);
// The same with a fresh look.
bool mic_hotplug_check(HotplugHost& host);

// Checks whenever the sound server reports a changed source list; while no
// server answers, checks every `interval` (counted from the end of a check)
// and tries the server again. Runs until the token asks to stop.
void run_mic_hotplug_watcher(HotplugHost& host, std::chrono::milliseconds interval,
                             std::stop_token stop);

// Starts the watcher once on a detached thread of its own for the life of the
// process (the fallback checks every 5 s).
void mic_hotplug_watcher(std::shared_ptr<HotplugHost> host);

}  // namespace orvel::audio
