#pragma once
// The workspace export: notes, tasks, snippets and, on request, the
// dictation history of data.db as one self-describing JSON document.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"
#include "models/entry.hpp"

namespace orvel::workspace_export {

inline constexpr std::string_view kLogTarget = "orvel_voice::workspace_export";

// Rows of `entries` per type; all four always counted.
struct WorkspaceEntryCounts {
    std::int64_t note = 0;
    std::int64_t task = 0;
    std::int64_t snippet = 0;
    std::int64_t history = 0;
};
nlohmann::ordered_json to_json(const WorkspaceEntryCounts& counts);

Result<WorkspaceEntryCounts> count_workspace_entries(db::Connection& conn);

// Grouped by type (ascending), newest change first inside a group; archived
// and trashed entries included.
Result<std::vector<models::Entry>> list_workspace_entries_for_export(db::Connection& conn,
                                                                     bool include_history);

struct WorkspaceExport {
    std::string json;  // the document in its pretty form
    std::string suggested_file_name;
    WorkspaceEntryCounts counts;
};

// Opens its own connection; errors are texts for the windows.
std::expected<WorkspaceExport, std::string> build_workspace_export_json(
    const std::string& app_version, std::uint32_t config_version, bool include_history);

}  // namespace orvel::workspace_export
