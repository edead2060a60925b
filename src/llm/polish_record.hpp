#pragma once
// One captured polish session as a line of sessions.jsonl, and the file's
// limits (per field, per file).
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace orvel::llm::polish_capture {

inline constexpr std::size_t kFieldLimitBytes = 32'768;
inline constexpr std::uintmax_t kMaxFileBytes = 26'214'400;

struct DictationProfileCapture {
    std::string id, name;
    bool improve_enabled = false;
    bool context_enabled = false;
    std::string app_content_depth = "off";
    std::string ai_instructions;
};

struct TimingCapture {
    std::optional<std::uint32_t> recording_duration_ms;
    std::uint32_t stt_ms = 0;
    std::optional<std::uint32_t> llm_ms;
    std::uint32_t total_ms = 0;
};

struct SttCapture {
    std::string provider, model, transcript;
};

struct ContextCapture {
    std::optional<std::string> app_name, app_text, field_text, selected_text, clipboard_text,
        system_info;
};

struct LlmRetryCapture {
    bool used = false;
    std::optional<std::string> system_prompt, response;
};

struct LlmCapture {
    std::string provider, model;
    float temperature = 0.2f;
    std::string prompt_stack_version = "v8";
    std::string system_prompt, user_message;
    std::optional<std::string> first_response;
    LlmRetryCapture retry;
    std::string outcome = "error";  // "success", "retry_success", "fallback_to_stt", "error"
    std::string text_kept_after_polish;
};

struct LlmPolishCaptureRecord {
    std::uint32_t schema_version = 1;
    std::string captured_at;  // UTC RFC 3339, "+00:00"
    DictationProfileCapture dictation_profile;
    TimingCapture timing;
    SttCapture stt;
    ContextCapture context;
    LlmCapture llm;
    std::string text_injected;

    // The fifteen long fields cut to the field limit.
    LlmPolishCaptureRecord truncated() const;
};

// The record's line (compact, keys in order, no newline).
std::string record_json_line(const LlmPolishCaptureRecord& record);

// At most 32,768 bytes, cut at a character boundary, with
// "\n…[truncated N chars]" naming the characters removed.
std::string truncate_field(const std::string& text);

// Keeps the newest 100 non-blank lines within 25 MiB (never fewer than one).
Result<void> prune_sessions_file(const std::filesystem::path& path);

// README and folder, the truncated record appended, then the prune.
Result<void> append_session(LlmPolishCaptureRecord record);

}  // namespace orvel::llm::polish_capture
