/*
 * Builds the records of a dictation and stores them. The timing builders and
 * dictation_history_meta turn engine, polish and mode data into a HistorySaveMeta, which
 * save_dictation then writes either over an existing row or as a new one. The outcome's entry_id
 * links the steps: it decides whether a saved event is produced, and patch_insert_timing uses such
 * an id later to add the insertion time. Recording and row are stored independently of each other,
 * so a new recording has to be told how its row fared.
 */
#include "pipeline/save_dictation.hpp"

#include <limits>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/latency_trace.hpp"
#include "config/privacy_config.hpp"
#include "config/settings_json.hpp"
#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "history/recording.hpp"
#include "log/log.hpp"
#include "take/speech_gate.hpp"

namespace orvel::pipeline {
namespace {

// Takes the engine's start time out of a cold run's latency, so that it is not counted as
// transcription. With cold set, 900 ms of latency and 600 ms of start leave 300; 500 and 600 give
// 0, because the unsigned subtraction would otherwise wrap to a huge number.
std::uint32_t stt_ms_less_engine(std::uint32_t latency, bool cold, std::uint32_t engine_ms) {
    if (!cold) return latency;
    return latency > engine_ms ? latency - engine_ms : 0;
}

// Treats a measured zero like no measurement, so the timing record holds either a positive
// duration or nothing.
std::optional<std::uint32_t> present(std::optional<std::uint32_t> v) {
    if (!v || *v == 0) return std::nullopt;
    return v;
}

template <class Json>
std::string dump_json(const Json& j) {
    // The replace handler puts U+FFFD in place of invalid UTF-8. With the default strict handler,
    // dump would throw on a badly encoded piece of text. The indent of -1 keeps the JSON on one
    // line.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

history::PipelineEngineSnap pipeline_stt_snap(const config::STTConfig& stt, bool cold) {
    const bool local =
        stt.mode == config::STTMode::Local || text::eq_ignore_ascii_case(stt.provider, "local");
    return history::PipelineEngineSnap::for_stt(std::string(text::trim(stt.provider)), local,
                                                stt.local_model, stt.cloud_transcription_model,
                                                cold);
}

std::string pipeline_timing_command_json(const config::STTConfig& stt, std::uint32_t stt_latency_ms,
                                         bool engine_cold, std::uint32_t engine_start_ms,
                                         std::optional<std::uint32_t> context_ms,
                                         const CommandLlmTiming* llm,
                                         std::optional<std::uint32_t> mic_open_ms) {
    history::PipelineTiming t;
    t.v = 1;
    t.stt_ms = stt_ms_less_engine(stt_latency_ms, engine_cold, engine_start_ms);
    // The start time is recorded only for a cold engine, matching the amount that
    // stt_ms_less_engine took off the line before.
    if (engine_cold && engine_start_ms != 0) t.engine_ms = engine_start_ms;
    t.context_ms = present(context_ms);
    // A null llm means that the command called no model, and all the model and polish fields keep
    // their defaults. When one was called, its answer is recorded as kept, since this path
    // receives no polish verdict.
    if (llm) {
        t.llm = history::PipelineEngineSnap::make(llm->provider, llm->model, false);
        t.llm_ms = present(llm->ms);
        t.llm_kept = true;
        t.polish = history::PolishOutcome::kept;
    }
    t.stt = pipeline_stt_snap(stt, engine_cold);
    t.mic_open_ms = present(mic_open_ms);
    t.recompute_total();
    // Yields an empty string when the record cannot be turned into JSON, so callers must be ready
    // for empty text.
    return t.to_json().value_or(std::string());
}

history::PipelineTiming build_dictation_timing(const config::STTConfig& stt,
                                               const stt::TranscriptionResult& result,
                                               std::uint32_t stt_latency_ms,
                                               std::optional<std::uint32_t> context_ms,
                                               const PolishRecord& polish,
                                               bool press_enter_stripped,
                                               std::optional<std::uint32_t> mic_open_ms) {
    history::PipelineTiming t;
    t.v = 1;
    // The presence of cold_start_ms marks the run as cold, not its value. A value of 0 still gives
    // a cold engine snapshot, but engine_ms stays unset and nothing is taken off the latency.
    const bool cold = result.cold_start_ms.has_value();
    const std::uint32_t engine = result.cold_start_ms.value_or(0);
    t.stt = pipeline_stt_snap(stt, cold);
    // The model is named only when a request was made and its provider is known. The test is on
    // presence, so a request timed at 0 ms still names the model, although present() then leaves
    // llm_ms out.
    if (polish.llm_ms && !text::is_blank(polish.provider_label)) {
        t.llm = history::PipelineEngineSnap::make(std::string(text::trim(polish.provider_label)),
                                                  polish.model_label, false);
    }
    if (cold && engine != 0) t.engine_ms = engine;
    t.stt_ms = stt_ms_less_engine(stt_latency_ms, cold, engine);
    t.context_ms = present(context_ms);
    t.llm_ms = present(polish.llm_ms);
    t.recompute_total();
    if (mic_open_ms) t.set_mic_open_ms(*mic_open_ms);
    if (polish.kept) t.llm_kept = true;
    t.polish = polish.outcome;
    t.polish_error = polish.error;
    t.polish_scores = polish.scores;
    t.polish_reject = polish.reject;
    t.stt_edits = history::stt_edits_for(result.pieces, result.text, press_enter_stripped);
    return t;
}

std::uint32_t count_words(std::string_view text) {
    // Clamps instead of casting straight away, since size_t can be wider than 32 bits and a plain
    // cast would drop the high bits.
    const auto n = text::split_white_space(text).size();
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// Flattens the mode, the speech settings and the captured context into the fields of a history
// row. The word count comes from the final text, not from raw_stt, so it reflects what polish and
// formatting left.
history::HistorySaveMeta dictation_history_meta(const DictationMetaInput& in) {
    history::HistorySaveMeta m;
    m.word_count = count_words(in.final_text);
    m.stt_latency_ms = in.stt_latency_ms;
    m.stt_mode = std::string(config::to_text(in.stt.mode));
    m.dictation_language = in.dictation_language;
    m.session_mode = in.mode.id;
    m.stt_provider = std::string(text::trim(in.stt.provider));
    m.active_mode_id = in.mode.id;
    // The mode with id "default" is stored as "Plain", whatever name it carries in the settings;
    // the other modes keep their own name.
    m.active_mode_name = in.mode.id == "default" ? std::string("Plain") : in.mode.name;
    m.improve_active = in.mode.improve_enabled;
    const auto& ctx = in.mode.context;
    // Context counts as active only when the mode both improves text and has its context enabled.
    // The flags in braces are matched by position, so a change to their order changes which source
    // each one stands for.
    m.context_sources = history::context_sources_json(
        in.mode.improve_enabled && ctx.enabled, in.context,
        {in.app_source_used, false, ctx.read_clipboard, false, ctx.include_system_info});
    m.auto_activated = in.auto_activated;
    m.pipeline_timing = in.timing_json;
    m.raw_stt = in.raw_stt;
    m.fidelity_flag = in.fidelity_flag;
    // Empty lists leave the field as it was constructed, so a row without pieces or words does not
    // carry an empty JSON array.
    if (!in.pieces.empty()) m.stt_replies = dump_json(nlohmann::json(in.pieces));
    if (!in.words.empty()) m.stt_words = dump_json(stt::words_to_json(in.words));
    return m;
}

nlohmann::ordered_json TranscriptionSavedPayload::to_json() const {
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so latency_ms comes before words_count in the output.
    j["latency_ms"] = latency_ms;
    j["words_count"] = words_count;
    return j;
}

namespace {

bool wants_recording(const DictationSaveRequest& req) {
    // The null check on samples comes last but is essential: both recording paths hand the pointer
    // on without testing it again.
    return !req.is_retranscription && req.privacy.keep_recordings && req.samples;
}

bool flac_wanted(const DictationSaveRequest& req) {
    return req.privacy.recording_format == config::RecordingFormat::flac;
}

}  // namespace

std::shared_ptr<history::recording::NewRowRecording> start_new_row_recording(
    std::string id, std::shared_ptr<const std::vector<float>> samples, std::uint32_t sample_rate,
    const config::PrivacyConfig& privacy) {
    // Copies the format and both retention limits out of the privacy settings, so the recording
    // holds no reference to them while it runs.
    history::recording::NewRowRecording::Keep keep;
    keep.flac_wanted = privacy.recording_format == config::RecordingFormat::flac;
    keep.recording_retention_days = privacy.recording_retention_days;
    keep.history_retention_days = privacy.history_retention_days;
    return history::recording::NewRowRecording::start(std::move(id), std::move(samples),
                                                      sample_rate, keep);
}

DictationSaveOutcome save_dictation(const DictationSaveRequest& req) {
    DictationSaveOutcome out;
    // The presence of history_id, not is_retranscription, chooses between replacing a row and
    // inserting one. The flag only affects whether a recording is wanted.
    if (req.history_id) {
        auto replaced =
            history::replace_transcription_body(*req.history_id, req.final_text, req.meta);
        if (!replaced) {
            log::error(PIPELINE_LOG_TARGET, "Failed to replace transcription: {}",
                       replaced.error().to_string());
            out.save_error = replaced.error().to_string();
        } else if (!*replaced) {
            log::error(PIPELINE_LOG_TARGET, "Failed to replace transcription: row not found");
        } else {
            out.entry_id = *req.history_id;
        }
    } else {
        history::SaveRequest save;
        save.text = req.final_text;
        save.meta = req.meta;
        save.target_app = req.target_app_name;
        save.target_app_path = req.target_app_path;
        save.duration_ms = req.duration_ms;
        save.history_retention_days = req.privacy.history_retention_days;
        save.app_names = req.app_names;
        // The recording is written on its own thread as soon as it is
        // encoded, before or after the row: the row does not wait for it.
        std::shared_ptr<history::recording::NewRowRecording> recording;
        if (wants_recording(req)) {
            // A recording already under way is reused, otherwise one starts here under a fresh
            // UUID. Either way the row takes the recording's id, which ties the two together; a
            // separately generated row id would leave the audio without its row.
            recording = req.recording ? req.recording
                                      : start_new_row_recording(new_uuid_v4(), req.samples,
                                                                req.sample_rate, req.privacy);
            save.id = recording->id();
        }
        auto id = history::save_transcription(save);
        config::latency_trace_write("history_row_inserted");
        if (!id) {
            log::error(PIPELINE_LOG_TARGET, "Failed to save transcription to DB: {}",
                       id.error().to_string());
            out.save_error = id.error().to_string();
            // Every recording taken up above gets exactly one verdict, row_lost or row_saved, once
            // the insert has returned. A new exit path between the insert and this point would
            // have to keep that up.
            if (recording) recording->row_lost();
        } else {
            out.entry_id = std::move(*id);
            if (recording) {
                recording->row_saved();
                out.recording_started = true;
            }
        }
    }

    // A row that already existed gets its recording after it, as before.
    if (req.history_id && out.entry_id && wants_recording(req)) {
        // Reached only for a replaced row whose request is not a re-transcription. This path works
        // from the samples alone and does not look at req.recording.
        history::recording::SaveJob job;
        job.entry_id = *out.entry_id;
        job.samples = req.samples;
        job.sample_rate = req.sample_rate;
        job.flac_wanted = flac_wanted(req);
        job.recording_retention_days = req.privacy.recording_retention_days;
        job.history_retention_days = req.privacy.history_retention_days;
        history::recording::spawn_save_then_prune(std::move(job));
        out.recording_started = true;
    }

    // Statistics do not depend on the row: they are attempted even when storing it failed. If the
    // database cannot be opened, stats_recorded simply stays false. The day is the current UTC
    // date, not the local one.
    if (auto conn = db::open_db()) {
        auto r =
            history::record_transcription_stats(*conn, history::stats_compute::utc_date_offset(0),
                                                req.meta.word_count, req.meta.stt_latency_ms);
        if (r) {
            out.stats_recorded = true;
        } else {
            log::error(PIPELINE_LOG_TARGET, "Failed to record daily stats: {}",
                       r.error().to_string());
        }
    }

    // Uses the same latency and word count as the row and the statistics, so the event agrees with
    // what was stored.
    if (out.entry_id)
        out.saved_event = TranscriptionSavedPayload{req.meta.stt_latency_ms, req.meta.word_count};
    return out;
}

void patch_insert_timing(const std::optional<std::string>& entry_id, std::uint32_t insert_ms) {
    // Without a stored row there is nothing to patch, so a dictation whose save failed passes
    // through here silently.
    if (!entry_id) return;
    if (auto r = history::patch_pipeline_insert_ms(*entry_id, insert_ms); !r)
        log::warn(PIPELINE_LOG_TARGET, "Failed to patch insert timing: {}", r.error().to_string());
}

}  // namespace orvel::pipeline
