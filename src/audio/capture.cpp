/*
 * Records the default input device as mono float samples and hands a finished recording over at 16
 * kHz. The capture thread converts device buffers through CaptureWriter into a ring; a collector
 * thread moves the ring into the sample vector about every 10 ms, feeds the live conversion and
 * logs losses; AudioCapture starts, stops and closes both. They share one CaptureBuffer: the
 * capture thread touches its atomics and rings, the others take its mutexes, prep_mutex before
 * mutex when both are needed. A stop waits until the device has been read past the moment it was
 * asked, then takes the remaining samples and finishes the conversion. The stream has to end
 * before the collector, whose last round picks up what was written last.
 */
#include "audio/capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "audio/resample.hpp"
#include "config/latency_trace.hpp"
#include "log/log.hpp"
#include "runtime/thread.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

// Applied as a count of mono samples: at 48000 Hz one recording keeps 172,800,000, and what
// follows is dropped with `truncated` set.
constexpr std::uint32_t kMaxRecordingSeconds = 3600;
// How far the readers may fall behind the capture thread before audio is lost.
constexpr std::uint32_t kRingSeconds = 4;
// How often the collector moves samples out of the ring.
constexpr auto kCollectEvery = 10ms;
// A stop with no stream running waits what the shortest drain of a running
// one used to: its callers may count on a stop taking that long.
constexpr auto kIdleCaptureStopWait = 25ms;

// One NaN or infinity would spoil the mean of its frame and whatever is computed from it later, so
// it counts as silence.
float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// An empty block gives 0, which lets write() take the larger of two stretches without checking
// whether the second one exists.
float block_peak(std::span<const float> block) {
    float p = 0.0f;
    for (float x : block) p = std::max(p, std::fabs(x));
    return p;
}

// Rounds up, so a trailing partial frame still gets an output sample: 5 samples in 2 channels make
// 3. With 0 or 1 channels the input is mono already and keeps its length.
std::size_t mono_length(std::size_t samples, std::uint16_t channels) {
    return channels < 2 ? samples : (samples + channels - 1) / channels;
}

// Rounds down: 1024 frames at 48000 Hz are 21 ms. An unknown rate of 0 gives 0 rather than a
// division by zero.
std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t rate) {
    return rate == 0 ? 0 : frames * 1000 / rate;
}

// Uses the same clock and unit as InputStream::read_up_to_ns(), since last_audio_in() compares the
// two directly.
std::int64_t capture_steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Stores the larger of the old and new value without a lock. A failed exchange reloads `seen`, so
// the loop tests again and ends as soon as another thread has stored something at least as high. A
// NaN compares false and changes nothing.
void AtomicF32::raise_to(float v) {
    std::uint32_t seen = bits_.load();
    while (std::bit_cast<float>(seen) < v) {
        if (bits_.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(v))) return;
    }
}

// `out` must hold at least mono_length(in.size(), channels) samples; nothing here checks it. The
// i16 and u16 forms have the same precondition.
void mix_to_mono_f32(std::span<const float> in, std::uint16_t channels, std::span<float> out) {
    if (channels < 2) {
        std::transform(in.begin(), in.end(), out.begin(), finite_or_zero);
        return;
    }
    const std::size_t frames = mono_length(in.size(), channels);
    // The short way for stereo reads in pairs, so an odd sample count has to take the general loop
    // below, or in[2 * f + 1] would read past the end.
    if (channels == 2 && in.size() % 2 == 0) {
        for (std::size_t f = 0; f < frames; ++f) {
            out[f] = (finite_or_zero(in[2 * f]) + finite_or_zero(in[2 * f + 1])) / 2.0f;
        }
        return;
    }
    // A partial last frame is still divided by the full channel count: a lone 0.8 in stereo gives
    // 0.4, as if the missing channel were silent.
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += finite_or_zero(in[i]);
        out[f] = sum / static_cast<float>(channels);
    }
}

// Scales by 32768, so -32768 becomes exactly -1.0 and 32767 stays just below 1.0. A stereo frame
// of 16384 and 0 has the mean 8192 and gives 0.25.
void mix_to_mono_i16(std::span<const std::int16_t> in, std::uint16_t channels,
                     std::span<float> out) {
    if (channels < 2) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
        return;
    }
    const std::size_t frames = mono_length(in.size(), channels);
    for (std::size_t f = 0; f < frames; ++f) {
        std::int64_t sum = 0;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += in[i];
        const float mean = static_cast<float>(sum) / static_cast<float>(channels);
        out[f] = mean / 32768.0f;
    }
}

// Unsigned samples rest at 32768, which has to be taken off before scaling: 32768 gives 0.0, 49152
// gives 0.5 and 0 gives -1.0.
void mix_to_mono_u16(std::span<const std::uint16_t> in, std::uint16_t channels,
                     std::span<float> out) {
    if (channels < 2) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = (static_cast<float>(in[i]) - 32768.0f) / 32768.0f;
        }
        return;
    }
    const std::size_t frames = mono_length(in.size(), channels);
    for (std::size_t f = 0; f < frames; ++f) {
        // Summed in 64 bits because many channels near 65535 would overflow 32. The midpoint comes
        // off once, after the mean: 49152 and 16384 average to 32768, which is 0.0.
        std::int64_t sum = 0;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += in[i];
        const float mean = static_cast<float>(sum) / static_cast<float>(channels);
        out[f] = (mean - 32768.0f) / 32768.0f;
    }
}

