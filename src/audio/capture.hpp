#pragma once
// The one microphone capture of the program: opens the default input device
// (routed to the chosen source), records mono float samples at the device's
// rate on the audio layer's capture thread, offers a live level and the
// counters the overlay's meter reads, and hands the recording back at 16 kHz.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/alsa_layer.hpp"
#include "audio/device.hpp"
#include "audio/live_prep.hpp"
#include "audio/spsc_ring.hpp"
#include "audio/vad.hpp"
#include "common/error.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {

inline constexpr std::string_view kCaptureLogTarget = "orvel_voice::audio::capture";
// The longest a dictation's start waits for the device's first audio.
inline constexpr std::chrono::milliseconds kFirstAudioWait{3000};
// The longest a stop waits for the capture thread to read the device up to
// the stop, before it closes the stream to have the rest read.
inline constexpr std::chrono::milliseconds kLastAudioWait{150};

// A recording ready for the later stages: mono, nominally -1..1, with the
// speech gate's work when it was done while recording.
struct CapturedAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 16000;
    std::shared_ptr<const PreparedAudio> prepared;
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
// The same into `out`, which holds one value per (possibly short) frame;
// allocates nothing.
void mix_to_mono_f32(std::span<const float> interleaved, std::uint16_t channels,
                     std::span<float> out);
void mix_to_mono_i16(std::span<const std::int16_t> interleaved, std::uint16_t channels,
                     std::span<float> out);
void mix_to_mono_u16(std::span<const std::uint16_t> interleaved, std::uint16_t channels,
                     std::span<float> out);

// Loudness of the last tenth of a second: min(10 * RMS, 1) over the last
// max(256, rate / 10) samples.
float recording_level(std::span<const float> samples, std::uint32_t rate);

// State shared by the capture object, its collector and the stream's
// callbacks. The capture thread writes only the rings and the atomics; the
// rest belongs to the readers, under `mutex`.
struct CaptureBuffer {
    std::atomic<bool> is_recording{false};
    // Whether the capture thread keeps what it reads. Outlives
    // `is_recording` during a stop, so that the audio captured before the
    // stop and still on its way from the device is not thrown away.
    std::atomic<bool> accepting{false};
    // Mono samples from the capture thread, waiting to be collected. Made
    // before a stream starts; replaced only while none runs.
    std::shared_ptr<SpscRing<float>> ring;
    // Lengths in frames of the overruns the capture thread met, and of the
    // sound server's shortfalls, waiting to be logged; those that found
    // their ring full are only counted.
    SpscRing<std::uint64_t> overruns{64};
    SpscRing<std::uint64_t> shortfalls{64};
    // Raised by a start that takes a running stream over: the capture
    // thread then counts its cap from zero again.
    std::atomic<std::uint64_t> generation{0};
    // Frames lost in this recording: overruns of the device and, should the
    // readers fall that far behind, samples the full ring had no room for.
    std::atomic<std::uint64_t> lost_frames{0};
    std::atomic<std::uint64_t> overrun_count{0};
    // Frames this recording is short of the time it took: the sound server
    // delivered that much less (lost, or late for good).
    std::atomic<std::uint64_t> shortfall_frames{0};
    // Losses not logged yet that have no place in `overruns` or `shortfalls`.
    std::atomic<std::uint64_t> unlogged_overrun_frames{0};
    std::atomic<std::uint64_t> unlogged_shortfall_frames{0};
    std::atomic<std::uint64_t> unlogged_ring_frames{0};
    std::atomic<bool> truncated{false};  // the cap was reached in this recording
    // For the stop: whether the capture thread is in the middle of handing
    // audio over.
    std::atomic<int> writes_under_way{0};

    std::mutex mutex;  // for the readers: the ring's read end and `samples`
    std::vector<float> samples;
    std::size_t max_samples = 0;  // cap of one recording (one hour at its rate)
    // Under `mutex`: how much of `samples` went to the live preparation, and
    // a count that changes whenever the recording starts afresh.
    std::size_t prep_fed = 0;
    std::uint64_t prep_epoch = 0;

    // The recording's live preparation (none when it failed or is taken).
    // Never locked while `mutex` is held by the same thread, except in the
    // order prep_mutex, then mutex.
    std::mutex prep_mutex;
    std::optional<LivePrep> prep;
    std::uint64_t prep_for_epoch = 0;

