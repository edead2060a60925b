/*
 * Keeps a bounded log of polish records in a folder, one line of JSON per record. append_session
 * gets the folder and hands over to append_session_to, which rewrites the README, cuts the long
 * fields on a copy of the record, turns that copy into a line, appends it and then prunes the
 * file. The steps share no state but the files themselves and take no lock, so calls on one folder
 * must not overlap: pruning reads the whole file and writes it back. File failures come back as
 * Result errors.
 */
#include "pipeline/polish_capture.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/text.hpp"
#include "diagnostics/llm_polish_capture.hpp"

namespace orvel::pipeline {

namespace {

// Counted in bytes, not characters; the truncation marker comes on top of it.
constexpr std::size_t kFieldMaxBytes = 32768;
constexpr std::uintmax_t kFileMaxBytes = 26214400;
constexpr std::size_t kMaxLines = 100;

// An absent value becomes JSON null, so its key stays in the record and can be told apart from an
// empty string.
nlohmann::ordered_json opt_text(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}
template <class T>
nlohmann::ordered_json opt_num(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
std::optional<std::string> cut(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return truncate_capture_field(*s);
}

Result<void> write_readme(const std::filesystem::path& dir) {
    std::error_code ec;
    // A folder that already exists is no error here, so each append can call this.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));
    const auto readme = dir / "README.md";
    // The README is written anew on each call, so edits made to it by hand last only until the
    // next append.
    std::ofstream out(readme, std::ios::binary | std::ios::trunc);
    const std::string text = diagnostics::llm_polish_capture::readme_text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Checked after close, because buffered bytes may reach the file only then and a failed close
    // marks the stream as failed.
    if (!out)
        return fail(fmt::format("Failed to write {}: {}", readme.string(), std::strerror(errno)));
    return {};
}

}  // namespace

std::string truncate_capture_field(std::string_view text) {
    if (text.size() <= kFieldMaxBytes) return std::string(text);
    std::size_t c = kFieldMaxBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to the byte
    // that starts it. If a three-byte character begins at byte 32767, text[32768] is a
    // continuation byte and c becomes 32767, leaving the whole character out. Three steps suffice,
    // since a UTF-8 character has at most three such bytes. For 40,000 ASCII bytes c stays 32768
    // and the marker reports 7232 chars.
    for (int back = 0; back < 3 && c > 0 && (static_cast<unsigned char>(text[c]) & 0xC0) == 0x80;
         ++back)
        --c;
    const auto removed = text::char_count(text.substr(c));
    return fmt::format("{}\n\u2026[truncated {} chars]", text.substr(0, c), removed);
}

// Works on a copy, so the caller's record keeps its full texts. A new long text field has to be
// added here too, or it goes into the file uncut; ids, names and labels are left as they are.
LlmPolishCaptureRecord LlmPolishCaptureRecord::truncated() const {
    LlmPolishCaptureRecord r = *this;
    r.dictation_profile.ai_instructions =
        truncate_capture_field(r.dictation_profile.ai_instructions);
    r.stt.transcript = truncate_capture_field(r.stt.transcript);
    r.context.app_name = cut(r.context.app_name);
    r.context.app_text = cut(r.context.app_text);
    r.context.field_text = cut(r.context.field_text);
    r.context.selected_text = cut(r.context.selected_text);
    r.context.clipboard_text = cut(r.context.clipboard_text);
    r.context.system_info = cut(r.context.system_info);
    r.llm.system_prompt = truncate_capture_field(r.llm.system_prompt);
    r.llm.user_message = truncate_capture_field(r.llm.user_message);
    r.llm.first_response = cut(r.llm.first_response);
    r.llm.retry_system_prompt = cut(r.llm.retry_system_prompt);
    r.llm.retry_response = cut(r.llm.retry_response);
    r.llm.text_kept_after_polish = truncate_capture_field(r.llm.text_kept_after_polish);
    r.text_injected = truncate_capture_field(r.text_injected);
    return r;
}

nlohmann::ordered_json LlmPolishCaptureRecord::to_json() const {
    using J = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the file.
    J j = J::object();
    j["schema_version"] = schema_version;
    j["captured_at"] = captured_at;
    J profile = J::object();
    profile["id"] = dictation_profile.id;
    profile["name"] = dictation_profile.name;
    profile["improve_enabled"] = dictation_profile.improve_enabled;
    profile["context_enabled"] = dictation_profile.context_enabled;
    profile["app_content_depth"] = dictation_profile.app_content_depth;
    profile["ai_instructions"] = dictation_profile.ai_instructions;
    j["dictation_profile"] = std::move(profile);
    J t = J::object();
    t["recording_duration_ms"] = opt_num(timing.recording_duration_ms);
    t["stt_ms"] = timing.stt_ms;
    t["llm_ms"] = opt_num(timing.llm_ms);
    t["total_ms"] = timing.total_ms;
    j["timing"] = std::move(t);
    J s = J::object();
    s["provider"] = stt.provider;
    s["model"] = stt.model;
    s["transcript"] = stt.transcript;
    j["stt"] = std::move(s);
    J c = J::object();
    c["app_name"] = opt_text(context.app_name);
    c["app_text"] = opt_text(context.app_text);
    c["field_text"] = opt_text(context.field_text);
    c["selected_text"] = opt_text(context.selected_text);
    c["clipboard_text"] = opt_text(context.clipboard_text);
    c["system_info"] = opt_text(context.system_info);
    j["context"] = std::move(c);
    J l = J::object();
    l["provider"] = llm.provider;
    l["model"] = llm.model;
    // The float's shortest decimal form ("0.2"), not its double widening.
    l["temperature"] =
        std::isfinite(llm.temperature) ? J::parse(fmt::format("{}", llm.temperature)) : J(nullptr);
    l["prompt_stack_version"] = llm.prompt_stack_version;
    l["system_prompt"] = llm.system_prompt;
    l["user_message"] = llm.user_message;
    l["first_response"] = opt_text(llm.first_response);
    J retry = J::object();
    retry["used"] = llm.retry_used;
    retry["system_prompt"] = opt_text(llm.retry_system_prompt);
    retry["response"] = opt_text(llm.retry_response);
    l["retry"] = std::move(retry);
    // A record whose outcome was never set is written as "error", so the key never holds an empty
    // string.
    l["outcome"] = llm.outcome.empty() ? std::string("error") : llm.outcome;
    l["text_kept_after_polish"] = llm.text_kept_after_polish;
    j["llm"] = std::move(l);
    j["text_injected"] = text_injected;
    return j;
}

Result<void> prune_sessions_file(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A size that can't be read, as for a missing file, means there is nothing to prune and counts
    // as success.
    if (ec) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(fmt::format("Failed to open {}: {}", file.string(), std::strerror(errno)));
    std::vector<std::string> lines;
    // Blank lines don't count towards the limit, and they leave the file only when it is rewritten
    // below.
    for (std::string line; std::getline(in, line);)
        if (!text::is_blank(line)) lines.push_back(std::move(line));
    in.close();
    size = std::filesystem::file_size(file, ec);
    // Without a size, the line count alone decides whether to prune.
    if (ec) size = 0;
    if (size <= kFileMaxBytes && lines.size() <= kMaxLines) return {};
    std::size_t first = lines.size() > kMaxLines ? lines.size() - kMaxLines : 0;
    std::uintmax_t total = 0;
    // The extra byte is the newline written after each line.
    for (std::size_t i = first; i < lines.size(); ++i) total += lines[i].size() + 1;
    // Two lines of 20,000,000 bytes total 40,000,002, so the older one goes and 20,000,001 remain.
    // A single line over the limit stays, because the loop needs at least two.
    while (lines.size() - first >= 2 && total > kFileMaxBytes) {
        total -= lines[first].size() + 1;
        ++first;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = first; i < lines.size(); ++i) out << lines[i] << '\n';
    out.close();
    if (!out)
        return fail(fmt::format("Failed to write {}: {}", file.string(), std::strerror(errno)));
    return {};
}

Result<void> append_session_to(const std::filesystem::path& dir,
                               const LlmPolishCaptureRecord& record) {
    if (auto made = write_readme(dir); !made) return made;
    const auto file = dir / "sessions.jsonl";
    // Indent -1 puts the JSON on one line, and newlines inside texts are escaped, so a record
    // can't spill over into a second line. The replace handler swaps invalid UTF-8 for U+FFFD
    // where the default one would throw.
    const std::string line = record.truncated().to_json().dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        if (!out)
            return fail(fmt::format("Failed to open {}: {}", file.string(), std::strerror(errno)));
        out << line << '\n';
        out.close();
        if (!out)
            return fail(fmt::format("Failed to write {}: {}", file.string(), std::strerror(errno)));
    }
    // An error from here doesn't mean the record is missing: it has already been appended.
    return prune_sessions_file(file);
}

Result<void> append_session(const LlmPolishCaptureRecord& record) {
    auto dir = diagnostics::llm_polish_capture::ensure_capture_dir_and_readme();
    if (!dir) return fail(dir.error());
    return append_session_to(*dir, record);
}

}  // namespace orvel::pipeline
