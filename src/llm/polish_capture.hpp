#pragma once
// The opt-in local record of how dictations were rewritten by the language
// model: the folder diagnostics/llm-polish in the data directory and the
// README that explains what it holds. Nothing here sends the folder anywhere.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace orvel::llm::polish_capture {

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kPromptStackVersion = "v8";
inline constexpr std::string_view kTemperatureText = "0.2";
inline constexpr std::size_t kMaxRecords = 100;

// <data dir>/diagnostics/llm-polish; creates nothing itself.
Result<std::filesystem::path> capture_dir();

// The README's full text.
std::string readme_text();

struct CaptureStatus {
    std::string dir_path;
    std::string sessions_path;
    std::string readme_path;
    bool readme_present = false;
    std::uint64_t record_count = 0;  // non-blank lines of sessions.jsonl
};

// Reads the folder's state; creates nothing.
Result<CaptureStatus> capture_status();

// Empties sessions.jsonl (when it exists; a missing one is not created) and
// rewrites the README.
Result<void> clear_sessions();

// Creates the folder with its missing parents and writes README.md in full
// (replacing earlier content); gives the folder.
Result<std::filesystem::path> ensure_capture_dir_and_readme();

}  // namespace orvel::llm::polish_capture
