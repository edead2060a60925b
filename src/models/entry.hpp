#pragma once
// `Entry`: one row of the `entries` table (note, task, snippet or history
// entry), its checklist item `Subtask`, and the record's JSON form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/rfc3339.hpp"

namespace orvel::models {

struct Subtask {
    std::string title;
    bool is_completed = false;

    bool operator==(const Subtask&) const = default;
};

// Field order is the order of the JSON form.
struct Entry {
    std::string id;
    std::string entry_type;
    UtcTime created_at{};
    UtcTime updated_at{};
    std::string sync_status;
    std::optional<std::string> title;
    std::string content;
    std::vector<std::string> attachments;
    std::vector<std::string> tags;
    std::optional<std::string> color;
    bool is_pinned = false;
    std::optional<std::uint8_t> priority;
    std::optional<UtcTime> due_date;
    std::optional<std::vector<Subtask>> subtasks;
    std::optional<bool> is_completed;
    std::optional<UtcTime> reminder_at;
    std::optional<std::string> rrule;
    std::optional<UtcTime> archived_at;
    std::optional<UtcTime> deleted_at;
    std::optional<std::string> target_app;
    std::optional<std::string> target_app_name;
    std::optional<std::uint32_t> duration_ms;
    std::optional<std::uint32_t> word_count;
    std::optional<std::uint32_t> stt_latency_ms;
    std::optional<std::string> stt_mode;
    std::optional<std::string> dictation_language;
    std::optional<std::string> session_mode;
    std::optional<std::string> stt_provider;
    std::int64_t note_order = 0;
    std::optional<std::string> active_mode_id;
    std::optional<std::string> active_mode_name;
    std::optional<bool> improve_active;
    std::optional<std::string> context_sources;
    std::optional<bool> auto_activated;
    std::optional<std::string> pipeline_timing;
    std::optional<std::string> raw_stt;
    std::optional<std::string> stt_replies;
    std::optional<std::string> stt_words;
    std::optional<bool> fidelity_flag;

    bool operator==(const Entry&) const = default;
};

// JSON writer: underscore names in declaration order; absent optionals are
// null except raw_stt, stt_replies, stt_words and fidelity_flag, which are
// left out. Timestamps in UTC with the suffix "Z".
nlohmann::ordered_json entry_to_json(const Entry& entry);
nlohmann::ordered_json subtask_to_json(const Subtask& subtask);
// Compact (IPC, sync) or indented with two spaces (workspace export).
std::string entry_to_json_text(const Entry& entry, bool indented = false);

// JSON reader: exact names plus the camel-case aliases of 17 dictation
// fields; unknown keys skipped; duplicates, missing required fields, wrong
// types and out-of-range numbers are errors.
Result<Entry> entry_from_json(const nlohmann::json& value);
Result<Entry> entry_from_json_text(std::string_view text);
Result<Subtask> subtask_from_json(const nlohmann::json& value);

}  // namespace orvel::models
