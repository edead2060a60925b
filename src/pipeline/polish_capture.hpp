#pragma once
// The opt-in diagnostic record of one polish: what the model was sent, what
// it answered, what was kept and what was typed, one JSON line per dictation
// in diagnostics/llm-polish/sessions.jsonl. The file keeps the newest 100
// records (and at most 25 MiB); each long field is cut at 32 KiB.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "llm/captured_context.hpp"

namespace orvel::pipeline {

struct LlmPolishCaptureRecord {
    std::uint32_t schema_version = 1;
    std::string captured_at;  // RFC 3339, numeric offset
    struct Profile {
        std::string id;
        std::string name;
        bool improve_enabled = false;
        bool context_enabled = false;
        std::string app_content_depth;  // "off", "label", "focused", "extended"
        std::string ai_instructions;
    } dictation_profile;
    struct Timing {
        std::optional<std::uint32_t> recording_duration_ms;
        std::uint32_t stt_ms = 0;
        std::optional<std::uint32_t> llm_ms;
        std::uint32_t total_ms = 0;
    } timing;
    struct Stt {
        std::string provider;
        std::string model;
        std::string transcript;
    } stt;
    llm::CapturedContext context;
    struct Llm {
        std::string provider;
        std::string model;
        float temperature = 0.2f;
        std::string prompt_stack_version = "v8";
        std::string system_prompt;
        std::string user_message;
        std::optional<std::string> first_response;
        bool retry_used = false;
        std::optional<std::string> retry_system_prompt;
        std::optional<std::string> retry_response;
        std::string outcome;
        std::string text_kept_after_polish;
    } llm;
    std::string text_injected;

    // The record with every long field cut by truncate_capture_field.
    LlmPolishCaptureRecord truncated() const;
    nlohmann::ordered_json to_json() const;
};

// At most 32,768 bytes at a character boundary, then "\n…[truncated N chars]".
std::string truncate_capture_field(std::string_view text);

// Keeps the newest 100 non-blank lines, and drops the oldest while more than
// 26,214,400 bytes remain (one line always stays). Missing file: nothing.
Result<void> prune_sessions_file(const std::filesystem::path& file);

// Appends one record to `dir`/sessions.jsonl (the folder and its README made
// first) and prunes the file.
Result<void> append_session_to(const std::filesystem::path& dir,
                               const LlmPolishCaptureRecord& record);
// The same in the data directory's capture folder.
Result<void> append_session(const LlmPolishCaptureRecord& record);

}  // namespace orvel::pipeline
