#pragma once
// The history store: every finished dictation is a row of `entries` with
// entry_type 'history'. Saving, replacing a body after re-transcription,
// adding the insertion time to the timing record, the age and count limits,
// the listing and search of the history page, the cheap look-ups of the
// overlay, and the context-source record. Each operation opens its own
// connection, except the page, its search and the look-ups, which borrow the
// kept one (db::with_read_connection).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "db/applications.hpp"
#include "db/sqlite.hpp"
#include "llm/captured_context.hpp"

namespace orvel::history {

inline constexpr std::int64_t MAX_HISTORY_ROWS = 1000;
inline constexpr std::uint32_t DEFAULT_HISTORY_PAGE = 50;

// The metadata stored with the text of one dictation.
struct HistorySaveMeta {
    std::optional<std::string> stt_mode;
    std::string stt_provider;  // trimmed when stored; blank stores NULL
    std::optional<std::string> dictation_language;
    std::optional<std::string> session_mode;
    std::optional<std::string> active_mode_id;
    std::optional<std::string> active_mode_name;
    std::optional<std::string> context_sources;
    std::optional<std::string> pipeline_timing;
    std::optional<std::string> raw_stt;
    std::optional<std::string> stt_replies;
    std::optional<std::string> stt_words;
    std::uint32_t word_count = 0;
    std::uint32_t stt_latency_ms = 0;
    std::optional<bool> improve_active;
    std::optional<bool> auto_activated;
    std::optional<bool> fidelity_flag;

    bool operator==(const HistorySaveMeta&) const = default;
};

// One history row as the windows receive it.
struct HistoryEntry {
    std::string id;
    std::string text;
    UtcTime created_at{};
    std::string mode = "dictation";
    std::string language = "auto";
    std::optional<std::uint32_t> duration_ms;
    std::optional<std::string> target_app;
    std::optional<std::string> stt_mode;
    std::optional<std::uint32_t> word_count;
    std::optional<std::uint32_t> stt_latency_ms;
    std::optional<std::string> stt_provider;
    std::optional<std::string> active_mode_id;
    std::optional<std::string> active_mode_name;
    std::optional<bool> improve_active;
    std::vector<std::string> context_sources;
    std::optional<bool> auto_activated;
    std::optional<bool> fidelity_flag;
    std::optional<std::string> pipeline_timing;  // the stored JSON text itself

    bool operator==(const HistoryEntry&) const = default;
};

// Keys in field order; keys without a value left out where the windows
// expect that ("duration_ms" and "target_app" are null instead).
nlohmann::ordered_json to_json(const HistoryEntry& entry);

struct SaveRequest {
    // The row's id when the caller chose it (a recording written ahead of
    // the row carries it); a new one otherwise.
    std::optional<std::string> id;
    std::string text;
    HistorySaveMeta meta;
    std::optional<std::string> target_app;       // process name
    std::optional<std::string> target_app_path;  // executable, tried first when resolving
    std::optional<std::uint32_t> duration_ms;
    std::uint32_t history_retention_days = 0;
    // Names the target on a miss of the applications cache (AppState::app_names).
    db::AppResolver app_names;
};

// Stores the row and its zero embedding in one transaction, then applies
// the count and age limits. The new id. Once the row is committed the save
// has succeeded: a failed limit is logged, not reported, and a failed
// display-name lookup stores the row without a display name.
Result<std::string> save_transcription(const SaveRequest& request);

// Overwrites text and metadata of a history row (created_at, the target and
// the duration stay). False when no history row has the id.
Result<bool> replace_transcription_body(const std::string& id, const std::string& text,
                                        const HistorySaveMeta& meta);

// Sets `insert_ms` of the stored timing record (absent for 0) and recomputes
// its total. A missing row, a missing, blank or unreadable record is left
// alone and counts as success.
Result<void> patch_pipeline_insert_ms(const std::string& id, std::uint32_t insert_ms);

// The limits, on the caller's connection.
Result<void> trim_history_if_needed(db::Connection& conn);
Result<void> prune_history_by_retention_on_conn(db::Connection& conn, std::uint32_t days);
Result<void> prune_history_by_retention_on_conn_at(db::Connection& conn, std::uint32_t days,
                                                   UtcTime now);
// Start-up: prunes by age when the setting is not 0; a failure is logged.
void prune_history_on_startup(std::uint32_t days);

// Removes every history row and its vector row in one transaction; on any
// failure nothing is removed. Recordings are not touched.
Result<void> clear_history_rows(db::Connection& conn);

// Newest first; 50 rows and offset 0 by default.
Result<std::vector<HistoryEntry>> get_history(std::optional<std::uint32_t> limit = std::nullopt,
                                              std::optional<std::uint32_t> offset = std::nullopt);
// The newest 1000 entries whose text contains the trimmed query, compared
// after Unicode lower-casing; a blank query keeps them all.
Result<std::vector<HistoryEntry>> search(std::string_view query);

// The statements that read history rows by date (the page, the search, the
// count and age limits, the newest-entry look-ups); each is meant to walk the
// index on (entry_type, created_at) instead of sorting the table.
std::vector<std::string> date_ordered_statements();
// Those of them that read rows for the windows (the page, the search, the
// newest-entry look-ups); each is meant to be answered by the listing index
// alone, without reading the table.
std::vector<std::string> listing_statements();

// Never fail: every error reads as none.
std::optional<std::string> peek_last_history_id();
std::optional<std::string> peek_last_history_text_preview(std::size_t max_chars);

// One context source a dictation used: "app", "field", "clipboard",
// "selection" or "system", with the text captured (possibly empty).
struct ContextSourceSnap {
    std::string id;
    std::string text;

    bool operator==(const ContextSourceSnap&) const = default;
};

// Which of the five sources were used: app, field, clipboard, selection,
// system.
using ContextSourceFlags = std::array<bool, 5>;

void push_source(std::vector<ContextSourceSnap>& list, std::string_view id, bool used,
                 std::initializer_list<const std::optional<std::string>*> texts);
// The column text, or nothing when capture did not run or nothing was used.
std::optional<std::string> context_sources_json(bool enabled, const llm::CapturedContext& context,
                                                const ContextSourceFlags& used);
std::vector<ContextSourceSnap> parse_context_source_snaps(const std::optional<std::string>& text);
std::vector<std::string> parse_context_sources_json(const std::optional<std::string>& text);

// Removes data.db, the legacy history files and all recordings (a full reset).
Result<void> delete_all_persisted_data();

}  // namespace orvel::history
