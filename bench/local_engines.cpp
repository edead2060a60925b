// The local provider's own work around one exchange: building the audio
// message for a minute of speech (WebSocket payload or WAV upload), the warm
// path's status look-up, and reading a reply. All of it should stay far
// below the engine's recognition time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "stt/local/local_engine_manager.hpp"
#include "stt/local/local_protocol_http.hpp"
#include "stt/local/local_protocol_ws.hpp"

namespace {

using namespace orvel;

std::vector<float> minute() {
    std::vector<float> s(16000 * 60);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    return s;
}

void BM_WebSocketPayloadMinute(benchmark::State& state) {
    const auto samples = minute();
    for (auto _ : state) benchmark::DoNotOptimize(stt::websocket_payload(samples, 16000));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples.size() * 4));
}
BENCHMARK(BM_WebSocketPayloadMinute);

void BM_WhisperWavMinute(benchmark::State& state) {
    const auto samples = minute();
    for (auto _ : state) benchmark::DoNotOptimize(stt::whisper_wav(samples, 16000));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples.size() * 2));
}
BENCHMARK(BM_WhisperWavMinute);

void BM_WarmStatusLookup(benchmark::State& state) {
    stt::LocalModelManager manager;
    manager.set_status("sensevoice", stt::ModelStatus::running());
    for (auto _ : state) benchmark::DoNotOptimize(manager.get_status("sensevoice"));
}
BENCHMARK(BM_WarmStatusLookup);

void BM_ReadJsonReply(benchmark::State& state) {
    const std::string reply =
        R"({"lang":"<|en|>","emotion":"<|NEUTRAL|>","event":"<|Speech|>","text":"send an email )"
        R"(to john about the meeting tomorrow","timestamps":[0.1,0.5,0.9],"tokens":["send","an"]})";
    for (auto _ : state) benchmark::DoNotOptimize(stt::transcript_of_reply(reply, false));
}
BENCHMARK(BM_ReadJsonReply);

}  // namespace