// The forms that return a vector size the output themselves and allocate, so they are not for the
// capture thread; CaptureWriter uses the span forms.
std::vector<float> mix_to_mono_f32(std::span<const float> in, std::uint16_t channels) {
    std::vector<float> out(mono_length(in.size(), channels));
    mix_to_mono_f32(in, channels, out);
    return out;
}

std::vector<float> mix_to_mono_i16(std::span<const std::int16_t> in, std::uint16_t channels) {
    std::vector<float> out(mono_length(in.size(), channels));
    mix_to_mono_i16(in, channels, out);
    return out;
}

std::vector<float> mix_to_mono_u16(std::span<const std::uint16_t> in, std::uint16_t channels) {
    std::vector<float> out(mono_length(in.size(), channels));
    mix_to_mono_u16(in, channels, out);
    return out;
}

// The caller holds `mutex`. That keeps the collector, the level reading and the stop from reading
// the ring at the same time, and keeps samples in order. Before the first recording there is no
// ring and nothing to do.
void CaptureBuffer::collect_locked() {
    if (!ring) return;
    ring->consume([this](std::span<const float> part) {
        samples.insert(samples.end(), part.begin(), part.end());
    });
}

// Passes on what was recorded since the last call: with prep_fed at 960 and 1440 samples
// collected, it copies 480 and moves prep_fed to 1440. Callers must not hold either mutex.
// `samples` keeps everything, so the whole recording can still be converted if the preparation
// fails.
void CaptureBuffer::feed_prep() {
    // prep_mutex first and for the whole call: pieces reach the preparation
    // in the order they were recorded, whichever thread feeds.
    std::lock_guard prep_lock(prep_mutex);
    std::vector<float> fresh;
    {
        std::lock_guard lock(mutex);
        collect_locked();
        // A preparation made under another epoch belongs to different audio and must not be fed
        // from this one.
        if (!prep || prep_for_epoch != prep_epoch) return;
        if (prep_fed >= samples.size()) return;
        // Copied out so the readers' lock is not held while converting.
        fresh.assign(samples.begin() + static_cast<std::ptrdiff_t>(prep_fed), samples.end());
        prep_fed = samples.size();
    }
    // Dropping the failed preparation makes later rounds return early, and finish_collected()
    // finds none and converts the full recording instead.
    if (auto r = prep->push(fresh); !r) {
        log::warn(kCaptureLogTarget, "Live conversion stopped ({}); converting at the stop",
                  r.error().to_string());
        prep.reset();
    }
}

