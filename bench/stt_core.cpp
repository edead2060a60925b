// The speech-to-text core's own work around one request: turning a minute of
// samples into the WAV upload, cleaning a window's transcript of prompt
// echoes and silent words with a full vocabulary, and the catalog look-ups
// made per transcription. All of it should stay far below the request itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalog/queries.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/prompt_leak.hpp"
#include "stt/silence_trim.hpp"
#include "stt/vocabulary.hpp"

namespace {

using namespace orvel;

// Sample i is 0.3 * sin(0.05 * i), about 127 Hz at the 16000 samples per second used below. Its
// 0.3 peak is fifteen times the 0.02 passed to the silence filters.
std::vector<float> tone(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    return s;
}

// A dictionary large enough to fill the 800-character prompt.
std::string full_vocabulary_prompt() {
    std::vector<std::string> terms;
    // Steps of 7919 keep the terms distinct and make them longer: Term0, Term7919, up to
    // Term1575881. Together they hold 2055 characters, well past the prompt's limit.
    for (int i = 0; i < 200; ++i) terms.push_back("Term" + std::to_string(i * 7919));
    const std::vector<stt::VocabularyRule> rules;
    return *stt::build_transcription_vocabulary_prompt(terms, rules);
}

// Sixty repeats of a nine-word clause give 540 ordinary words. The two terms at the end also open
// the list in full_vocabulary_prompt, so the text closes on dictionary words.
std::string window_transcript() {
    std::string out;
    for (int i = 0; i < 60; ++i) out += "we deploy the service today and check the logs, ";
    return out + "Term0, Term7919.";
}

void BM_WavUploadOneMinute(benchmark::State& state) {
    const auto samples = tone(16000 * 60);
    for (auto _ : state) {
        auto wav = stt::wav_from_samples(samples, 16000);
        benchmark::DoNotOptimize(wav.data());
    }
    // Throughput counts the input at four bytes per float, 3,840,000 bytes per iteration, not the
    // size of the WAV.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(samples.size() * 4));
}
BENCHMARK(BM_WavUploadOneMinute)->Unit(benchmark::kMillisecond);

void BM_VocabularyPromptFromLargeDictionary(benchmark::State& state) {
    std::vector<std::string> terms;
    for (int i = 0; i < 2000; ++i) terms.push_back("Term" + std::to_string(i));
    const std::vector<stt::VocabularyRule> rules;
    for (auto _ : state) {
        auto prompt = stt::build_transcription_vocabulary_prompt(terms, rules);
        benchmark::DoNotOptimize(prompt);
    }
}
BENCHMARK(BM_VocabularyPromptFromLargeDictionary)->Unit(benchmark::kMicrosecond);

void BM_PromptLeakFullVocabulary(benchmark::State& state) {
    const std::string prompt = full_vocabulary_prompt();
    const std::string text = window_transcript();
    for (auto _ : state) {
        auto clean = stt::sanitize_prompt_leakage(text, prompt);
        benchmark::DoNotOptimize(clean);
    }
}
BENCHMARK(BM_PromptLeakFullVocabulary)->Unit(benchmark::kMicrosecond);

void BM_SilenceFiltersThirtySecondWindow(benchmark::State& state) {
    const auto samples = tone(16000 * 30);
    std::vector<stt::SttWord> words;
    std::string text;
    for (std::uint32_t i = 0; i < 90; ++i) {
        // Words start 330 apart and last 300, leaving gaps of 30. The last runs from 29370 to
        // 29670, which in milliseconds still lies inside the 30-second tone.
        words.push_back({"word" + std::to_string(i), i * 330, i * 330 + 300, 0});
        text += "word" + std::to_string(i) + " ";
    }
    for (auto _ : state) {
        // A fresh copy per round keeps any change the filters make to the words out of the next
        // round; the copying is part of the measured time. The second filter works on the first
        // one's text.
        auto w = words;
        auto t1 = stt::strip_trailing_silence_hallucination(text, w, samples, 0.02f, 16000);
        auto t2 = stt::strip_silent_word_runs(t1, w, samples, 0.02f, 16000);
        benchmark::DoNotOptimize(t2);
    }
}
BENCHMARK(BM_SilenceFiltersThirtySecondWindow)->Unit(benchmark::kMicrosecond);

void BM_CatalogLookupsPerTranscription(benchmark::State& state) {
    (void)catalog::support_file();  // the one-time parse is not what is measured
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalog::stt_strategy_for("Local", "moonshine_small"));
        benchmark::DoNotOptimize(catalog::stt_max_window_sec("local", "moonshine_small"));
        benchmark::DoNotOptimize(catalog::stt_overlap_sec("local", "moonshine_small"));
    }
}
// With no unit set, times are reported in the library's default, nanoseconds.
BENCHMARK(BM_CatalogLookupsPerTranscription);

// Parses the embedded JSON anew in each iteration, the cost that the look-up benchmark keeps out
// of its loop.
void BM_CatalogParse(benchmark::State& state) {
    for (auto _ : state) {
        auto file = catalog::parse_support_file(catalog::embedded_model_support_json());
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK(BM_CatalogParse)->Unit(benchmark::kMicrosecond);

}  // namespace