    // Hands the samples not yet prepared to the live preparation.
    void feed_prep();

    // Moves what waits in the ring into `samples`; `mutex` must be held.
    void collect_locked();
};

// The capture thread's end of a recording: converts each buffer straight into
// the ring, keeps the frame count and the peak, and stops at the recording's
// cap. Locks nothing, allocates nothing.
class CaptureWriter {
public:
    CaptureWriter(std::shared_ptr<CaptureBuffer> buffer, std::shared_ptr<AtomicF32> peak,
                  std::shared_ptr<std::atomic<std::uint64_t>> frames, std::uint16_t channels,
                  alsa::SampleFormat format);

    // One interleaved buffer of `frames` frames; the number of mono samples kept.
    std::size_t write(const void* interleaved, std::size_t frames);
    // The device overran and lost about `frames` frames, or (Shortfall) the
    // sound server delivered that much less than the time that passed.
    void overrun(std::uint64_t frames, alsa::InputLoss how = alsa::InputLoss::Overrun);

private:
    std::shared_ptr<CaptureBuffer> buffer_;
    std::shared_ptr<SpscRing<float>> ring_;
    std::shared_ptr<AtomicF32> peak_;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_;
    std::uint16_t channels_;
    alsa::SampleFormat format_;
    std::size_t max_samples_;
    std::uint64_t generation_ = 0;
    std::size_t written_ = 0;  // samples of this recording so far
};

// Moves the capture thread's samples into the recording while a stream runs
// and logs what the capture thread cannot: the audio lost, with its length.
// Its last round, when it is destroyed, leaves the recording complete.
class CaptureCollector {
public:
    // Starts the collecting thread; throws std::system_error when it cannot.
    CaptureCollector(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate);
    ~CaptureCollector();
    CaptureCollector(const CaptureCollector&) = delete;
    CaptureCollector& operator=(const CaptureCollector&) = delete;

private:
    void run(std::stop_token stop);
    void round();
    void report(std::string_view what, std::uint64_t frames) const;
    void report_shortfall(std::uint64_t frames) const;

    std::shared_ptr<CaptureBuffer> buffer_;
    std::uint32_t rate_;
    std::jthread thread_;
};

// Who a recording is for. A dictation that starts while a microphone test
// records takes the stream over with a fresh buffer; a test never joins or
// ends a dictation's recording.
enum class CaptureUse : std::uint8_t { Dictation, MicrophoneTest };

class AudioCapture {
public:
    // An idle capture: nothing is opened. Never fails; the result type lets
    // the application state pass an error on.
    static Result<AudioCapture> create(VADConfig vad_config);

    ~AudioCapture();
    AudioCapture(AudioCapture&&) noexcept;
    AudioCapture& operator=(AudioCapture&&) noexcept;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Routes capture to the source the id names and (re)opens the default
    // input device. A running stream is not touched.
    Result<void> set_device(std::string_view id);

    // Starts a recording; succeeds at once while one runs (for a dictation
    // taking over a test, the buffer and counters start afresh). A test is
    // refused while a dictation's recording waits for its stop to finish. With
    // `filter`, the recording is converted, measured and filtered with those
    // settings while it arrives, and the stop returns that work with it;
    // with `vad` as well, the filtered recording's speech segments too.
    // A dictation's start returns once the device delivers audio (a sound
    // server can take a few hundred milliseconds to connect a new stream on
    // a busy machine, and what is spoken meanwhile never reaches the
    // recording), or after kFirstAudioWait with a warning.
    Result<void> start_recording(CaptureUse use = CaptureUse::Dictation,
                                 std::optional<config::AudioFilterConfig> filter = std::nullopt,
                                 std::optional<VADConfig> vad = std::nullopt);

    // Ends the recording and returns it at 16 kHz. It waits until the capture
    // thread has read everything the device captured up to the stop (on time,
    // that is the sound server's next cycle) and hands the recording on; the
    // stream is closed afterwards, in the background, and the next start
    // waits for that. A capture thread that a busy machine holds back longer
    // than kLastAudioWait is waited for: the stream is closed first, with
    // everything the device still holds read into the recording. The
    // coroutine form waits on timers and finishes on the blocking pool; the
    // plain form blocks the calling thread.
    runtime::Task<Result<CapturedAudio>> stop_recording();
    Result<CapturedAudio> stop_recording_blocking();
    // The stop has come, the rest of it follows: the recording ends with the
    // audio on its way now, and the wait for it runs meanwhile.
    void mark_stop();