// The ring, the sample limit and the generation are read from the buffer here, so
// start_recording() has to set up the buffer first. A channel count of 0 becomes 1, or the sample
// offsets in write() would all be 0.
CaptureWriter::CaptureWriter(std::shared_ptr<CaptureBuffer> buffer, std::shared_ptr<AtomicF32> peak,
                             std::shared_ptr<std::atomic<std::uint64_t>> frames,
                             std::uint16_t channels, alsa::SampleFormat format)
    : buffer_(std::move(buffer)),
      ring_(buffer_->ring),
      peak_(std::move(peak)),
      frames_(std::move(frames)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      format_(format),
      max_samples_(buffer_->max_samples),
      generation_(buffer_->generation.load()) {}

// Runs on the capture thread, so it neither locks, allocates nor logs. It mixes the frames
// straight into space reserved in the ring and returns how many it kept: fewer than `nframes` at
// the recording limit or when the ring is full, and 0 when nothing is being accepted.
std::size_t CaptureWriter::write(const void* data, std::size_t nframes) {
    CaptureBuffer& buf = *buffer_;
    // Counted before `accepting` is read: a stop that has cleared it and
    // then sees no write under way knows that none will keep anything.
    buf.writes_under_way.fetch_add(1);
    // Lowers the count on each way out, early returns included; a count left raised would keep
    // hand_over() spinning forever.
    struct Leave {
        CaptureBuffer& buf;
        ~Leave() { buf.writes_under_way.fetch_sub(1); }
    } leave{buf};
    if (!ring_ || !buf.accepting.load()) return 0;
    // A dictation that takes over a microphone test raises the generation while the stream keeps
    // running. Restarting the count gives the dictation the full time limit, not what the test
    // left of it.
    if (const auto g = buf.generation.load(); g != generation_) {
        generation_ = g;
        written_ = 0;
    }
    // The comparison keeps the unsigned subtraction from wrapping. With 100 samples of room and
    // 1024 frames arriving, 100 are kept and the recording is marked truncated.
    const std::size_t room = max_samples_ > written_ ? max_samples_ - written_ : 0;
    std::size_t keep = std::min(nframes, room);
    if (keep < nframes) buf.truncated.store(true);
    if (keep == 0) return 0;
    const auto space = ring_->reserve(keep);
    if (space.size() < keep) {
        // The readers are seconds behind: what does not fit is lost.
        const std::uint64_t dropped = keep - space.size();
        // Counted twice on purpose: lost_frames is the recording's total for log_losses(),
        // unlogged_ring_frames is what the collector reports and clears in its next round.
        buf.lost_frames.fetch_add(dropped);
        buf.unlogged_ring_frames.fetch_add(dropped);
        keep = space.size();
        if (keep == 0) return 0;
    }
    // Mono sample i comes from frame i, so the ring's two stretches take
    // whole frames.
    auto convert = [&](std::size_t first_frame, std::span<float> out) {
        if (out.empty()) return;
        // Frame positions turn into sample positions here. If 400 stereo frames meet stretches of
        // 300 and 100, the second call starts at frame 300, which is sample 600.
        const std::size_t at = first_frame * channels_, n = out.size() * channels_;
        switch (format_) {
            case alsa::SampleFormat::F32:
                mix_to_mono_f32({static_cast<const float*>(data) + at, n}, channels_, out);
                break;
            case alsa::SampleFormat::I16:
                mix_to_mono_i16({static_cast<const std::int16_t*>(data) + at, n}, channels_, out);
                break;
            case alsa::SampleFormat::U16:
                mix_to_mono_u16({static_cast<const std::uint16_t*>(data) + at, n}, channels_, out);
                break;
            // start_recording() refuses other formats, so this is a fallback: silence of the right
            // length, because the reserved space must not be committed unwritten.
            default: std::fill(out.begin(), out.end(), 0.0f); break;
        }
    };
    const auto first = space.first.first(std::min(keep, space.first.size()));
    const auto second = space.second.first(keep - first.size());
    convert(0, first);
    convert(first.size(), second);
    // Comes after both conversions, since the commit hands the samples to the reading side.
    ring_->commit(keep);
    written_ += keep;
    // The first increase also ends wait_for_first_audio(), so it follows the commit.
    frames_->fetch_add(keep);
    const float p = std::max(block_peak(first), block_peak(second));
    if (p > 0.0f) peak_->raise_to(p);
    return keep;
}

// Also runs on the capture thread, hence no logging here: totals go into atomics and the single
// event into a small queue that the collector reads. A shortfall has its own total and is not
// counted as lost audio, because it may be no more than a slow clock.
void CaptureWriter::overrun(std::uint64_t frames, alsa::InputLoss how) {
    CaptureBuffer& buf = *buffer_;
    if (!buf.accepting.load()) return;
    const bool shortfall = how == alsa::InputLoss::Shortfall;
    if (shortfall) {
        buf.shortfall_frames.fetch_add(frames);
    } else {
        buf.lost_frames.fetch_add(frames);
        buf.overrun_count.fetch_add(1);
    }
    // One entry per event gives one log line per event. If the queue is full, the frames go into
    // an unlogged sum instead, so the separate line is lost but the amount is still reported.
    auto& ring = shortfall ? buf.shortfalls : buf.overruns;
    auto slot = ring.reserve(1);
    if (slot.size() == 1) {
        slot.first[0] = frames;
        ring.commit(1);
    } else {
        (shortfall ? buf.unlogged_shortfall_frames : buf.unlogged_overrun_frames).fetch_add(frames);
    }
}

// Thread creation can throw std::system_error, which start_recording() catches. The thread uses
// buffer_ at once, so it starts in the body, after buffer_ and rate_ are set.
CaptureCollector::CaptureCollector(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate)
    : buffer_(std::move(buffer)), rate_(rate) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// The extra round runs after the join, so it cannot overlap the thread's own, and it takes what
// arrived since. It gets the end of a recording only if the capture thread has already finished.
CaptureCollector::~CaptureCollector() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    round();
}

void CaptureCollector::run(std::stop_token stop) {
    // Linux refuses thread names longer than 15 characters; this one has 13.
    pthread_setname_np(pthread_self(), "orvel-collect");
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
        // The predicate is always false, so the wait ends after 10 ms or at once on a stop
        // request. The local mutex guards nothing; the wait needs a held lock.
        wake.wait_for(lock, stop, kCollectEvery, [] { return false; });
        round();
    }
}

// Takes samples and loss events under `mutex`, then lets go before converting and logging so
// readers are not held up. feed_prep() locks prep_mutex and then `mutex`, so calling it inside the
// block would reverse the lock order.
void CaptureCollector::round() {
    std::vector<std::uint64_t> overruns, shortfalls;
    {
        std::lock_guard lock(buffer_->mutex);
        buffer_->collect_locked();
        buffer_->overruns.consume([&](std::span<const std::uint64_t> part) {
            overruns.insert(overruns.end(), part.begin(), part.end());
        });
        buffer_->shortfalls.consume([&](std::span<const std::uint64_t> part) {
            shortfalls.insert(shortfalls.end(), part.begin(), part.end());
        });
    }
    buffer_->feed_prep();
    for (auto frames : overruns) report("Audio input overrun", frames);
    // exchange(0) reads and clears in one step: frames the capture thread adds meanwhile stay for
    // the next round, and none are reported twice.
    if (auto more = buffer_->unlogged_overrun_frames.exchange(0); more > 0)
        report("Audio input overruns", more);
    for (auto frames : shortfalls) report_shortfall(frames);
    if (auto more = buffer_->unlogged_shortfall_frames.exchange(0); more > 0)
        report_shortfall(more);
    if (auto behind = buffer_->unlogged_ring_frames.exchange(0); behind > 0)
        report("Audio capture fell behind", behind);
}

