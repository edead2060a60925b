#include "llm/polish_capture.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/text.hpp"
#include "config/paths.hpp"
#include "log/redact.hpp"

namespace orvel::llm::polish_capture {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path,
                     std::string_view detail) {
    return fmt::format("{} {}: {}", what, path.string(), detail);
}

}  // namespace

Result<std::filesystem::path> capture_dir() {
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    return *dir / "diagnostics" / "llm-polish";
}

std::string readme_text() {
    std::string t;
    t += "# Orvel LLM polish capture\n\n";
    t += "**Privacy:** This folder stores plaintext dictation transcripts, app context "
         "(including\nclipboard and selection when enabled), and full LLM prompts. Data stays "
         "on this machine\nand is never uploaded by Orvel. Turn the setting off and use **Clear "
         "sessions** when done.\n\n";
    t += fmt::format("**Schema version:** {}\n\n", kSchemaVersion);
    t += "## When a row is written\n\n";
    t += "A line is appended to `sessions.jsonl` only when **all** of the following are true:\n\n";
    t += "1. Settings → Advanced → Diagnostics → **Capture LLM polish sessions** is on\n";
    t += "2. The active dictation profile has **Context** enabled\n";
    t += "3. The pipeline actually calls the LLM (improve and/or context with a resolvable "
         "model)\n\n";
    t += "Improve-only profiles without context are not captured. Sensitive-app sessions "
         "skip\ncontext and LLM, so they are not captured either.\n\n";
    t += "This setting is independent of Advanced → Logging.\n\n";
    t += "## Pipeline (four text fields)\n\n";
    t += "Speech is transformed in stages. These fields are **not** synonyms:\n\n";
    t += "1. `stt.transcript` — Raw speech-to-text. Closest to what you said.\n";
    t += "2. `llm.first_response` — Exact text the model returned on the first polish call\n"
         "   (can be a rewrite, repetition loop, refusal, etc.).\n";
    t += "3. `llm.text_kept_after_polish` — What Orvel kept after the LLM step. Usually the\n"
         "   first (or retry) response; on failure or meta-refusal fallback this equals\n"
         "   `stt.transcript`.\n";
    t += "4. `text_injected` — After local formatting (snippets / light cleanup when "
         "applicable).\n   This is what gets typed into the target app. Compare to "
         "`stt.transcript` to see\n   \"I said X, I got Y.\"\n\n";
    t += "Flow: recording → `stt.transcript` → `context.*` → `llm.first_response` →\n"
         "`llm.text_kept_after_polish` → `text_injected`.\n\n";
    t += "## Field glossary\n\n";
    t += "| Field | Meaning |\n";
    t += "|-------|---------|\n";
    const std::pair<std::string, std::string> rows[] = {
        {"`schema_version`", fmt::format("Capture format version (`{}`).", kSchemaVersion)},
        {"`captured_at`", "UTC timestamp (RFC 3339) when the row was written."},
        {"`dictation_profile.id` / `.name`", "Active profile identifiers."},
        {"`dictation_profile.improve_enabled`", "Profile AI-improve toggle."},
        {"`dictation_profile.context_enabled`", "Profile context toggle."},
        {"`dictation_profile.app_content_depth`", "Off / label / focused / extended."},
        {"`dictation_profile.ai_instructions`",
         "Resolved profile prompt actually used (Base empty → default)."},
        {"`timing.recording_duration_ms`", "Length of the audio recording."},
        {"`timing.stt_ms`", "Wall time for speech-to-text."},
        {"`timing.llm_ms`", "Wall time for LLM call(s), including optional retry."},
        {"`timing.total_ms`", "Stop-processing start through text ready to inject."},
        {"`stt.provider` / `stt.model`", "Speech engine used for this session."},
        {"`stt.transcript`", "Raw STT text before polish."},
        {"`context.app_name`", "Foreground app label shared with the model."},
        {"`context.app_text`", "Broader app/window content when depth allows."},
        {"`context.field_text`", "Focused input field text (windowed)."},
        {"`context.selected_text`", "Highlighted selection."},
        {"`context.clipboard_text`", "Clipboard snapshot when enabled."},
        {"`context.system_info`", "Optional system info string."},
        {"`llm.provider` / `llm.model`", "Language model used for polish."},
        {"`llm.temperature`", fmt::format("Sampling temperature (`{}`).", kTemperatureText)},
        {"`llm.prompt_stack_version`",
         fmt::format("Prompt design label (currently `{}`).", kPromptStackVersion)},
        {"`llm.system_prompt`", "Exact system string sent to the model."},
        {"`llm.user_message`", "Exact user string (transcript + optional selection block)."},
        {"`llm.first_response`", "Model reply on the first call."},
        {"`llm.retry.used`", "Whether the strict meta-refusal retry ran."},
        {"`llm.retry.system_prompt` / `.response`", "Retry prompt and reply when used."},
        {"`llm.outcome`", "`success` \\| `retry_success` \\| `fallback_to_stt` \\| `error`."},
        {"`llm.text_kept_after_polish`", "Text after LLM decision, before local format."},
        {"`text_injected`", "Final string passed to the text injector."},
    };
    for (const auto& [field, meaning] : rows) t += "| " + field + " | " + meaning + " |\n";
    t += "\n## Using rows for prompt evals\n\n";
    t += "- Diff `stt.transcript` vs `text_injected` (and vs `llm.first_response`) for rewrite / "
         "hallucination cases.\n";
    t += "- Inspect `llm.system_prompt`, `dictation_profile.ai_instructions`, and `context` when "
         "meaning drifts.\n";
    t += "- Filter on `llm.outcome` and `llm.retry.used` for refusal / fallback paths.\n";
    t += "- Each line is one JSON object — stream with `jq` or any line-oriented eval "
         "harness.\n\n";
    t += "## Files\n\n";
    t += "- `README.md` — this file (rewritten when capture is turned on).\n";
    t += fmt::format(
        "- `sessions.jsonl` — one UTF-8 JSON object per line (max {} rows or ~25 MiB; oldest "
        "dropped).\n\n",
        kMaxRecords);
    t += "Turn the Diagnostics toggle off to stop writing. Use **Clear sessions** to wipe "
         "`sessions.jsonl`\nwithout removing this README.\n";
    return t;
}

