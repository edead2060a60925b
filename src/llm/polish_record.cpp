#include "llm/polish_record.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "llm/polish_capture.hpp"

namespace orvel::llm::polish_capture {

namespace {

using ojson = nlohmann::ordered_json;

ojson opt(const std::optional<std::string>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}
ojson opt(const std::optional<std::uint32_t>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

std::optional<std::string> cut(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return truncate_field(*v);
}

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string errno_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

std::string truncate_field(const std::string& text) {
    if (text.size() <= kFieldLimitBytes) return text;
    std::size_t c = kFieldLimitBytes;
    for (int back = 0; back < 3 && c > 0 && (static_cast<unsigned char>(text[c]) & 0xC0) == 0x80;
         ++back)
        --c;
    std::string out = text.substr(0, c);
    out += fmt::format("\n…[truncated {} chars]", utf8_chars(std::string_view(text).substr(c)));
    return out;
}

LlmPolishCaptureRecord LlmPolishCaptureRecord::truncated() const {
    LlmPolishCaptureRecord r = *this;
    r.dictation_profile.ai_instructions = truncate_field(r.dictation_profile.ai_instructions);
    r.stt.transcript = truncate_field(r.stt.transcript);
    auto& c = r.context;
    c.app_name = cut(c.app_name);
    c.app_text = cut(c.app_text);
    c.field_text = cut(c.field_text);
    c.selected_text = cut(c.selected_text);
    c.clipboard_text = cut(c.clipboard_text);
    c.system_info = cut(c.system_info);
    r.llm.system_prompt = truncate_field(r.llm.system_prompt);
    r.llm.user_message = truncate_field(r.llm.user_message);
    r.llm.first_response = cut(r.llm.first_response);
    r.llm.retry.system_prompt = cut(r.llm.retry.system_prompt);
    r.llm.retry.response = cut(r.llm.retry.response);
    r.llm.text_kept_after_polish = truncate_field(r.llm.text_kept_after_polish);
    r.text_injected = truncate_field(r.text_injected);
    return r;
}

std::string record_json_line(const LlmPolishCaptureRecord& r) {
    ojson j;
    j["schema_version"] = r.schema_version;
    j["captured_at"] = r.captured_at;
    const auto& p = r.dictation_profile;
    j["dictation_profile"] = {{"id", p.id},
                              {"name", p.name},
                              {"improve_enabled", p.improve_enabled},
                              {"context_enabled", p.context_enabled},
                              {"app_content_depth", p.app_content_depth},
                              {"ai_instructions", p.ai_instructions}};
    j["timing"] = {{"recording_duration_ms", opt(r.timing.recording_duration_ms)},
                   {"stt_ms", r.timing.stt_ms},
                   {"llm_ms", opt(r.timing.llm_ms)},
                   {"total_ms", r.timing.total_ms}};
    j["stt"] = {
        {"provider", r.stt.provider}, {"model", r.stt.model}, {"transcript", r.stt.transcript}};
    const auto& c = r.context;
    j["context"] = {{"app_name", opt(c.app_name)},
                    {"app_text", opt(c.app_text)},
                    {"field_text", opt(c.field_text)},
                    {"selected_text", opt(c.selected_text)},
                    {"clipboard_text", opt(c.clipboard_text)},
                    {"system_info", opt(c.system_info)}};
    const auto& l = r.llm;
    ojson llm;
    llm["provider"] = l.provider;
    llm["model"] = l.model;
    // The float's shortest text ("0.2"), not its double widening.
    if (std::isfinite(l.temperature))
        llm["temperature"] = ojson::parse(fmt::format("{}", l.temperature));
    else
        llm["temperature"] = nullptr;
    llm["prompt_stack_version"] = l.prompt_stack_version;
    llm["system_prompt"] = l.system_prompt;
    llm["user_message"] = l.user_message;
    llm["first_response"] = opt(l.first_response);
    llm["retry"] = {{"used", l.retry.used},
                    {"system_prompt", opt(l.retry.system_prompt)},
                    {"response", opt(l.retry.response)}};
    llm["outcome"] = l.outcome;
    llm["text_kept_after_polish"] = l.text_kept_after_polish;
    j["llm"] = std::move(llm);
    j["text_injected"] = r.text_injected;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> prune_sessions_file(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_error("Failed to read", path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r\n\f\v") != std::string::npos)
            lines.push_back(std::move(line));
    in.close();
    const auto size = std::filesystem::file_size(path, ec);
    if ((ec || size <= kMaxFileBytes) && lines.size() <= kMaxRecords) return {};
    std::size_t first = lines.size() > kMaxRecords ? lines.size() - kMaxRecords : 0;
    std::uintmax_t total = 0;
    for (std::size_t i = first; i < lines.size(); ++i) total += lines[i].size() + 1;
    while (lines.size() - first >= 2 && total > kMaxFileBytes) {
        total -= lines[first].size() + 1;
        ++first;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(errno_error("Failed to rewrite", path));
    for (std::size_t i = first; i < lines.size(); ++i) out << lines[i] << '\n';
    out.close();
    if (!out) return fail(errno_error("Failed to rewrite", path));
    return {};
}

Result<void> append_session(LlmPolishCaptureRecord record) {
    auto dir = ensure_capture_dir_and_readme();
    if (!dir) return std::unexpected(dir.error());
    const std::string line = record_json_line(record.truncated()) + "\n";
    const auto path = *dir / "sessions.jsonl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) return fail(errno_error("Failed to open", path));
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.close();
        if (!out) return fail(errno_error("Failed to write", path));
    }
    return prune_sessions_file(path);
}

}  // namespace orvel::llm::polish_capture