void CaptureCollector::report(std::string_view what, std::uint64_t frames) const {
    log::warn(kCaptureLogTarget, "{}: {} ms of audio lost ({} frames at {} Hz)", what,
              frames_to_ms(frames, rate_), frames, rate_);
}

void CaptureCollector::report_shortfall(std::uint64_t frames) const {
    // Cycles the server dropped, or a clock of its that fell behind: the
    // reader cannot tell which, so this is no warning.
    log::info(kCaptureLogTarget,
              "The sound server delivered {} ms less audio than the time that passed ({} frames "
              "at {} Hz): cycles it dropped or fell behind with",
              frames_to_ms(frames, rate_), frames, rate_);
}

// Root mean square of about the last 100 ms, times ten and capped at 1. At 48000 Hz the window is
// 4800 samples; an RMS of 0.05 shows as 0.5, and 0.1 or more as full. The window is at least 256
// samples, or the whole recording if that is shorter, and an empty one gives 0.
float recording_level(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t window = std::max<std::size_t>(256, rate / 10);
    const std::size_t n = std::min(window, samples.size());
    if (n == 0) return 0.0f;
    double acc = 0.0;
    for (std::size_t i = samples.size() - n; i < samples.size(); ++i) {
        acc += static_cast<double>(samples[i]) * samples[i];
    }
    const double rms = std::sqrt(acc / static_cast<double>(n));
    return static_cast<float>(std::min(10.0 * rms, 1.0));
}

// The flags, counters and buffer are held by shared_ptr because the stream's callbacks keep
// copies. They stay valid when the AudioCapture is moved during a recording.
AudioCapture::AudioCapture(VADConfig vad_config)
    : buffer_(std::make_shared<CaptureBuffer>()),
      stream_error_(std::make_shared<std::atomic<bool>>(false)),
      peak_level_(std::make_shared<AtomicF32>(0.0f)),
      frames_captured_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      vad_config_(vad_config) {}

// The source is left with a null buffer_, which is why the destructor, the assignment and
// close_stream() test it first.
AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;

// Acceptance is cleared before closing, so what the capture thread reads on its way out is thrown
// away. An earlier stream may still be closing in the background; the last call waits for it.
AudioCapture::~AudioCapture() {
    if (buffer_) {
        buffer_->is_recording.store(false);
        buffer_->accepting.store(false);
    }
    close_stream();
    wait_for_close();
}

// Ends this object's own recording before taking over the other's members, in the same order as
// the destructor. Without the self check, an object assigned to itself would close its own stream.
AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
    if (this != &other) {
        if (buffer_) {
            buffer_->is_recording.store(false);
            buffer_->accepting.store(false);
        }
        close_stream();
        wait_for_close();
        device_ = std::move(other.device_);
        stream_config_ = std::move(other.stream_config_);
        stream_ = std::move(other.stream_);
        collector_ = std::move(other.collector_);
        closing_ = std::move(other.closing_);
        stop_marked_ns_ = other.stop_marked_ns_;
        buffer_ = std::move(other.buffer_);
        stream_error_ = std::move(other.stream_error_);
        peak_level_ = std::move(other.peak_level_);
        frames_captured_ = std::move(other.frames_captured_);
        vad_config_ = other.vad_config_;
        recording_rate_ = other.recording_rate_;
        last_scheduling_ = other.last_scheduling_;
        use_ = other.use_;
    }
    return *this;
}

Result<AudioCapture> AudioCapture::create(VADConfig vad_config) {
    return AudioCapture(vad_config);
}

// Applies the route first, then reads the resulting node for the probe. device_ and stream_config_
// change only after both probes succeed, so a failure keeps the previous pair. A stream already
// running is not reopened.
Result<void> AudioCapture::set_device(std::string_view id) {
    apply_linux_capture_route(id);
    const auto node = current_capture_node();
    auto device = with_quiet_audio_probe([&] { return alsa::default_input_device(node); });
    if (!device) {
        log::debug(kCaptureLogTarget, "Default input device unavailable: {}",
                   device.error().message());
        return fail("No default input device available");
    }
    auto config = with_quiet_audio_probe([&] { return alsa::default_input_config(*device); });
    if (!config) return fail(std::move(config.error()));
    device_ = std::move(*device);
    stream_config_ = *config;
    return {};
}