Result<std::filesystem::path> ensure_capture_dir_and_readme() {
    auto dir = capture_dir();
    if (!dir) return dir;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(os_error("Failed to create", *dir, ec.message()));
    const auto readme = *dir / "README.md";
    std::ofstream out(readme, std::ios::binary | std::ios::trunc);
    if (!out) return fail(os_error("Failed to write", readme, std::strerror(errno)));
    const std::string text = readme_text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail(os_error("Failed to write", readme, std::strerror(errno)));
    return *dir;
}

Result<CaptureStatus> capture_status() {
    auto dir = capture_dir();
    if (!dir) return std::unexpected(dir.error());
    CaptureStatus st;
    const auto sessions = *dir / "sessions.jsonl";
    const auto readme = *dir / "README.md";
    st.dir_path = app_log::to_valid_utf8(dir->string());
    st.sessions_path = app_log::to_valid_utf8(sessions.string());
    st.readme_path = app_log::to_valid_utf8(readme.string());
    std::error_code ec;
    st.readme_present = std::filesystem::is_regular_file(readme, ec);
    (void)std::filesystem::status(sessions, ec);
    if (!ec) {
        std::ifstream in(sessions, std::ios::binary);
        std::string line;
        std::uint64_t count = 0;
        bool readable = static_cast<bool>(in);
        while (readable && std::getline(in, line)) {
            if (!text::is_valid_utf8(line)) {
                readable = false;
                break;
            }
            if (line.find_first_not_of(" \t\r\n\f\v") != std::string::npos) ++count;
        }
        if (in.bad()) readable = false;
        st.record_count = readable ? count : 0;
    }
    return st;
}

Result<void> clear_sessions() {
    auto dir = capture_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto sessions = *dir / "sessions.jsonl";
    std::error_code ec;
    (void)std::filesystem::symlink_status(sessions, ec);
    if (!ec) {
        std::ofstream out(sessions, std::ios::binary | std::ios::trunc);
        if (!out) return fail(os_error("Failed to clear", sessions, std::strerror(errno)));
    }
    (void)ensure_capture_dir_and_readme();
    return {};
}

}  // namespace orvel::llm::polish_capture
