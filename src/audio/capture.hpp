#pragma once
// The one microphone capture of the program: opens the default input device
// (routed to the chosen source), records mono float samples at the device's
// rate on the audio layer's capture thread, offers a live level and the
// counters the overlay's meter reads, and hands the recording back at 16 kHz.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/alsa_layer.hpp"
#include "audio/device.hpp"
#include "audio/vad.hpp"
#include "common/error.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {

inline constexpr std::string_view kCaptureLogTarget = "orvel_voice::audio::capture";

// A recording ready for the later stages: mono, nominally -1..1.
struct CapturedAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 16000;
};

// A float kept as its bit pattern in a 32-bit atomic.
class AtomicF32 {
public:
    explicit AtomicF32(float v = 0.0f) : bits_(std::bit_cast<std::uint32_t>(v)) {}
    float load() const { return std::bit_cast<float>(bits_.load()); }
    void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v)); }
    // Raises the value to `v` unless it is already at least that high; never
    // lowers it, whatever other writers do at the same time.
    void raise_to(float v);

private:
    std::atomic<std::uint32_t> bits_;
};

// Mono mix-down of one interleaved buffer: each frame becomes the mean of its
// channels (a short last frame is still divided by the full count). Samples
// that are not finite numbers become 0.
std::vector<float> mix_to_mono_f32(std::span<const float> interleaved, std::uint16_t channels);
std::vector<float> mix_to_mono_i16(std::span<const std::int16_t> interleaved,
                                   std::uint16_t channels);
std::vector<float> mix_to_mono_u16(std::span<const std::uint16_t> interleaved,
                                   std::uint16_t channels);

// Loudness of the last tenth of a second: min(10 * RMS, 1) over the last
// max(256, rate / 10) samples.
float recording_level(std::span<const float> samples, std::uint32_t rate);

// State shared by the capture object and its stream callbacks.
struct CaptureBuffer {
    std::atomic<bool> is_recording{false};
    std::mutex mutex;
    std::vector<float> samples;
    std::size_t max_samples = 0;         // cap of one recording (one hour at its rate)
    std::atomic<bool> truncated{false};  // the cap was reached in this recording
};

// Who a recording is for. A dictation that starts while a microphone test
// records takes the stream over with a fresh buffer; a test never joins or
// ends a dictation's recording.
enum class CaptureUse : std::uint8_t { Dictation, MicrophoneTest };

// Appends a converted block up to the buffer's cap and marks the recording
// truncated once the cap cuts it; the number of samples appended.
std::size_t append_capped(CaptureBuffer& buffer, std::vector<float>& block);

class AudioCapture {
public:
    // An idle capture: nothing is opened. Never fails; the result type lets
    // the application state pass an error on.
    static Result<AudioCapture> create(VADConfig vad_config);

    ~AudioCapture();
    AudioCapture(AudioCapture&&) noexcept = default;
    AudioCapture& operator=(AudioCapture&&) noexcept;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Routes capture to the source the id names and (re)opens the default
    // input device. A running stream is not touched.
    Result<void> set_device(std::string_view id);

    // Starts a recording; succeeds at once while one runs (for a dictation
    // taking over a test, the buffer and counters start afresh).
    Result<void> start_recording(CaptureUse use = CaptureUse::Dictation);

    // Ends the recording and returns it at 16 kHz, waiting 25-70 ms for the
    // last buffers. The coroutine form waits on timers and converts on the
    // blocking pool; the plain form blocks the calling thread.
    runtime::Task<Result<CapturedAudio>> stop_recording();
    Result<CapturedAudio> stop_recording_blocking();

    // The microphone test's stop: stop_recording plus its log line.
    runtime::Task<Result<CapturedAudio>> stop_and_get_test_result();

    float get_current_recording_level() const;

    // When the configured source is missing from the sound server's own list
    // (list_linux_session_sources), switches to the default source; true when
    // it did. A failed or timed-out listing never counts as "gone", and the
    // audio layer's list is never asked: its positional ids cannot show
    // whether a source exists.
    bool try_fallback_if_disconnected(const std::optional<std::string>& configured_id);
    // The same with the sound server's list taken beforehand, so that a slow
    // server is asked without the capture lock held.
    bool try_fallback_if_disconnected(const std::optional<std::string>& configured_id,
                                      const Result<std::vector<AudioDevice>>& session_sources);
    // Whether a check for `configured_id` would ask for a device list at all.
    bool fallback_needs_listing(const std::optional<std::string>& configured_id) const;

    bool has_device() const { return device_.has_value() && stream_config_.has_value(); }
    bool is_recording() const { return buffer_->is_recording.load(); }
    // What the running recording is for; none when idle.
    std::optional<CaptureUse> recording_use() const {
        if (!is_recording()) return std::nullopt;
        return use_;
    }
    const std::optional<alsa::StreamConfig>& stream_config() const { return stream_config_; }
    const VADConfig& vad_config() const { return vad_config_; }

    // Handles read by the start's level meter without the capture's lock.
    const std::shared_ptr<std::atomic<bool>>& stream_error() const { return stream_error_; }
    const std::shared_ptr<AtomicF32>& peak_level() const { return peak_level_; }
    const std::shared_ptr<std::atomic<std::uint64_t>>& frames_captured() const {
        return frames_captured_;
    }

private:
    explicit AudioCapture(VADConfig vad_config);

    std::uint32_t rate_of_last_recording() const;
    Result<CapturedAudio> finish_stop(std::vector<float> copy) const;

    std::optional<alsa::InputDevice> device_;
    std::optional<alsa::StreamConfig> stream_config_;
    std::unique_ptr<alsa::InputStream> stream_;
    std::shared_ptr<CaptureBuffer> buffer_;
    std::shared_ptr<std::atomic<bool>> stream_error_;
    std::shared_ptr<AtomicF32> peak_level_;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_captured_;
    VADConfig vad_config_;
    // Rate of the stream that made the current buffer: a device change while
    // recording must not convert the recording with the new device's rate.
    std::optional<std::uint32_t> recording_rate_;
    CaptureUse use_ = CaptureUse::Dictation;
};

}  // namespace orvel::audio