// Replaces the live conversion for a recording that is about to begin. prep_mutex is held
// throughout, so the collector cannot feed a half-replaced preparation; the caller must hold
// neither mutex.
void AudioCapture::reset_prep(std::uint32_t rate,
                              const std::optional<config::AudioFilterConfig>& filter,
                              std::optional<VADConfig> vad) {
    CaptureBuffer& buf = *buffer_;
    std::lock_guard prep_lock(buf.prep_mutex);
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(buf.mutex);
        buf.prep_fed = buf.samples.size();
        // The new epoch disowns an older preparation, and prep_for_epoch follows only once a new
        // one exists.
        epoch = ++buf.prep_epoch;
    }
    buf.prep.reset();
    auto prep = LivePrep::create(rate, filter, vad);
    if (!prep) {
        // The stop's own conversion reports the same error then.
        log::debug(kCaptureLogTarget, "No live conversion: {}", prep.error().to_string());
        return;
    }
    buf.prep.emplace(std::move(*prep));
    buf.prep_for_epoch = epoch;
}

// Either refuses a microphone test while a stopped dictation awaits its handover, or keeps a
// recording that is already running, or opens a new stream. A failure after the flags are raised
// goes through stop_with(). A dictation blocks until the first audio arrives or a time limit
// passes, so it must not run on an io thread.
Result<void> AudioCapture::start_recording(CaptureUse use,
                                           std::optional<config::AudioFilterConfig> filter,
                                           std::optional<VADConfig> vad) {
    CaptureBuffer& buf = *buffer_;
    // The stop has come but not handed the recording over yet: it is still
    // the dictation's, and a new stream would end it.
    if (use == CaptureUse::MicrophoneTest && stop_marked_ns_ && use_ == CaptureUse::Dictation)
        return fail("the microphone is recording a dictation");
    // A second start with the same use, or a test started during a dictation, succeeds and changes
    // nothing. A dictation over a test keeps the open stream and drops the test's audio.
    if (buf.is_recording.load()) {
        if (use == CaptureUse::Dictation && use_ == CaptureUse::MicrophoneTest) {
            {
                // Both locks, in the order feed_prep() uses, so no piece of the test can slip into
                // the ring, the samples or the preparation between these steps.
                std::lock_guard prep_lock(buf.prep_mutex);
                std::lock_guard lock(buf.mutex);
                if (buf.ring) buf.ring->discard();
                buf.samples.clear();
                buf.prep.reset();
            }
            reset_prep(rate_of_last_recording(), filter, vad);
            // The writer sees the change at its next write and starts counting samples from 0.
            buf.generation.fetch_add(1);
            buf.truncated.store(false);
            buf.lost_frames.store(0);
            buf.overrun_count.store(0);
            buf.shortfall_frames.store(0);
            peak_level_->store(0.0f);
            frames_captured_->store(0);
            use_ = CaptureUse::Dictation;
            log::info(kCaptureLogTarget, "Dictation took over the microphone test's recording");
        }
        return {};
    }
    // The last recording's stream first, then one a stop that never
    // finished may have left open.
    wait_for_close();
    close_stream();
    {
        std::lock_guard lock(buf.mutex);
        buf.samples.clear();
    }
    stop_marked_ns_.reset();
    buf.is_recording.store(true);
    // Raised before the stream exists, because its first buffer can arrive as soon as play() runs
    // and would be dropped. It must also follow close_stream(), which clears this flag.
    buf.accepting.store(true);
    buf.truncated.store(false);
    buf.lost_frames.store(0);
    buf.overrun_count.store(0);
    buf.shortfall_frames.store(0);
    stream_error_->store(false);
    peak_level_->store(0.0f);
    frames_captured_->store(0);

    // Without this, a failed start would leave is_recording set, and the next start would take it
    // for a running recording and report success with no stream.
    auto stop_with = [&](Error e) -> Result<void> {
        buf.is_recording.store(false);
        buf.accepting.store(false);
        close_stream();
        return fail(std::move(e));
    };
    if (!device_ || !stream_config_) {
        if (auto r = set_device("default"); !r) return stop_with(std::move(r.error()));
    }
    const alsa::StreamConfig cfg = *stream_config_;
    // CaptureWriter converts just these three; other formats would record silence.
    if (cfg.format != alsa::SampleFormat::F32 && cfg.format != alsa::SampleFormat::I16 &&
        cfg.format != alsa::SampleFormat::U16) {
        return stop_with(Error("Unsupported sample format"));
    }
    {
        // Everything the capture thread will write is made here, before it runs.
        std::lock_guard lock(buf.mutex);
        buf.max_samples = static_cast<std::size_t>(cfg.sample_rate) * kMaxRecordingSeconds;
        // Room for the first minute, 2,880,000 samples at 48000 Hz, so the vector does not regrow
        // under the lock during short recordings. Longer ones grow it as needed.
        buf.samples.reserve(std::min<std::size_t>(buf.max_samples, cfg.sample_rate * 60u));
        const std::size_t ring_size = static_cast<std::size_t>(cfg.sample_rate) * kRingSeconds;
        // A ring large enough is reused; 48000 Hz needs 192,000 samples. It can be replaced here
        // because the earlier stream is closed and the new writer, which copies the pointer, does
        // not exist yet.
        if (!buf.ring || buf.ring->capacity() < ring_size) {
            buf.ring = std::make_shared<SpscRing<float>>(ring_size);
        }
        buf.ring->discard();
        buf.overruns.discard();
        buf.shortfalls.discard();
    }
    // Before the collector runs, which feeds it.
    reset_prep(cfg.sample_rate, filter, vad);
    buf.unlogged_overrun_frames.store(0);
    buf.unlogged_shortfall_frames.store(0);
    buf.unlogged_ring_frames.store(0);

    // Shared because std::function copies its target: copies of both callbacks then work on one
    // sample count and one generation.
    auto writer = std::make_shared<CaptureWriter>(buffer_, peak_level_, frames_captured_,
                                                  cfg.channels, cfg.format);
    auto on_data = [writer](const void* data, std::size_t frames) { writer->write(data, frames); };
    auto on_overrun = [writer](std::uint64_t frames, alsa::InputLoss how) {
        writer->overrun(frames, how);
    };
    // Captures the flag rather than `this`, which could dangle once the AudioCapture is moved.
    auto error_flag = stream_error_;
    auto on_error = [error_flag](const std::string& text) {
        error_flag->store(true);
        log::error(kCaptureLogTarget, "Audio stream error: {}", text);
    };

    // The collector starts before the stream, so the ring has a reader when the first audio
    // arrives.
    try {
        collector_ = std::make_unique<CaptureCollector>(buffer_, cfg.sample_rate);
    } catch (const std::system_error& e) {
        return stop_with(Error(fmt::format("cannot start the capture collector: {}", e.what())));
    }
    auto stream = alsa::build_input_stream(*device_, cfg, std::move(on_data), std::move(on_error),
                                           std::move(on_overrun));
    if (!stream) return stop_with(std::move(stream.error()));
    // The stream is not in stream_ yet, so close_stream() would miss it. It is reset here to end
    // it before the collector goes.
    if (auto r = (*stream)->play(); !r) {
        stream->reset();
        return stop_with(std::move(r.error()));
    }
    stream_ = std::move(*stream);
    // Kept apart from stream_config_, which set_device() can change while the samples still have
    // the old rate.
    recording_rate_ = cfg.sample_rate;
    use_ = use;
    if (use == CaptureUse::Dictation) wait_for_first_audio();
    return {};
}

