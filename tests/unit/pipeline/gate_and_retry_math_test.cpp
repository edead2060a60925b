/*
 * Checks the numbers around a transcription attempt with fixed inputs: how deadlines grow, which
 * progress text is due, how loud and long a recording is, and how audio length raises the
 * time-out. The speech gate is also run as a whole. It takes its input by move and returns a
 * variant that either passes the samples on with their measures and chosen engine, or refuses with
 * a message for the overlay.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pipeline/ticker.hpp"
#include "pipeline/transcription.hpp"
#include "take/speech_gate.hpp"

namespace orvel::pipeline {
namespace {

// Halves round up: 45 * 1.5 = 67.5 gives 68, and 1 gives 2. The second argument caps the result,
// and zero stays zero.
TEST(Deadlines, GrowByHalfUpToTheCap) {
    // 45 s, then 68 s and 102 s when the maximum allows it.
    EXPECT_EQ(next_deadline_secs(45, 300), 68u);
    EXPECT_EQ(next_deadline_secs(68, 300), 102u);
    EXPECT_EQ(next_deadline_secs(45, 60), 60u);
    EXPECT_EQ(next_deadline_secs(60, 60), 60u);
    EXPECT_EQ(next_deadline_secs(1, 10), 2u);
    EXPECT_EQ(next_deadline_secs(0, 10), 0u);
    // Three times this input no longer fits in 64 bits. The result equals the input, so the
    // deadline stops growing instead of wrapping round to a tiny one.
    EXPECT_EQ(next_deadline_secs(std::numeric_limits<std::uint64_t>::max() / 2,
                                 std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max() / 2);
    EXPECT_EQ(backoff_secs(1), 1u);
    EXPECT_EQ(backoff_secs(2), 2u);
}

TEST(Ticker, MessageTable) {
    struct Case {
        std::uint32_t attempt, elapsed, expected;
        bool voice_edit;
        std::optional<std::string> message;
    };
    // The rows fit a slow mark at half the expected time, rounded down, but not below 8 s: 45
    // gives 22, 18 gives 9, and 12 gives 8 rather than 6. A first attempt stays silent for two
    // seconds. A retry shows its number from the first second and keeps it even when slow.
    const Case cases[] = {
        {1, 1, 45, false, std::nullopt},        {1, 2, 45, false, std::nullopt},
        {1, 3, 45, false, "Transcribing"},      {1, 21, 45, false, "Transcribing"},
        {1, 22, 45, false, "Slow response..."}, {1, 3, 45, true, "Transforming..."},
        {1, 7, 12, false, "Transcribing"},      {1, 8, 12, false, "Slow response..."},
        {1, 9, 18, false, "Slow response..."},  {2, 1, 45, false, "Retry 2/3"},
        {3, 40, 45, false, "Retry 3/3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ticker_message(c.attempt, c.elapsed, c.expected, c.voice_edit), c.message)
            << c.attempt << " " << c.elapsed << " " << c.expected;
}

TEST(SpeechGate, Measures) {
    // The scale has a floor at -160 dB. Zero would otherwise give minus infinity, and 1e-10 would
    // give -200.
    EXPECT_EQ(level_dbfs(0.0f), -160.0);
    EXPECT_EQ(level_dbfs(1e-10f), -160.0);
    EXPECT_NEAR(level_dbfs(0.5f), -6.0206, 1e-3);
    // The peak is the largest absolute value, so -0.4 counts as 0.4, and the NaN is passed over
    // instead of spoiling the result.
    const std::vector<float> with_nan = {0.1f, std::nanf(""), -0.4f};
    EXPECT_FLOAT_EQ(peak_of(with_nan), 0.4f);
    EXPECT_EQ(peak_of({}), 0.0f);

    EXPECT_EQ(audio_length_ms(16000, 16000), 1000u);
    // Sixteen samples at 16 kHz are exactly 1 ms. Fifteen don't reach a whole millisecond and give
    // no length, as does a rate of zero, and a huge count is held at the 32-bit maximum.
    EXPECT_EQ(audio_length_ms(16, 16000), 1u);
    EXPECT_FALSE(audio_length_ms(15, 16000));
    EXPECT_FALSE(audio_length_ms(100, 0));
    EXPECT_EQ(audio_length_ms(std::numeric_limits<std::size_t>::max(), 1), 4294967295u);

    GateMeasures silent;
    EXPECT_EQ(
        speech_gate_log_line(silent),
        "speech_gate raw_peak_dbfs=-160.0 light_gain_db=0.0 voiced_ms=none skipped_stt=false");
    GateMeasures m;
    // The gain is the filtered peak minus the raw peak in dB: 0 - (-6.02) is printed as 6.0.
    m.raw_peak = 0.5f;
    m.filtered_peak = 1.0f;
    m.voiced_ms = 99;
    m.skipped_transcription = true;
    EXPECT_EQ(speech_gate_log_line(m),
              "speech_gate raw_peak_dbfs=-6.0 light_gain_db=6.0 voiced_ms=99 skipped_stt=true");
}

TEST(SpeechGate, SilenceIsMeasuredAndNeverSkippedWithoutVoicedTime) {
    GateInput in;
    in.samples.assign(8000, 0.0f);
    in.sample_rate = 44100;  // no voiced-time measure at this rate
    auto out = run_speech_gate(std::move(in));
    auto* passed = std::get_if<GatePassed>(&out);
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->measures.raw_peak, 0.0f);
    EXPECT_EQ(passed->measures.filtered_peak, 0.0f);
    EXPECT_FALSE(passed->measures.voiced_ms);
    EXPECT_FALSE(passed->measures.skipped_transcription);
    EXPECT_EQ(passed->samples->size(), 8000u);
}

TEST(SpeechGate, SensitiveApplications) {
    GateInput refused;
    refused.sensitive = true;
    refused.local_stt_ready = false;
    auto r = run_speech_gate(std::move(refused));
    ASSERT_TRUE(std::holds_alternative<GateRefused>(r));
    EXPECT_EQ(std::get<GateRefused>(r).overlay_message, SENSITIVE_NEEDS_LOCAL_MESSAGE);

    GateInput forced;
    forced.sensitive = true;
    forced.local_stt_ready = true;
    // Names a cloud vendor on purpose, so the local engine in the result can only come from the
    // sensitive flag overriding this choice.
    forced.voice = config::ModeModelRef{"openai", "whisper-1"};
    forced.samples.assign(160, 0.0f);
    auto f = run_speech_gate(std::move(forced));
    auto* passed = std::get_if<GatePassed>(&f);
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->stt.mode, config::STTMode::Local);
    EXPECT_EQ(passed->stt.provider, "local");
    EXPECT_EQ(passed->stt.local_model, "sensevoice");
    EXPECT_TRUE(passed->local);
}

TEST(Timeout, AudioFloor) {
    // With the fourth argument false, the rows fit 4 s per second of audio plus 25: 30 s of audio
    // gives 145, which beats the 75 passed in.
    EXPECT_EQ(apply_audio_transcription_floor(75, true, 30000, false, 300), 145u);
    EXPECT_EQ(apply_audio_transcription_floor(45, true, 60000, true, 300), 45u);
    EXPECT_EQ(apply_audio_transcription_floor(12, true, 1000, true, 60), 12u);
    EXPECT_EQ(apply_audio_transcription_floor(12, true, 6000, true, 60), 15u);
    // 10.2 s counts as 11 s.
    EXPECT_EQ(apply_audio_transcription_floor(6, true, 10200, false, 300), 69u);
    EXPECT_EQ(apply_audio_transcription_floor(6, true, 10000, false, 300), 65u);
    // The maximum has the last word: the audio asks for 145 s, but the limit of 30 holds. The next
    // row shows the same cap without any audio floor.
    EXPECT_EQ(apply_audio_transcription_floor(75, true, 30000, false, 30), 30u);
    EXPECT_EQ(apply_audio_transcription_floor(20, false, 0, true, 10), 10u);
}

}  // namespace
}  // namespace orvel::pipeline