    // The microphone test's stop: stop_recording plus its log line.
    runtime::Task<Result<CapturedAudio>> stop_and_get_test_result();

    float get_current_recording_level() const;

    // When the configured source is missing from the sound server's own list
    // (list_linux_session_sources), switches to the default source; true when
    // it did. A listing that fails or times out cannot show the source, so
    // it counts as "gone" too; the audio layer's list is never asked: its
    // positional ids cannot show whether a source exists.
    bool try_fallback_if_disconnected(const std::optional<std::string>& configured_id);
    // The same with the sound server's list taken beforehand, so that a slow
    // server is asked without the capture lock held.
    bool try_fallback_if_disconnected(const std::optional<std::string>& configured_id,
                                      const Result<std::vector<AudioDevice>>& session_sources);
    // Whether a check for `configured_id` would ask for a device list at all.
    bool fallback_needs_listing(const std::optional<std::string>& configured_id) const;

    bool has_device() const { return device_.has_value() && stream_config_.has_value(); }
    bool is_recording() const { return buffer_->is_recording.load(); }
    // What the running recording is for, also once its stop has come and
    // until the stop has handed it over; none when idle.
    std::optional<CaptureUse> recording_use() const {
        if (!is_recording() && !stop_marked_ns_) return std::nullopt;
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
    // Frames of the current (or last) recording that the device captured but
    // the recording lost (overruns), at the stream's rate.
    std::uint64_t frames_lost() const { return buffer_->lost_frames.load(); }
    // Frames the current (or last) recording is short of the time it took,
    // by the sound server's shortfalls, at the stream's rate.
    std::uint64_t frames_short() const { return buffer_->shortfall_frames.load(); }

private:
    explicit AudioCapture(VADConfig vad_config);

    std::uint32_t rate_of_last_recording() const;
    // Ends the stream and its collector; afterwards `samples` is complete.
    void close_stream();
    // Whether the capture thread has read the device up to `asked`, or never
    // will.
    bool last_audio_in(std::int64_t asked_ns) const;
    // The stop's end. With the last audio in, nothing more is kept, the
    // recording is finished, and the stream goes to be closed; without, the
    // stream is closed first, keeping what its capture thread still reads.
    Result<CapturedAudio> hand_over(bool audio_in);
    void close_in_background();
    void wait_for_close();
    // Returns once the running stream delivered audio, it broke, or
    // kFirstAudioWait passed.
    void wait_for_first_audio() const;
    Result<CapturedAudio> finish_stop(std::vector<float> copy) const;
    // The stop's summary of what the recording lost, when it lost anything.
    void log_losses() const;
    // The stop's end: the live preparation's result, or the whole-recording
    // conversion when there is none.
    Result<CapturedAudio> finish_collected();
    void reset_prep(std::uint32_t rate, const std::optional<config::AudioFilterConfig>& filter,
                    std::optional<VADConfig> vad);

    std::optional<alsa::InputDevice> device_;
    std::optional<alsa::StreamConfig> stream_config_;
    std::unique_ptr<alsa::InputStream> stream_;
    std::unique_ptr<CaptureCollector> collector_;
    // The last recording's stream and collector while they are closed.
    std::future<void> closing_;
    std::shared_ptr<CaptureBuffer> buffer_;
    std::shared_ptr<std::atomic<bool>> stream_error_;
    std::shared_ptr<AtomicF32> peak_level_;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_captured_;
    VADConfig vad_config_;
    // Rate of the stream that made the current buffer: a device change while
    // recording must not convert the recording with the new device's rate.
    std::optional<std::uint32_t> recording_rate_;
    std::optional<std::int64_t> stop_marked_ns_;
    CaptureUse use_ = CaptureUse::Dictation;
    // How the last stream's capture thread was scheduled, for the log.
    alsa::ThreadScheduling last_scheduling_;
};

}  // namespace orvel::audio