// Returns on the first kept frame, on a stream error or at the deadline. None of these fails the
// start; a silent device only earns a warning.
void AudioCapture::wait_for_first_audio() const {
    // Polled: the capture thread may not wait on anything, so it signals
    // nothing; this runs on a blocking thread, never on an io thread.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + kFirstAudioWait;
    while (frames_captured_->load() == 0 && !stream_error_->load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kCaptureLogTarget,
                      "The input device delivered no audio {} ms after the start; recording on",
                      kFirstAudioWait.count());
            return;
        }
        std::this_thread::sleep_for(2ms);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log::debug(kCaptureLogTarget, "First audio {} ms after the stream started", waited.count());
}

// The rate the samples were recorded at wins over the configured one. With neither known it is
// 16000, which finish_stop() passes through unconverted.
std::uint32_t AudioCapture::rate_of_last_recording() const {
    if (recording_rate_) return *recording_rate_;
    if (stream_config_) return stream_config_->sample_rate;
    return 16000;
}

void AudioCapture::close_stream() {
    // The capture thread first (it reads what the device still holds), then
    // the collector, whose last round takes whatever the capture thread
    // wrote before it ended.
    if (stream_) {
        // Read before the reset, since the stream owns this value.
        last_scheduling_ = stream_->scheduling();
        log::debug(kCaptureLogTarget, "The capture thread ran at {}",
                   alsa::describe(last_scheduling_));
    }
    stream_.reset();
    collector_.reset();
    // Cleared last, so the final reads made while the stream closes are still kept; hand_over()
    // counts on this for a late capture thread. Callers that want them dropped clear it
    // beforehand.
    if (buffer_) buffer_->accepting.store(false);
}

void AudioCapture::log_losses() const {
    const std::uint32_t rate = rate_of_last_recording();
    if (buffer_->truncated.load()) {
        log::warn(kCaptureLogTarget, "Recording reached the {} s limit; later audio was dropped",
                  kMaxRecordingSeconds);
    }
    if (const auto lost = buffer_->lost_frames.load(); lost > 0) {
        log::warn(kCaptureLogTarget,
                  "This recording lost {} ms of audio in {} overrun(s); the capture thread ran "
                  "at {}",
                  frames_to_ms(lost, rate), buffer_->overrun_count.load(),
                  alsa::describe(last_scheduling_));
    }
    if (const auto short_by = buffer_->shortfall_frames.load(); short_by > 0) {
        log::info(kCaptureLogTarget,
                  "This recording is {} ms short of the time it took: the sound server dropped "
                  "or held back that much",
                  frames_to_ms(short_by, rate));
    }
}

