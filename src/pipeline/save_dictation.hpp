#pragma once
// Keeping a record of a finished dictation before anything is inserted: the
// timing record, the history row (or, for a re-transcription, the row it came
// from), the recording in the background, the day's statistics and the
// payload of "transcription-saved". The window events and the last-capture
// link are the caller's; this is what needs no application state.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/modes.hpp"
#include "config/privacy_config.hpp"
#include "config/stt_config.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"
#include "history/timing.hpp"
#include "llm/captured_context.hpp"
#include "stt/stt.hpp"

namespace orvel::pipeline {

// The speech engine as the records name it: local when the mode is Local or
// the provider is "local" (any case).
history::PipelineEngineSnap pipeline_stt_snap(const config::STTConfig& stt, bool cold);

// The language model that a voice command called.
struct CommandLlmTiming {
    std::string provider;
    std::string model;
    std::uint32_t ms = 0;
};

// The timing record of a command-type row, as JSON text.
std::string pipeline_timing_command_json(const config::STTConfig& stt, std::uint32_t stt_latency_ms,
                                         bool engine_cold, std::uint32_t engine_start_ms,
                                         std::optional<std::uint32_t> context_ms,
                                         const CommandLlmTiming* llm,
                                         std::optional<std::uint32_t> mic_open_ms);

// What the polish step left for the records.
struct PolishRecord {
    history::PolishOutcome outcome = history::PolishOutcome::off;
    bool kept = false;
    std::optional<std::uint32_t> llm_ms;  // present when a request was made
    std::string provider_label;
    std::string model_label;
    std::optional<std::string> error;  // clipped with clip_polish_error
    std::optional<history::PolishScoresSnap> scores;
    std::optional<history::PolishRejectReason> reject;
};

// The timing record of a dictation (insert_ms is added after insertion).
history::PipelineTiming build_dictation_timing(const config::STTConfig& stt,
                                               const stt::TranscriptionResult& result,
                                               std::uint32_t stt_latency_ms,
                                               std::optional<std::uint32_t> context_ms,
                                               const PolishRecord& polish,
                                               bool press_enter_stripped,
                                               std::optional<std::uint32_t> mic_open_ms);

// Words: runs of characters that are not Unicode white space.
std::uint32_t count_words(std::string_view text);

struct DictationMetaInput {
    std::string final_text;
    std::uint32_t stt_latency_ms = 0;
    config::STTConfig stt;  // as the dictation used it
    std::string dictation_language;
    config::DictationMode mode;    // the active mode
    bool app_source_used = false;  // the effective app-content depth is not off
    llm::CapturedContext context;  // what the context capture found
    bool auto_activated = false;
    std::optional<std::string> timing_json;
    std::string raw_stt;
    std::optional<bool> fidelity_flag;
    std::vector<std::string> pieces;
    std::vector<stt::SttWord> words;
};

history::HistorySaveMeta dictation_history_meta(const DictationMetaInput& in);

struct TranscriptionSavedPayload {
    std::uint32_t latency_ms = 0;
    std::uint32_t words_count = 0;

    nlohmann::ordered_json to_json() const;
    bool operator==(const TranscriptionSavedPayload&) const = default;
};

struct DictationSaveRequest {
    std::string final_text;
    history::HistorySaveMeta meta;
    std::optional<std::string> target_app_name;
    std::optional<std::string> target_app_path;
    std::optional<std::uint32_t> duration_ms;
    // A re-transcription replaces the row the capture names and never saves
    // a recording.
    bool is_retranscription = false;
    std::optional<std::string> history_id;
    std::shared_ptr<const std::vector<float>> samples;
    std::uint32_t sample_rate = 16000;
    config::PrivacyConfig privacy;
    // The samples' recording for the new row, under way since the
    // transcript came; none: it is started here.
    std::shared_ptr<history::recording::NewRowRecording> recording;
    // Names the target application (AppState::app_names).
    db::AppResolver app_names;
};

struct DictationSaveOutcome {
    std::optional<std::string> entry_id;    // none when the row could not be stored
    std::optional<std::string> save_error;  // why not, for the user's notice
    bool recording_started = false;
    bool stats_recorded = false;
    // Present only when a row was stored: "transcription-saved" must not
    // announce a dictation the history does not have. "dictation-result"
    // goes out either way.
    std::optional<TranscriptionSavedPayload> saved_event;
};

// The recording of a dictation whose row `id` is still to be stored, under
// way from now on, kept as the privacy settings say.
std::shared_ptr<history::recording::NewRowRecording> start_new_row_recording(
    std::string id, std::shared_ptr<const std::vector<float>> samples, std::uint32_t sample_rate,
    const config::PrivacyConfig& privacy);

DictationSaveOutcome save_dictation(const DictationSaveRequest& request);

// After the insertion: adds its time to the stored record; a failure is
// logged at warning level.
void patch_insert_timing(const std::optional<std::string>& entry_id, std::uint32_t insert_ms);

}  // namespace orvel::pipeline
