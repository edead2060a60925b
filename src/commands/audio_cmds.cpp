#include "commands/audio_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app_state/app_state.hpp"
#include "audio/filter.hpp"
#include "config/shared_config.hpp"
#include "focus/foreground.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "pipeline/speech_choice.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// The device the test opens: the trimmed setting, "default" when none.
std::string test_device_id(const std::optional<std::string>& configured) {
    if (!configured) return "default";
    std::string_view t = *configured;
    const auto a = t.find_first_not_of(kWhitespace);
    if (a == std::string_view::npos) return "default";
    t = t.substr(a, t.find_last_not_of(kWhitespace) - a + 1);
    if (t == "null") return "default";
    return std::string(t);
}

double rms(const std::vector<float>& samples) {
    double acc = 0.0;
    for (float x : samples) acc += static_cast<double>(x) * x;
    return std::sqrt(acc / static_cast<double>(samples.size()));
}

// The float's shortest decimal form as a double, so the JSON text carries
// "0.1" rather than the double expansion of 0.1f.
double shortest(float x) {
    if (!std::isfinite(x)) return 0.0;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    if (ec != std::errc()) return static_cast<double>(x);
    double d = 0.0;
    std::from_chars(buf, end, d);
    return d;
}

// The test's view of the application state: its capture object, and the
// settings each read takes afresh under the configuration lock.
MicrophoneTestContext context_of(const std::shared_ptr<app_state::AppState>& state) {
    MicrophoneTestContext context;
    context.capture = state->audio_capture.get();
    context.configured_audio_device = [state]() -> runtime::Task<std::optional<std::string>> {
        const auto settings = co_await config::current_config(*state->config);
        co_return settings.audio_device;
    };
    context.read_foreground = []() -> runtime::Task<std::optional<focus::ForegroundPair>> {
        co_return co_await runtime::blocking([] { return focus::get_foreground_app(); });
    };
    context.effective_audio_filter = [state](std::optional<focus::ForegroundPair> front)
        -> runtime::Task<config::AudioFilterConfig> {
        const auto settings = co_await config::current_config(*state->config);
        co_return pipeline::effective_stt_config(settings, front).audio_filter;
    };
    return context;
}

}  // namespace

nlohmann::ordered_json to_json(const MicrophoneTestResult& r) {
    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    samples.get_ref<nlohmann::ordered_json::array_t&>().reserve(r.samples.size());
    for (float x : r.samples) samples.push_back(shortest(x));
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["level"] = shortest(r.level);
    o["samples"] = std::move(samples);
    o["sample_rate"] = r.sample_rate;
    return o;
}

runtime::Task<Result<std::vector<audio::AudioDevice>>> get_audio_devices() {
    co_return co_await runtime::blocking([] { return audio::list_devices(); });
}

runtime::Task<Result<void>> test_microphone_start(const MicrophoneTestContext& context) {
    log::info(kAudioCmdsLogTarget, "Test recording started");
    std::optional<std::string> configured;
    if (context.configured_audio_device) configured = co_await context.configured_audio_device();
    const std::string device = test_device_id(configured);

    auto capture = co_await context.capture->lock();
    if (capture->recording_use() == audio::CaptureUse::Dictation) {
        co_return fail("Failed to start: the microphone is recording a dictation");
    }
    // Opening the device asks the sound server and may wait on it: not on the
    // io threads. The capture stays locked meanwhile.
    audio::AudioCapture* held = &*capture;
    auto open_and_start = [held, device]() -> Result<void> {
        if (!held->has_device()) {
            if (auto r = held->set_device(device); !r)
                return fail("Failed to start: " + r.error().message());
        }
        if (auto r = held->start_recording(audio::CaptureUse::MicrophoneTest); !r)
            return fail("Failed to start: " + r.error().message());
        return {};
    };
    co_return co_await runtime::blocking(std::move(open_and_start));
}

runtime::Task<float> test_microphone_level(runtime::Mutex<audio::AudioCapture>& capture) {
    auto guard = co_await capture.lock();
    co_return guard->get_current_recording_level();
}

runtime::Task<Result<MicrophoneTestResult>> test_microphone_stop(
    const MicrophoneTestContext& context) {
    log::info(kAudioCmdsLogTarget, "Test recording stop requested");
    // Read before the capture is locked: the display server may be slow.
    std::optional<focus::ForegroundPair> front;
    if (context.read_foreground) front = co_await context.read_foreground();
    auto capture = co_await context.capture->lock();
    if (capture->recording_use() != audio::CaptureUse::MicrophoneTest) {
        // A dictation's recording is not the test's to end, and with nothing
        // recording there is no test result (not the last dictation again).
        log::info(kAudioCmdsLogTarget, "No microphone test is running");
        co_return MicrophoneTestResult{};
    }
    auto stopped = co_await capture->stop_and_get_test_result();
    if (!stopped) {
        log::error(kAudioCmdsLogTarget, "Test stop failed: {}", stopped.error().message());
        co_return fail(std::move(stopped.error()));
    }
    MicrophoneTestResult result;
    result.samples = std::move(stopped->samples);
    result.sample_rate = stopped->sample_rate;
    // Still holding the capture: the configuration is locked inside it.
    config::AudioFilterConfig filter;
    if (context.effective_audio_filter) filter = co_await context.effective_audio_filter(front);
    audio::apply_filter_chain(result.samples, filter, result.sample_rate);
    if (!result.samples.empty()) {
        result.level = static_cast<float>(std::min(10.0 * rms(result.samples), 1.0));
    }
    log::info(kAudioCmdsLogTarget, "Test stopped, level: {}, samples: {} (after optional filter)",
              result.level, result.samples.size());
    co_return result;
}

runtime::Task<ipc::Answer> get_audio_devices_command(ipc::Invocation) {
    auto devices = co_await get_audio_devices();
    if (!devices) co_return std::unexpected(devices.error().message());
    co_return ipc::Reply::value(audio::to_json(*devices));
}

runtime::Task<ipc::Answer> test_microphone_start_command(ipc::Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("Application state is not ready"));
    const auto context = context_of(state);
    auto started = co_await test_microphone_start(context);
    if (!started) co_return std::unexpected(started.error().message());
    co_return ipc::Reply::null();
}

runtime::Task<ipc::Answer> test_microphone_level_command(ipc::Invocation call) {
    auto state = call.state();
    if (!state) co_return ipc::Reply::value(nlohmann::json(0.0));
    const float level = co_await test_microphone_level(*state->audio_capture);
    co_return ipc::Reply::value(nlohmann::json(shortest(level)));
}

runtime::Task<ipc::Answer> test_microphone_stop_command(ipc::Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("Application state is not ready"));
    const auto context = context_of(state);
    auto stopped = co_await test_microphone_stop(context);
    if (!stopped) co_return std::unexpected(stopped.error().message());
    co_return ipc::Reply::value(to_json(*stopped));
}

}  // namespace orvel::commands