// The path without a usable live conversion: resamples the whole recording at once, or passes it
// through if it is already at 16 kHz. `prepared` stays empty.
Result<CapturedAudio> AudioCapture::finish_stop(std::vector<float> copy) const {
    const std::uint32_t rate = rate_of_last_recording();
    log_losses();
    if (rate == 16000)
        return CapturedAudio{.samples = std::move(copy), .sample_rate = 16000, .prepared = {}};
    auto converted = resample_to_16k_mono(copy, rate);
    if (!converted) return fail(std::move(converted.error()));
    return CapturedAudio{.samples = std::move(*converted), .sample_rate = 16000, .prepared = {}};
}

// Needs the writes to have ended, either because the stream is closed or because hand_over()
// waited them out; samples written later would be missing. It prefers the live conversion, which
// has little left to do, and falls back to converting a copy of all samples.
Result<CapturedAudio> AudioCapture::finish_collected() {
    std::optional<LivePrep> prep;
    {
        // What the collector's last round left, then the preparation is ours.
        buffer_->feed_prep();
        std::lock_guard prep_lock(buffer_->prep_mutex);
        if (buffer_->prep_for_epoch == buffer_->prep_epoch) prep = std::move(buffer_->prep);
        // Moving out of an optional leaves it engaged, so the reset is needed: the collector may
        // still be running and must not feed the moved-from preparation.
        buffer_->prep.reset();
    }
    if (prep) {
        auto live = prep->finish();
        if (live) {
            log_losses();
            return CapturedAudio{.samples = std::move(live->samples),
                                 .sample_rate = 16000,
                                 .prepared = std::move(live->prepared)};
        }
        log::warn(kCaptureLogTarget, "Live conversion failed ({}); converting the whole recording",
                  live.error().to_string());
    }
    std::vector<float> copy;
    {
        std::lock_guard lock(buffer_->mutex);
        buffer_->collect_locked();
        copy = buffer_->samples;
    }
    return finish_stop(std::move(copy));
}

// With no stream, or a broken one, no more audio can come, so waiting is pointless and the answer
// is yes. Otherwise the last complete read must be later than the stop: asked at 5000 ns, a read
// at 4000 is too early and one at 6000 will do.
bool AudioCapture::last_audio_in(std::int64_t asked_ns) const {
    if (!stream_ || stream_error_->load()) return true;
    return stream_->read_up_to_ns() > asked_ns;
}

// Two ways to a complete recording: on time, it shuts acceptance, collects and closes the stream
// afterwards in the background; late, it closes the stream first and waits for its last reads.
Result<CapturedAudio> AudioCapture::hand_over(bool audio_in) {
    CaptureBuffer& buf = *buffer_;
    if (!audio_in) {
        // The capture thread is late (a busy machine): what the device holds
        // is audio from before the stop. Closing the stream ends the thread
        // after it has read all of it, still accepted.
        const auto waited = std::chrono::steady_clock::now();
        close_stream();
        log::info(kCaptureLogTarget,
                  "The capture thread was late at the stop; waited {} ms more for its last read",
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - waited)
                      .count());
        return finish_collected();
    }
    // Works together with the count in write(), which is raised before `accepting` is read: a
    // write either sees false and keeps nothing, or is already counted and waited for here. Past
    // the loop the ring gains no more samples.
    buf.accepting.store(false);
    while (buf.writes_under_way.load() != 0) std::this_thread::yield();
    auto out = finish_collected();
    close_in_background();
    return out;
}

// Moves the stream and collector out, so the result need not wait for their threads to end. The
// closure is copied, which a promise cannot be, so the parts sit behind a shared_ptr. closing_
// tells the next start when the device is free.
void AudioCapture::close_in_background() {
    if (!stream_ && !collector_) return;
    if (stream_) last_scheduling_ = stream_->scheduling();
    struct Closing {
        std::unique_ptr<alsa::InputStream> stream;
        std::unique_ptr<CaptureCollector> collector;
        std::promise<void> done;
    };
    auto closing = std::make_shared<Closing>();
    closing->stream = std::move(stream_);
    closing->collector = std::move(collector_);
    closing_ = closing->done.get_future();
    auto close = [closing] {
        // The capture thread first, then the collector (as close_stream).
        closing->stream.reset();
        closing->collector.reset();
        config::latency_trace_write("stop_capture_closed");
        closing->done.set_value();
    };
    // If no thread can be started, the closing happens right here and closing_ is ready on return.
    if (!runtime::spawn_detached_thread("orvel-capclose", close)) close();
}

// Returns at once if nothing is closing. Dropping the future afterwards makes a repeated call
// harmless.
void AudioCapture::wait_for_close() {
    if (!closing_.valid()) return;
    closing_.wait();
    closing_ = {};
    log::debug(kCaptureLogTarget, "The capture thread ran at {}", alsa::describe(last_scheduling_));
}

// Notes when the stop was asked, ahead of the handover. `accepting` stays set, so audio the device
// captured before that moment can still come in. A second call finds is_recording cleared and
// keeps the first instant.
void AudioCapture::mark_stop() {
    if (!buffer_->is_recording.load()) return;
    buffer_->is_recording.store(false);
    stop_marked_ns_ = capture_steady_ns();
}

