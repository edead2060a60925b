#pragma once
// `PipelineTiming`: how long each step of one dictation took, which engines
// ran and what became of the polish. Stored as compact JSON in the
// `pipeline_timing` column; the settings window parses that text itself, so
// the key names, their order and the value strings are fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "llm/polish_reject.hpp"

namespace orvel::history {

enum class PolishOutcome { kept, error, meta_fallback, truncated, passthrough, no_provider, off };
enum class SttEdit { joined, prompt_leak_removed, press_enter_stripped };
// Why the language model's first answer was refused by the answer checks.
using PolishRejectReason = llm::PolishRejectReason;

std::string_view to_text(PolishOutcome v);
std::string_view to_text(SttEdit v);
std::string_view to_text(PolishRejectReason v);
std::optional<PolishOutcome> polish_outcome_from_text(std::string_view text);
std::optional<SttEdit> stt_edit_from_text(std::string_view text);
std::optional<PolishRejectReason> polish_reject_from_text(std::string_view text);

struct PipelineEngineSnap {
    std::string provider;
    std::optional<std::string> model;
    std::optional<bool> cold;  // only ever true

    // The model trimmed, absent when blank; cold present only when true.
    static PipelineEngineSnap make(std::string provider, std::optional<std::string_view> model,
                                   bool cold);
    // A local engine without a model names "sensevoice"; a cloud one without
    // a model names none.
    static PipelineEngineSnap for_stt(std::string provider, bool is_local,
                                      const std::optional<std::string>& local_model,
                                      const std::optional<std::string>& cloud_model, bool cold);

    bool operator==(const PipelineEngineSnap&) const = default;
};

struct PolishScoresSnap {
    float kept = 0;   // 0..1, two decimals
    float added = 0;  // 0..1, two decimals
    std::uint16_t spoken_words = 0;
    std::uint16_t added_words = 0;

    bool operator==(const PolishScoresSnap&) const = default;
};

// Clamped to [0, 1] and rounded to two decimals, half away from zero.
float round_score(float score);

struct PipelineTiming {
    std::uint32_t v = 1;
    std::optional<std::uint32_t> mic_open_ms;
    std::optional<std::uint32_t> engine_ms;
    std::uint32_t stt_ms = 0;
    std::optional<std::uint32_t> context_ms;
    std::optional<std::uint32_t> llm_ms;
    std::optional<std::uint32_t> insert_ms;
    std::uint32_t total_ms = 0;
    PipelineEngineSnap stt;
    std::optional<PipelineEngineSnap> llm;
    std::optional<bool> llm_kept;
    std::optional<PolishOutcome> polish;
    std::optional<std::string> polish_error;
    std::vector<SttEdit> stt_edits;
    std::optional<PolishScoresSnap> polish_scores;
    std::optional<PolishRejectReason> polish_reject;

    // Saturating sum of the six step times; absent ones count 0.
    std::uint32_t sum_of_times() const;
    void recompute_total() { total_ms = sum_of_times(); }
    // Present only when not 0; the total follows.
    void set_mic_open_ms(std::uint32_t ms);
    void set_insert_ms(std::uint32_t ms);

    // One compact object, keys in field order; times that are absent or 0 and
    // absent optionals are left out. Nothing when the text cannot be written.
    std::optional<std::string> to_json() const;
    // Strict reading: required keys, known value strings, no repeated keys;
    // unknown keys are skipped.
    static Result<PipelineTiming> from_json(std::string_view text);

    bool operator==(const PipelineTiming&) const = default;
};

// What changed between the transcript's pieces and its final text.
std::vector<SttEdit> stt_edits_for(const std::vector<std::string>& pieces,
                                   std::string_view final_text, bool press_enter_stripped);

// Trimmed, and cut to 300 characters followed by "…" when longer.
std::string clip_polish_error(std::string_view error_text);

}  // namespace orvel::history
