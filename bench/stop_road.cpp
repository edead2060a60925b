// From the samples in hand to the first byte of the speech request, for 30 s
// of 48 kHz audio, against a loopback server that notes when the request's
// first byte arrives: the processing's own share of the stop road, without
// the program around it (bench/release_road.sh times the whole road a user
// waits for, from the key's release). The road: the recording's conversion to
// 16 kHz, the speech gate (peak, voiced time, clean-up chain), the
// time-out from today's statistics (a data.db), and the transcription job
// (provider, speech segments, WAV, HTTP). Not included: the capture's own
// drain, 25 to 70 ms of waits that its stop keeps by design.
//
// "whole" runs every step over the whole recording after the release, as
// the stop did before; "live" has fed the recording through the live
// preparation while it was recorded (outside the timing, as the collector
// does in 10 ms pieces) and finishes only the tail. Same run, same machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_prep.hpp"
#include "audio/resample.hpp"
#include "config/stt_config.hpp"
#include "pipeline/speech_provider.hpp"
#include "pipeline/transcription.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/cloud/groq.hpp"
#include "take/speech_gate.hpp"

namespace {

using namespace orvel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSeconds = 30;

// Speech-like: a buzzing source switched at a syllable rate, and hiss.
std::vector<float> recording() {
    std::vector<float> s(kRate * kSeconds);
    std::uint32_t noise = 7;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double on = std::sin(2 * std::numbers::pi * 2.5 * t) > -0.3 ? 1.0 : 0.02;
        double v = 0.0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
        noise = noise * 1664525u + 1013904223u;
        s[i] = static_cast<float>(0.2 * on * v +
                                  (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.004);
    }
    return s;
}

// Accepts one connection at a time, notes the arrival of each request's
// first byte, reads the request to its end and answers a transcription.
class FirstByteServer {
public:
    FirstByteServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FirstByteServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Clock::time_point first_byte() const {
        return Clock::time_point(Clock::duration(first_.load()));
    }

private:
    void run() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c) {
        std::string got;
        char buf[1 << 16];
        bool first = true;
        std::size_t need = std::string::npos;
        while (true) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (first) {
                first_.store(Clock::now().time_since_epoch().count());
                first = false;
            }
            got.append(buf, static_cast<std::size_t>(n));
            if (need == std::string::npos) {
                const auto end = got.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const auto cl = got.find("Content-Length: ");
                const std::size_t body =
                    cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
                need = end + 4 + body;
            }
            if (got.size() >= need) break;
        }
        const std::string reply_body = R"({"text":"ok","language":"english"})";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body;
        (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> first_{0};
    std::thread thread_;
};

struct Road {
    FirstByteServer server;
    std::filesystem::path dir;
    std::vector<float> audio = recording();
    config::STTConfig stt;
    std::shared_ptr<const pipeline::ProviderFactory> factory;

    Road() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        ::setenv("ORVEL_CONFIG_DIR", dir.c_str(), 1);
        stt.mode = config::STTMode::Cloud;
        stt.provider = "groq";
        stt::ServiceUrls urls;
        urls.groq = server.url();
        factory = std::make_shared<const pipeline::ProviderFactory>(
            [urls](const config::STTConfig& c, const pipeline::ProviderKeys& keys,
                   bool timestamps) -> Result<std::unique_ptr<stt::STTProvider>> {
                config::KeyMap map(keys.begin(), keys.end());
                return pipeline::create_provider_sync(c, &map, nullptr, timestamps, urls);
            });
    }
    ~Road() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // From the gate on: the same for both sides.
    void send(pipeline::GateInput gate, benchmark::State& state) {
        gate.stt = stt;
        gate.voice.provider = "groq";
        auto gated = pipeline::run_speech_gate(std::move(gate));
        auto* passed = std::get_if<pipeline::GatePassed>(&gated);
        if (!passed) {
            state.SkipWithError("gate refused");
            return;
        }
        const auto ms = passed->measures.audio_length_ms.value_or(0);
        benchmark::DoNotOptimize(
            pipeline::calculate_transcription_timeout_with_stt(passed->stt, ms > 0, ms));
        pipeline::TranscribeJob job;
        job.stt = passed->stt;
        job.api_keys["groq"] = "bench-key";
        job.samples = passed->samples;
        job.vad = passed->vad;
        job.sample_rate = passed->sample_rate;
        job.voiced_ms = passed->measures.voiced_ms;
        job.create_provider = factory;
        auto r = pipeline::run_transcribe_job(job);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
    }
};

Road& road() {
    static Road r;
    return r;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

void BM_ReleaseToFirstByte30s48k_Whole(benchmark::State& state) {
    Road& r = road();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto released = Clock::now();
        auto converted = audio::resample_to_16k_mono(r.audio, kRate);
        pipeline::GateInput gate;
        gate.samples = std::move(*converted);
        r.send(std::move(gate), state);
        ms.push_back(
            std::chrono::duration<double, std::milli>(r.server.first_byte() - released).count());
    }
    report(state, ms);
}
BENCHMARK(BM_ReleaseToFirstByte30s48k_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReleaseToFirstByte30s48k_Live(benchmark::State& state) {
    Road& r = road();
    std::vector<double> ms;
    const std::size_t piece = kRate / 100;
    const std::span<const float> all(r.audio);
    const std::size_t tail = all.size() - piece;
    for (auto _ : state) {
        state.PauseTiming();
        // While recording: the collector's 10 ms pieces, all but the last.
        auto prep = audio::LivePrep::create(kRate, config::AudioFilterConfig{});
        for (std::size_t at = 0; at < tail; at += piece)
            (void)prep->push(all.subspan(at, std::min(piece, tail - at)));
        state.ResumeTiming();
        const auto released = Clock::now();
        (void)prep->push(all.subspan(tail));
        auto live = prep->finish();
        pipeline::GateInput gate;
        gate.recorded = std::make_shared<const std::vector<float>>(std::move(live->samples));
        gate.prepared = live->prepared;
        r.send(std::move(gate), state);
        ms.push_back(
            std::chrono::duration<double, std::milli>(r.server.first_byte() - released).count());
    }
    report(state, ms);
}
BENCHMARK(BM_ReleaseToFirstByte30s48k_Live)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request body alone, as the uploads build it.

void BM_Wav30s16k_OnePass(benchmark::State& state) {
    const std::vector<float> s(16000 * kSeconds, 0.1f);
    for (auto _ : state) benchmark::DoNotOptimize(stt::wav_from_samples(s, 16000));
}
BENCHMARK(BM_Wav30s16k_OnePass)->Unit(benchmark::kMillisecond);

}  // namespace
