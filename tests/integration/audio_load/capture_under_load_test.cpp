// Capture must not lose audio while the machine is busy the way a parallel
// compile makes it busy (every core, memory and disk). Each take feeds a
// known sequence of numbered tone bursts into the PipeWire test microphone
// and counts, from where the bursts land in the recording, how many samples
// were lost between the first and the last. arecord records every take at
// the same time through the same ALSA device, rate and format: the reference
// that shows the sound server delivered the whole sequence.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/resample.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/load_stress.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

// The sequence, at the microphone's 16 kHz: 100 ms of silence, then 30
// segments of 50 ms (40 ms of a tone whose pitch numbers the segment, 10 ms
// of silence), then 200 ms of silence. 1.8 s in all: the microphone's FIFO
// takes it in one write, so the feeder is never late.
constexpr std::size_t kRate = 16000;
constexpr std::size_t kLead = 1600;
constexpr std::size_t kSegment = 800;
constexpr std::size_t kBurst = 640;
constexpr std::size_t kSegments = 30;
constexpr std::size_t kTrail = 3200;
constexpr std::size_t kFed = kSegments * kSegment;
// 40 ms at 16 kHz, the capture's period: the most a take may be off by. A
// sound-server cycle the machine missed loses 21.3 ms (1024 frames at 48 kHz).
constexpr long kOnePeriod = 640;
constexpr int kTakes = 20;

double burst_hz(std::size_t k) {
    return 400.0 + 50.0 * static_cast<double>(k);
}

