#pragma once
// The mapping between `entries` rows and `Entry`: the one select list every
// whole-entry query starts with, and `row_to_entry` that reads it by position.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"
#include "models/entry.hpp"

namespace orvel::db {

// Followed by each query's own clause beginning with " FROM entries".
inline constexpr std::string_view ENTRY_SELECT_LIST =
    "SELECT id, entry_type, created_at, updated_at, sync_status, title, content, attachments, "
    "tags, color, is_pinned, priority, due_date, subtasks, is_completed, reminder_at, rrule, "
    "archived_at, deleted_at, target_app, target_app_name, duration_ms, word_count, "
    "stt_latency_ms, stt_mode, dictation_language, session_mode, stt_provider, note_order, "
    "active_mode_id, active_mode_name, improve_active, context_sources, auto_activated, "
    "pipeline_timing, raw_stt, fidelity_flag, stt_replies, stt_words";

inline constexpr int ENTRY_COLUMN_COUNT = 39;

// Maps the current row of a statement that selected ENTRY_SELECT_LIST. The
// error names the first column that could not be read.
Result<models::Entry> row_to_entry(const Statement& row);

// Stored column encodings, shared with the writers.
std::optional<std::vector<std::string>> decode_string_list(std::string_view json_text);
std::optional<std::vector<models::Subtask>> decode_subtasks(std::string_view json_text);
std::string encode_string_list(const std::vector<std::string>& list);
std::optional<std::string> encode_subtasks(const std::optional<std::vector<models::Subtask>>& list);

// What the mapping shows for an unreadable `created_at` (the Unix epoch: no
// real entry has it) and `updated_at` (the creation time when readable, else
// the epoch). Deterministic, so a write-back of the shown value is recognised
// and the stored text kept.
UtcTime created_at_substitute();
UtcTime updated_at_substitute(std::optional<UtcTime> created);

bool is_valid_utf8(std::string_view text);

}  // namespace orvel::db
