// Throughput of the recording path after the stop: mix-down and 16 kHz
// conversion, the clean-up chain, speech segmentation and voiced time, each
// over one minute of audio. Compare the reported time with 60 s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/capture.hpp"
#include "audio/filter.hpp"
#include "audio/resample.hpp"
#include "audio/vad.hpp"
#include "audio/voice_presence.hpp"

namespace {

using namespace orvel::audio;

// Speech-like test signal: a buzzing 140 Hz source gated on and off at a
// syllable rate, plus a little hiss.
std::vector<float> speechlike(std::size_t n, double rate) {
    // The constant seed repeats the same random sequence on every run, so timings are compared
    // over the same input.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The envelope swings between 0 and 1 four times a second: at t = 1/16 s the sine is 1 and
        // env is 1, at t = 3/16 s the sine is -1 and env is 0.
        const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
        // The eight harmonics can sum to at most 1 + 1/2 + ... + 1/8, about 2.72, so the tone
        // stays below 0.55 in magnitude. The noise is added outside the envelope, so the quiet
        // gaps still contain hiss.
        out[i] = static_cast<float>(0.2 * env * v) + noise(rng);
    }
    return out;
}

void BM_MixdownAndResample48kStereo(benchmark::State& state) {
    const std::size_t frames = 48000 * 60;
    const auto mono = speechlike(frames, 48000);
    std::vector<float> stereo(frames * 2);
    // Frames are interleaved, left at 2i and right at 2i + 1, and both channels carry the same
    // sample.
    for (std::size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    for (auto _ : state) {
        auto block = mix_to_mono_f32(stereo, 2);
        auto out = resample_to_16k_mono(block, 48000);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel("60 s of 48 kHz stereo");
}
BENCHMARK(BM_MixdownAndResample48kStereo)->Unit(benchmark::kMillisecond);

void BM_Resample44k(benchmark::State& state) {
    const auto in = speechlike(44100 * 60, 44100);
    for (auto _ : state) benchmark::DoNotOptimize(resample_to_16k_mono(in, 44100));
    state.SetLabel("60 s of 44.1 kHz mono");
}
BENCHMARK(BM_Resample44k)->Unit(benchmark::kMillisecond);

void BM_FilterChain(benchmark::State& state) {
    const auto in = speechlike(16000 * 60, 16000);
    orvel::config::AudioFilterConfig cfg;
    for (auto _ : state) {
        state.PauseTiming();
        // The chain works on s itself, so each iteration needs a fresh copy; otherwise the second
        // one would filter audio that was already filtered. The copy is made while the timer is
        // paused.
        auto s = in;
        state.ResumeTiming();
        apply_filter_chain(s, cfg, 16000);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetLabel("60 s at 16 kHz");
}
BENCHMARK(BM_FilterChain)->Unit(benchmark::kMillisecond);

void BM_Vad(benchmark::State& state) {
    const auto in = speechlike(16000 * 60, 16000);
    // Built once before the loop, so the timing covers process alone.
    VADProcessor vad(VADConfig::for_preset(VADPreset::Balanced));
    for (auto _ : state) benchmark::DoNotOptimize(vad.process(in));
    state.SetLabel("60 s at 16 kHz");
}
BENCHMARK(BM_Vad)->Unit(benchmark::kMillisecond);

void BM_VoicedMs(benchmark::State& state) {
    const auto in = speechlike(16000 * 60, 16000);
    for (auto _ : state) benchmark::DoNotOptimize(voiced_ms(in, 16000));
    state.SetLabel("60 s at 16 kHz");
}
BENCHMARK(BM_VoicedMs)->Unit(benchmark::kMillisecond);

}  // namespace