std::string tone_sequence_bytes() {
    std::vector<std::int16_t> s(kLead + kFed + kTrail, 0);
    constexpr std::size_t kFade = 16;
    for (std::size_t k = 0; k < kSegments; ++k) {
        const std::size_t start = kLead + k * kSegment;
        for (std::size_t i = 0; i < kBurst; ++i) {
            double gain = 1.0;
            if (i < kFade) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * i / kFade);
            if (kBurst - 1 - i < kFade)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (kBurst - 1 - i) / kFade);
            const double x = 0.5 * gain *
                             std::sin(2.0 * std::numbers::pi * burst_hz(k) *
                                      static_cast<double>(i) / static_cast<double>(kRate));
            s[start + i] = static_cast<std::int16_t>(std::lround(x * 32767.0));
        }
    }
    std::string out(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(s[i]);
        out[2 * i] = static_cast<char>(v & 0xff);
        out[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

// Power of one pitch over a Hann-windowed stretch (Goertzel).
double power_at(const float* x, std::size_t n, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / static_cast<double>(kRate);
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        const double s0 = hann * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Burst {
    std::size_t index;
    std::size_t onset;
};

// Whole bursts in a 16 kHz recording, with the segment number their pitch
// names. A burst cut by a gap is too short and left out.
std::vector<Burst> find_bursts(const std::vector<float>& s) {
    constexpr float kOn = 0.08f;
    constexpr std::size_t kQuietRun = 48;
    std::vector<Burst> out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::fabs(s[i]) < kOn) {
            ++i;
            continue;
        }
        const std::size_t onset = i;
        std::size_t last_loud = i, quiet = 0;
        while (i < s.size() && quiet < kQuietRun) {
            if (std::fabs(s[i]) >= kOn) {
                last_loud = i;
                quiet = 0;
            } else {
                ++quiet;
            }
            ++i;
        }
        const std::size_t length = last_loud + 1 - onset;
        if (length < kBurst - 80 || length > kBurst + 60) continue;
        constexpr std::size_t kSkip = 64, kWindow = 512;
        std::vector<double> power(kSegments);
        for (std::size_t k = 0; k < kSegments; ++k)
            power[k] = power_at(&s[onset + kSkip], kWindow, burst_hz(k));
        const auto best =
            static_cast<std::size_t>(std::max_element(power.begin(), power.end()) - power.begin());
        double second = 0.0;
        for (std::size_t k = 0; k < kSegments; ++k)
            if (k != best) second = std::max(second, power[k]);
        if (power[best] > 4.0 * second) out.push_back({best, onset});
    }
    return out;
}

// Samples of the sequence missing from a recording: bursts absent at either
// end plus the shortfall between the first and the last burst found.
// Positive: lost; negative: silence that was added.
struct Count {
    long lost = static_cast<long>(kFed);
    std::size_t bursts = 0;
    std::size_t first = 0, last = 0;  // segment numbers of the first and last burst found
    bool in_order = true;
};

Count count_samples(const std::vector<float>& recording) {
    const auto bursts = find_bursts(recording);
    Count c;
    c.bursts = bursts.size();
    if (bursts.empty()) return c;
    for (std::size_t j = 1; j < bursts.size(); ++j)
        if (bursts[j].index <= bursts[j - 1].index) c.in_order = false;
    const auto& first = bursts.front();
    const auto& last = bursts.back();
    c.first = first.index;
    c.last = last.index;
    const long expected_span = static_cast<long>((last.index - first.index) * kSegment);
    const long span = static_cast<long>(last.onset) - static_cast<long>(first.onset);
    c.lost = static_cast<long>(first.index * kSegment) +
             static_cast<long>((kSegments - 1 - last.index) * kSegment) + (expected_span - span);
    return c;
}

const char* arecord_format(alsa::SampleFormat f) {
    switch (f) {
        case alsa::SampleFormat::F32: return "FLOAT_LE";
        case alsa::SampleFormat::I16: return "S16_LE";
        case alsa::SampleFormat::U16: return "U16_LE";
        default: return nullptr;
    }
}

// Whole frames of one sample type from a raw file.
template <typename T>
std::vector<T> raw_samples(const std::string& raw, std::uint16_t channels) {
    std::vector<T> v(raw.size() / sizeof(T) / channels * channels);
    std::memcpy(v.data(), raw.data(), v.size() * sizeof(T));
    return v;
}

// arecord's raw file at the stream's rate and format, as 16 kHz mono.
std::vector<float> reference_samples(const std::string& raw, const alsa::StreamConfig& cfg) {
    std::vector<float> mono;
    switch (cfg.format) {
        case alsa::SampleFormat::F32:
            mono = mix_to_mono_f32(raw_samples<float>(raw, cfg.channels), cfg.channels);
            break;
        case alsa::SampleFormat::I16:
            mono = mix_to_mono_i16(raw_samples<std::int16_t>(raw, cfg.channels), cfg.channels);
            break;
        case alsa::SampleFormat::U16:
            mono = mix_to_mono_u16(raw_samples<std::uint16_t>(raw, cfg.channels), cfg.channels);
            break;
        default: break;
    }
    auto converted = resample_to_16k_mono(mono, cfg.sample_rate);
    return converted ? std::move(*converted) : std::vector<float>{};
}

// The load keeps every core busy, so a reader of normal priority that the
// device wakes can wait hundreds of milliseconds for a processor: the
// capture thread raises its priority where the system grants that, and its
// device buffer holds two seconds where it does not.
// With little free memory the sound server's real-time thread in this
// process can also stall on first writes to the device ring's pages: the
// capture writes each page before the start.
TEST(CaptureUnderLoad, CountsStayExactWhileTheMachineIsBusy) {
    test::AudioStack stack;
    auto made = AudioCapture::create(VADConfig::for_preset(VADPreset::Balanced));
    ASSERT_TRUE(made);
    AudioCapture& capture = *made;
    ASSERT_TRUE(capture.set_device("default"));
    const alsa::StreamConfig cfg = *capture.stream_config();
    const std::uint32_t rate = cfg.sample_rate;
    const char* format = arecord_format(cfg.format);
    ASSERT_NE(format, nullptr);
    const std::string sequence = tone_sequence_bytes();
    const auto takes_dir = stack.env.make_dir("takes");

    struct Counts {
        Count ours, reference;
    };
    // Without load first: the measurement itself must count every sample.
    auto take = [&](int n) -> Counts {
        stack.pipewire.drain_microphone();
        // The reference runs from before the sequence to well after it and
        // then ends by itself.
        const auto raw = takes_dir / fmt::format("take-{}.raw", n);
        const std::size_t frames = rate * (sequence.size() / 2 / kRate + 3);
        test::SpawnOptions spawn;
        spawn.log = stack.env.logs_dir() / "arecord.log";
        test::PeerProcess arecord(
            {"arecord", "-q", "-D", "default", "-f", format, "-r", std::to_string(rate), "-c",
             std::to_string(cfg.channels), "-t", "raw", "-s", std::to_string(frames), raw.string()},
            spawn);
        const bool reference_runs = test::wait_until(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(raw, ec) > 0 && !ec;
            },
            10s, 5ms);
        EXPECT_TRUE(reference_runs) << "arecord recorded nothing: " << test::log_tail(spawn.log);
        auto started = capture.start_recording();
        EXPECT_TRUE(started) << (started ? "" : started.error().message());
        if (!started) return {};
        auto feed = stack.pipewire.feed_async(sequence, 10s);
        // Read the level the way the overlay's meter does while waiting for
        // the microphone to take the whole sequence, and then for a tenth of
        // a second more of recording.
        const int fifo =
            ::open(stack.pipewire.microphone_fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        auto fifo_empty = [&] {
            int waiting = 0;
            return feed->wait() && fifo >= 0 && ::ioctl(fifo, FIONREAD, &waiting) == 0 &&
                   waiting == 0;
        };
        test::wait_until(
            [&] {
                (void)capture.get_current_recording_level();
                return fifo_empty();
            },
            6s, 20ms);
        if (fifo >= 0) ::close(fifo);
        const auto wanted = capture.frames_captured()->load() + rate / 10;
        test::wait_until(
            [&] {
                (void)capture.get_current_recording_level();
                return capture.frames_captured()->load() >= wanted;
            },
            3s, 20ms);
        auto out = capture.stop_recording_blocking();
        EXPECT_TRUE(out) << (out ? "" : out.error().message());
        feed.reset();
        const auto ended = arecord.wait_exit(20s);
        EXPECT_TRUE(ended && ended->ok()) << "arecord: " << test::log_tail(spawn.log);
        arecord.stop();
        if (!out) return {};
        Counts c{count_samples(out->samples),
                 count_samples(reference_samples(test::read_file(raw), cfg))};
        std::printf(
            "take %d: %zu bursts (%zu..%zu), %ld samples lost (%llu frames short); "
            "arecord %zu bursts, %ld lost\n",
            n, c.ours.bursts, c.ours.first, c.ours.last, c.ours.lost,
            static_cast<unsigned long long>(capture.frames_short()), c.reference.bursts,
            c.reference.lost);
        std::filesystem::remove(raw);
        return c;
    };
    const Counts quiet = take(0);
    EXPECT_TRUE(quiet.ours.in_order);
    EXPECT_LE(std::labs(quiet.ours.lost), kOnePeriod);
    EXPECT_LE(std::labs(quiet.reference.lost), kOnePeriod);
    EXPECT_EQ(capture.frames_lost(), 0u);

    test::LoadStressOptions load;
    load.length = 115s;
    load.memory_mb = 1024;
    const auto load_dir = stack.env.make_dir("load");
    std::optional<test::LoadStress> stress;
    stress.emplace(load_dir, load);
    auto& log = test::CapturedLog::instance();
    log.clear();
    std::vector<long> lost, reference_lost;
    for (int n = 1; n <= kTakes; ++n) {
        // A slow machine takes longer than one load's two minutes for the
        // takes: every take still runs under load.
        if (!stress->running()) {
            stress.reset();
            stress.emplace(load_dir, load);
        }
        const Counts c = take(n);
        EXPECT_TRUE(c.ours.in_order) << "take " << n;
        // The capture itself lost nothing: no overrun, no sample its
        // readers were too slow for.
        EXPECT_EQ(capture.frames_lost(), 0u) << "take " << n;
        lost.push_back(c.ours.lost);
        reference_lost.push_back(c.reference.lost);
    }
    EXPECT_EQ(log.count_starting_with("Audio input overrun"), 0u);
    EXPECT_EQ(log.count_starting_with("Audio capture fell behind"), 0u);
    auto figures = [](const std::vector<long>& takes, const char* who) {
        long total = 0, worst = 0;
        int off = 0;
        for (long l : takes) {
            total += std::max(0L, l);
            worst = std::max(worst, std::labs(l));
            if (std::labs(l) > kOnePeriod) ++off;
        }
        std::printf(
            "under load, %s: %d of %d takes off by more than %ld samples; %ld samples lost in "
            "all (%ld ms), worst take %ld samples\n",
            who, off, kTakes, kOnePeriod, total, total * 1000 / static_cast<long>(kRate), worst);
    };
    figures(lost, "capture");
    figures(reference_lost, "arecord");
    // Every take holds the whole sequence within one period, and never adds
    // silence. (A machine busier still than this load can make the server
    // itself lose cycles; arecord then shows it, and the capture is only
    // held to lose no more. arecord can also miss cycles of its own that
    // the capture does not: that is no fault of the capture's.)
    for (int n = 0; n < kTakes; ++n) {
        EXPECT_GE(lost[n], -kOnePeriod) << "take " << n + 1;
        EXPECT_LE(lost[n], std::max(reference_lost[n], 0L) + kOnePeriod) << "take " << n + 1;
        if (std::labs(reference_lost[n]) <= kOnePeriod) {
            EXPECT_LE(std::labs(lost[n]), kOnePeriod) << "take " << n + 1;
        }
    }
}

}  // namespace
}  // namespace orvel::audio
