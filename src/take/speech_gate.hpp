#pragma once
// The first stage of processing a recording: the speech settings this one
// dictation uses, the refusal of cloud speech for sensitive applications, the
// level and voiced-time measures, the filter chain, and the wall-clock
// time-out each transcription attempt gets.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/live_prep.hpp"
#include "audio/vad.hpp"
#include "config/model_ref.hpp"
#include "config/stt_config.hpp"
#include "history/daily_stats.hpp"

namespace orvel::pipeline {

inline constexpr const char* PIPELINE_LOG_TARGET = "orvel_voice";

inline constexpr std::string_view SENSITIVE_NEEDS_LOCAL_MESSAGE =
    "This app is marked sensitive. Install a local speech engine in Settings \u2192 Local "
    "providers before dictating here.";

// Below this much voice no speech service is asked at all.
inline constexpr std::uint32_t MIN_VOICED_MS = 100;

struct GateMeasures {
    float raw_peak = 0.0f;
    float filtered_peak = 0.0f;
    std::optional<std::uint32_t> voiced_ms;  // none unless the rate is 16 kHz
    bool skipped_transcription = false;
    std::optional<std::uint32_t> audio_length_ms;
};

// Largest absolute sample; 0 when empty, NaN never wins over a number.
float peak_of(std::span<const float> samples);
// 20 log10(peak), or -160 for a peak of at most 1e-9.
double level_dbfs(float peak);
// samples x 1000 / rate, saturated; none for rate 0 or under one millisecond.
std::optional<std::uint32_t> audio_length_ms(std::size_t samples, std::uint32_t rate);
// "speech_gate raw_peak_dbfs=... light_gain_db=... voiced_ms=... skipped_stt=..."
std::string speech_gate_log_line(const GateMeasures& m);

struct GateInput {
    config::STTConfig stt;       // the configuration's speech settings
    config::ModeModelRef voice;  // the active mode's resolved voice
    bool sensitive = false;      // the capture targets a sensitive application
    bool local_stt_ready = false;
    std::vector<float> samples;  // filtered in place
    // The kept recording, when `samples` is not given: copied only when
    // `prepared` cannot stand for the gate's own measures and filtering.
    std::shared_ptr<const std::vector<float>> recorded;
    std::shared_ptr<const audio::PreparedAudio> prepared;
    std::uint32_t sample_rate = 16000;
};

struct GatePassed {
    config::STTConfig stt;  // effective for this dictation
    audio::VADConfig vad;
    bool local = false;  // the local provider will need the application handle
    std::shared_ptr<const std::vector<float>> samples;  // filtered, shared by every attempt
    // The speech segments of `samples` under `vad`, when found while recording.
    std::shared_ptr<const std::vector<audio::SpeechSegment>> segments;
    std::uint32_t sample_rate = 16000;
    GateMeasures measures;
};

// A sensitive application without a local engine: nothing may leave the
// machine. The overlay shows the message (no re-transcription).
struct GateRefused {
    std::string overlay_message;
};

using GateOutcome = std::variant<GatePassed, GateRefused>;

GateOutcome run_speech_gate(GateInput input);

// The audio floor: base raised to what the recording's length needs, both
// capped by the maximum.
std::uint64_t apply_audio_transcription_floor(std::uint64_t base_secs, bool has_audio,
                                              std::uint32_t audio_ms, bool cloud,
                                              std::uint64_t max_secs);

// Where today's statistics came from.
enum class StatsSource { NoDatabase, NoRow, Row };

// The time-out from today's statistics row (learned when it holds at least
// three latencies), else the default of 75 s local / 45 s cloud.
std::chrono::seconds transcription_timeout_from_stats(
    const config::STTConfig& stt, StatsSource source,
    const std::optional<history::DailyStatsRow>& today, bool has_audio, std::uint32_t audio_ms);

// Reads today's UTC row from data.db; database problems give the default.
std::chrono::seconds calculate_transcription_timeout_with_stt(const config::STTConfig& stt,
                                                              bool has_audio,
                                                              std::uint32_t audio_ms);

}  // namespace orvel::pipeline
