/*
 * Turns one recording and its settings into filtered samples, measures and a time-out. The gate
 * first settles the effective speech settings, since the filter and the voice detection preset
 * come from them, then takes its measures from work done during recording or computes them itself.
 * The time-out functions stand apart from the gate: they start from today's average latency or a
 * fixed default, raise that by the length of the audio and cap it. No state is kept between calls.
 */
#include "take/speech_gate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "audio/filter.hpp"
#include "audio/voice_presence.hpp"
#include "common/text.hpp"
#include "db/database.hpp"
#include "log/log.hpp"

namespace orvel::pipeline {
namespace {

constexpr std::uint64_t kDefaultLocalSecs = 75;
constexpr std::uint64_t kDefaultCloudSecs = 45;

// Doubles to whole seconds: negative and NaN give 0, too large the maximum.
std::uint64_t saturating_secs(double v) {
    // Written as a negated test so that NaN, which fails the comparison, lands here too.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double, and casting a double that large to 64 bits is
    // undefined, so it is caught before the cast.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (float s : samples) {
        const float a = std::fabs(s);
        if (a > peak) peak = a;  // false for NaN
    }
    return peak;
}

double level_dbfs(float peak) {
    // Keeps log10 away from zero. A peak of 0.5 gives about -6.0, full scale 1.0 gives 0.
    if (!(peak > 1e-9f)) return -160.0;
    return 20.0 * std::log10(static_cast<double>(peak));
}

std::optional<std::uint32_t> audio_length_ms(std::size_t samples, std::uint32_t rate) {
    if (rate == 0) return std::nullopt;
    constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = samples;
    // Checked before multiplying, because the product would wrap around.
    if (n > kU64 / 1000) return std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t product = n * 1000;
    // 24000 samples at 16000 Hz give 1500 ms; 15 samples give 15000, less than the rate, so there
    // is no length.
    if (product < rate) return std::nullopt;
    const std::uint64_t ms = product / rate;
    if (ms > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

std::string speech_gate_log_line(const GateMeasures& m) {
    const double raw = level_dbfs(m.raw_peak);
    const double gain = level_dbfs(m.filtered_peak) - raw;
    return fmt::format(
        "speech_gate raw_peak_dbfs={:.1f} light_gain_db={:.1f} voiced_ms={} "
        "skipped_stt={}",
        raw, gain, m.voiced_ms ? std::to_string(*m.voiced_ms) : std::string("none"),
        m.skipped_transcription);
}

GateOutcome run_speech_gate(GateInput in) {
    GatePassed out;
    // Merged before the sensitive rule, so that a cloud voice from the active mode is still
    // overridden by it.
    out.stt = config::merge_stt_config_for_voice(std::move(in.stt), in.voice);
    if (in.sensitive) {
        if (!in.local_stt_ready) return GateRefused{std::string(SENSITIVE_NEEDS_LOCAL_MESSAGE)};
        out.stt.mode = config::STTMode::Local;
        out.stt.provider = "local";
        if (!out.stt.local_model || text::is_blank(*out.stt.local_model))
            out.stt.local_model = "sensevoice";
    }
    out.vad = audio::vad_config_for(out.stt.vad_preset);
    out.local = out.stt.mode == config::STTMode::Local;
    out.sample_rate = in.sample_rate;

    auto& m = out.measures;
    // Taken before the samples are moved out below; the audio length still needs it at the end.
    const std::size_t length = in.recorded ? in.recorded->size() : in.samples.size();
    if (in.prepared && in.prepared->fits(length, in.sample_rate, out.stt.audio_filter)) {
        // Worked out while recording, with these very settings.
        m.raw_peak = in.prepared->raw_peak;
        m.voiced_ms = in.prepared->voiced_ms;
        m.filtered_peak = in.prepared->filtered_peak;
        out.samples = in.prepared->filtered;
        // Segments hold only for the settings they were found with; on a mismatch they stay null
        // while the filtered samples are still used.
        if (in.prepared->vad == out.vad) out.segments = in.prepared->segments;
    } else {
        if (in.recorded) in.samples.assign(in.recorded->begin(), in.recorded->end());
        // The raw peak and the voiced time must be read before the filter chain, which changes the
        // samples in place.
        m.raw_peak = peak_of(in.samples);
        m.voiced_ms = audio::voiced_ms(in.samples, in.sample_rate);
        audio::apply_filter_chain(in.samples, out.stt.audio_filter, in.sample_rate);
        m.filtered_peak = peak_of(in.samples);
        out.samples = std::make_shared<const std::vector<float>>(std::move(in.samples));
    }
    // An unknown voiced time does not skip: 99 ms skips, 100 ms and none do not.
    m.skipped_transcription = m.voiced_ms && *m.voiced_ms < MIN_VOICED_MS;
    if (log::would_log(log::Level::Info))
        log::info(PIPELINE_LOG_TARGET, "{}", speech_gate_log_line(m));
    m.audio_length_ms = audio_length_ms(length, in.sample_rate);
    return out;
}

std::uint64_t apply_audio_transcription_floor(std::uint64_t base, bool has_audio,
                                              std::uint32_t audio_ms, bool cloud,
                                              std::uint64_t max_secs) {
    if (has_audio && audio_ms != 0) {
        // Rounded up: 12500 ms counts as 13 s, for a floor of 13 / 2 + 12 = 18 s in the cloud and
        // 4 * 13 + 25 = 77 s locally. The cloud floor stops growing at 20 s of audio, where it is
        // 22 s.
        const std::uint64_t secs = (std::uint64_t{audio_ms} + 999) / 1000;
        std::uint64_t floor = cloud ? std::min<std::uint64_t>(secs, 20) / 2 + 12 : 4 * secs + 25;
        floor = std::min(floor, max_secs);
        if (floor > base) {
            log::info(PIPELINE_LOG_TARGET,
                      "Transcription timeout: {}ms audio raises floor from {}s to {}s (cloud={})",
                      audio_ms, base, floor, cloud);
            base = floor;
        }
    }
    return std::min(base, max_secs);
}

std::chrono::seconds transcription_timeout_from_stats(
    const config::STTConfig& stt, StatsSource source,
    const std::optional<history::DailyStatsRow>& today, bool has_audio, std::uint32_t audio_ms) {
    const auto& t = stt.transcription_timeout;
    const bool local = stt.mode == config::STTMode::Local;
    const bool cloud = !local;
    const std::uint64_t fallback = local ? kDefaultLocalSecs : kDefaultCloudSecs;
    const std::uint64_t min_secs =
        local ? t.timeout_min_seconds_local : t.timeout_min_seconds_cloud;
    const std::uint64_t max_secs = t.timeout_max_seconds;
    auto to_duration = [](std::uint64_t s) {
        // The duration counts in a signed type, so a larger value would turn negative.
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return std::chrono::seconds(static_cast<std::int64_t>(std::min(s, kMax)));
    };

    if (source == StatsSource::NoDatabase) {
        log::debug(PIPELINE_LOG_TARGET, "Timeout: no DB, using default {}s", fallback);
    } else if (source == StatsSource::NoRow || !today) {
        log::debug(PIPELINE_LOG_TARGET, "Timeout: no stats for today, using default {}s", fallback);
    } else if (today->latency_count < 3 || !today->latency_avg_ms) {
        log::debug(PIPELINE_LOG_TARGET, "Timeout: only {} samples today, using default {}s",
                   today->latency_count, fallback);
    } else {
        const std::int64_t avg = *today->latency_avg_ms;
        // With an average of 4000 ms, a multiplier of 2 and a buffer of 10 the result is 10 + 4 *
        // 2 = 18 s before clamping.
        std::uint64_t secs =
            saturating_secs(static_cast<double>(t.timeout_buffer_seconds) +
                            (static_cast<double>(avg) / 1000.0) * t.timeout_multiplier);
        // A minimum above the maximum: the maximum wins.
        secs = std::min(std::max(secs, min_secs), max_secs);
        secs = apply_audio_transcription_floor(secs, has_audio, audio_ms, cloud, max_secs);
        log::info(PIPELINE_LOG_TARGET,
                  "Transcription timeout: avg {}ms -> {}s (clamped to [{}, {}])", avg, secs,
                  min_secs, max_secs);
        return to_duration(secs);
    }
    // The default skips the minimum but not the maximum. Its 45 s already exceeds the highest
    // cloud floor of 22 s, so audio length can raise only the local default.
    return to_duration(apply_audio_transcription_floor(std::min(fallback, max_secs), has_audio,
                                                       audio_ms, cloud, max_secs));
}

std::chrono::seconds calculate_transcription_timeout_with_stt(const config::STTConfig& stt,
                                                              bool has_audio,
                                                              std::uint32_t audio_ms) {
    auto conn = db::open_db();
    if (!conn)
        return transcription_timeout_from_stats(stt, StatsSource::NoDatabase, std::nullopt,
                                                has_audio, audio_ms);
    auto today = history::get_daily_stats(*conn, history::stats_compute::utc_date_offset(0));
    if (!today || !*today)
        return transcription_timeout_from_stats(stt, StatsSource::NoRow, std::nullopt, has_audio,
                                                audio_ms);
    return transcription_timeout_from_stats(stt, StatsSource::Row, *today, has_audio, audio_ms);
}

}  // namespace orvel::pipeline
