#pragma once
// The opt-in local record of how dictations were rewritten by the language
// model: the folder diagnostics/llm-polish in the data directory and the
// README that explains what it holds. Nothing here sends the folder anywhere.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace orvel::diagnostics::llm_polish_capture {

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kPromptStackVersion = "v8";
inline constexpr std::string_view kTemperatureText = "0.2";
inline constexpr std::size_t kMaxRecords = 100;

// <data dir>/diagnostics/llm-polish; creates nothing itself.
Result<std::filesystem::path> capture_dir();

// The README's full text.
std::string readme_text();

// Creates the folder with its missing parents and writes README.md in full
// (replacing earlier content); gives the folder.
Result<std::filesystem::path> ensure_capture_dir_and_readme();

}  // namespace orvel::diagnostics::llm_polish_capture
