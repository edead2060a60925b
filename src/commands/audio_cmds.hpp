#pragma once
// The microphone list and the settings window's microphone test: the bodies
// of get_audio_devices, test_microphone_start, test_microphone_level and
// test_microphone_stop. The test shares the one capture object with
// dictation, so the bodies take it (behind its lock) and the settings they
// read as explicit arguments.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "common/error.hpp"
#include "config/audio_filter_config.hpp"
#include "focus/foreground.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

inline constexpr std::string_view kAudioCmdsLogTarget = "orvel_voice::commands::audio_cmds";

// The reply of test_microphone_stop: the level, the recording after the
// filter chain (one channel) and its rate.
struct MicrophoneTestResult {
    float level = 0.0f;
    std::vector<float> samples;
    std::uint32_t sample_rate = 16000;
};
// {"level", "samples", "sample_rate"} in that order; each sample in the
// shortest form that reads back as the same 32-bit float.
nlohmann::ordered_json to_json(const MicrophoneTestResult& result);

// What the test commands use of the application state.
struct MicrophoneTestContext {
    runtime::Mutex<audio::AudioCapture>* capture = nullptr;
    // The live configuration's `audio_device` (lock, copy, release).
    std::function<runtime::Task<std::optional<std::string>>()> configured_audio_device;
    // The application in front, read on the blocking pool (it asks the
    // display server); none when it cannot be told.
    std::function<runtime::Task<std::optional<focus::ForegroundPair>>()> read_foreground;
    // The `audio_filter` of the speech settings in effect for that
    // application and the active mode (lock, copy, release).
    std::function<runtime::Task<config::AudioFilterConfig>(std::optional<focus::ForegroundPair>)>
        effective_audio_filter;
};

// The input devices in the order of list_devices, or its error. Runs the
// sound-server tools on the blocking pool.
runtime::Task<Result<std::vector<audio::AudioDevice>>> get_audio_devices();

// Opens the chosen microphone when no device is open yet (an open device is
// kept, whatever the settings say) and starts a test recording, on the
// blocking pool. Refused while a dictation records or its stop has not yet
// handed the recording over, so a test never joins or ends a dictation's
// recording. Errors read "Failed to start: " and the cause.
runtime::Task<Result<void>> test_microphone_start(const MicrophoneTestContext& context);

// The live level, 0 when nothing records.
runtime::Task<float> test_microphone_level(runtime::Mutex<audio::AudioCapture>& capture);

// Stops the test recording, runs the filter chain over it and measures its
// level; the application in front is read before the capture is locked.
// With no test running (nothing records, or a dictation does) it stops
// nothing and answers an empty recording at 16000 Hz.
runtime::Task<Result<MicrophoneTestResult>> test_microphone_stop(
    const MicrophoneTestContext& context);

// The dispatcher's bodies: the device list, and the test on the application
// state's capture object with the live settings.
runtime::Task<ipc::Answer> get_audio_devices_command(ipc::Invocation call);
runtime::Task<ipc::Answer> test_microphone_start_command(ipc::Invocation call);
runtime::Task<ipc::Answer> test_microphone_level_command(ipc::Invocation call);
runtime::Task<ipc::Answer> test_microphone_stop_command(ipc::Invocation call);

}  // namespace orvel::commands