// Waits for audio up to the marked instant, or up to now without a mark: marked at 100 ms and
// called at 130 ms, a read past 100 ms is enough. After kLastAudioWait it gives up polling, and
// hand_over() closes the stream to get the rest.
Result<CapturedAudio> AudioCapture::stop_recording_blocking() {
    const std::int64_t asked =
        std::exchange(stop_marked_ns_, std::nullopt).value_or(capture_steady_ns());
    buffer_->is_recording.store(false);
    if (!stream_) std::this_thread::sleep_for(kIdleCaptureStopWait);
    const auto deadline = std::chrono::steady_clock::now() + kLastAudioWait;
    bool in = last_audio_in(asked);
    while (!in && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        in = last_audio_in(asked);
    }
    config::latency_trace_write("stop_capture_last_audio");
    return hand_over(in);
}

// The same steps as stop_recording_blocking(), with timers instead of sleeps so the io thread
// stays free. The task uses `this` throughout, so the object must neither be moved nor destroyed
// before it ends.
runtime::Task<Result<CapturedAudio>> AudioCapture::stop_recording() {
    namespace asio = boost::asio;
    const std::int64_t asked =
        std::exchange(stop_marked_ns_, std::nullopt).value_or(capture_steady_ns());
    buffer_->is_recording.store(false);
    if (!stream_) {
        asio::steady_timer timer(co_await asio::this_coro::executor, kIdleCaptureStopWait);
        co_await timer.async_wait(asio::use_awaitable);
    }
    bool in = last_audio_in(asked);
    if (!in) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto deadline = std::chrono::steady_clock::now() + kLastAudioWait;
        while (!in && std::chrono::steady_clock::now() < deadline) {
            timer.expires_after(1ms);
            co_await timer.async_wait(asio::use_awaitable);
            in = last_audio_in(asked);
        }
    }
    config::latency_trace_write("stop_capture_last_audio");
    // Finishing the recording's conversion (and closing a late stream) may
    // take a moment: not on the io threads.
    auto self = this;
    co_return co_await runtime::blocking([self, in] { return self->hand_over(in); });
}

// The level is computed for the log alone and the result is returned unchanged. An empty recording
// skips it, which also avoids dividing by zero.
runtime::Task<Result<CapturedAudio>> AudioCapture::stop_and_get_test_result() {
    auto result = co_await stop_recording();
    if (result && !result->samples.empty()) {
        double acc = 0.0;
        for (float x : result->samples) acc += static_cast<double>(x) * x;
        const double rms = std::sqrt(acc / static_cast<double>(result->samples.size()));
        log::info(kCaptureLogTarget, "Test stopped: {} samples, RMS: {}, sample_rate: {}",
                  result->samples.size(), rms, result->sample_rate);
    }
    co_return result;
}

// Empties the ring itself, so the level includes audio newer than the collector's last round. The
// preparation misses nothing, since feed_prep() goes by prep_fed and picks these samples up later.
// Gives 0 as soon as a stop is marked.
float AudioCapture::get_current_recording_level() const {
    if (!buffer_->is_recording.load()) return 0.0f;
    const std::uint32_t rate = recording_rate_  ? *recording_rate_
                               : stream_config_ ? stream_config_->sample_rate
                                                : 16000;
    std::lock_guard lock(buffer_->mutex);
    buffer_->collect_locked();
    return recording_level(buffer_->samples, rate);
}

// A cheap test before the listing: without a chosen device, or with an id that maps to no capture
// node, there is nothing to look up.
bool AudioCapture::fallback_needs_listing(const std::optional<std::string>& configured_id) const {
    if (!has_device() || !configured_id) return false;
    return linux_capture_node_for_device_id(*configured_id).has_value();
}

bool AudioCapture::try_fallback_if_disconnected(const std::optional<std::string>& configured_id) {
    if (!fallback_needs_listing(configured_id)) return false;
    return try_fallback_if_disconnected(configured_id, list_linux_session_sources());
}

// Repeats the test, since a caller can pass in a listing of its own. True means the default device
// was selected; false means the microphone is present, no check applied, or the default could not
// be opened, which leaves the old device in place.
bool AudioCapture::try_fallback_if_disconnected(const std::optional<std::string>& configured_id,
                                                const Result<std::vector<AudioDevice>>& listing) {
    if (!fallback_needs_listing(configured_id)) return false;
    if (!listing) {
        // A list that cannot be read cannot show the microphone: capture
        // goes to the default source rather than on a device that may be gone.
        log::warn(kCaptureLogTarget, "Device list unavailable ({}); {} not confirmed present",
                  listing.error().message(), *configured_id);
    } else if (device_list_contains(*listing, *configured_id)) {
        return false;
    }
    if (!set_device("default")) return false;
    log::info(kCaptureLogTarget, "Audio device {} disconnected, fell back to default",
              *configured_id);
    return true;
}

}  // namespace orvel::audio
