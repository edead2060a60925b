/*
 * Builds the workspace export from a fresh database connection: it counts the entries by type,
 * reads the rows to export, and puts both into one JSON document with a suggested file name. Each
 * step stops at its first error, which the builder passes on as plain text, so a caller gets a
 * whole document or none. Ordered JSON keeps the keys in the order they are assigned here.
 */
#include "db/workspace_export.hpp"

#include <fmt/chrono.h>

#include "common/rfc3339.hpp"
#include "db/database.hpp"
#include "db/entry_row.hpp"
#include "log/log.hpp"

namespace orvel::workspace_export {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::string_view kAttachmentsNote =
    "Binary files live in ~/.orvel/attachments/ (or %USERPROFILE%\\.orvel\\attachments on "
    "Windows); this JSON lists attachment filenames only.";

}  // namespace

Ordered to_json(const WorkspaceEntryCounts& c) {
    Ordered out;
    out["note"] = c.note;
    out["task"] = c.task;
    out["snippet"] = c.snippet;
    out["history"] = c.history;
    return out;
}

Result<WorkspaceEntryCounts> count_workspace_entries(db::Connection& conn) {
    WorkspaceEntryCounts c;
    // Each query is paired with the field of c it fills, so the loop needs no case per type. A new
    // entry type needs a row here, a field, and a key in to_json.
    const std::pair<const char*, std::int64_t*> queries[] = {
        {"SELECT COUNT(*) FROM entries WHERE entry_type = 'note'", &c.note},
        {"SELECT COUNT(*) FROM entries WHERE entry_type = 'task'", &c.task},
        {"SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'", &c.snippet},
        {"SELECT COUNT(*) FROM entries WHERE entry_type = 'history'", &c.history},
    };
    for (const auto& [sql, out] : queries) {
        auto n = db::query_int64(conn, sql);
        if (!n) return std::unexpected(std::move(n.error()));
        *out = *n;
    }
    return c;
}

Result<std::vector<models::Entry>> list_workspace_entries_for_export(db::Connection& conn,
                                                                     bool include_history) {
    // Both tails start with a space because sql_text joins its pieces without a separator. The
    // groups come out as history, note, snippet, task.
    const std::string_view tail =
        include_history ? " FROM entries WHERE entry_type IN ('note', 'task', 'snippet', "
                          "'history') ORDER BY entry_type, updated_at DESC"
                        : " FROM entries WHERE entry_type IN ('note', 'task', 'snippet') ORDER BY "
                          "entry_type, updated_at DESC";
    auto st = conn.prepare(db::sql_text({db::ENTRY_SELECT_LIST, tail}));
    if (!st) return std::unexpected(std::move(st.error()));
    std::vector<models::Entry> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return out;
        // The entry is read from the statement's current row, so this has to happen before the
        // next step.
        auto entry = db::row_to_entry(*st);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
}

std::expected<WorkspaceExport, std::string> build_workspace_export_json(
    const std::string& app_version, std::uint32_t config_version, bool include_history) {
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto counts = count_workspace_entries(*conn);
    if (!counts) return std::unexpected(counts.error().message());
    auto entries = list_workspace_entries_for_export(*conn, include_history);
    if (!entries) return std::unexpected(entries.error().message());
    log::info(kLogTarget,
              "workspace export: notes={} tasks={} snippets={} history={} include_history={}",
              counts->note, counts->task, counts->snippet, counts->history, include_history);

    Ordered doc;
    doc["formatVersion"] = 1u;
    doc["exportedAt"] = format_rfc3339(now_utc());
    doc["appVersion"] = app_version;
    doc["configVersion"] = config_version;
    doc["plannedTaskMigration"] = "policy_a_applied";
    doc["includeHistory"] = include_history;
    // The counts cover history even when it is left out of the list: with 3 notes, 50 history rows
    // and include_history false, counts.history is 50 while entries holds only the 3 notes.
    doc["counts"] = to_json(*counts);
    doc["attachmentsNote"] = kAttachmentsNote;
    Ordered list = Ordered::array();
    for (const auto& e : *entries) list.push_back(models::entry_to_json(e));
    doc["entries"] = std::move(list);

    WorkspaceExport out;
    // dump throws when a string is not valid UTF-8; the catch turns that into an error text.
    try {
        out.json = doc.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Failed to serialize export: ") + e.what());
    }
    // Cut to whole seconds so that %S prints no fraction. The time is UTC: 05:06:07 ends the name
    // with 050607.
    const auto stamp = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    out.suggested_file_name = fmt::format("orvel-workspace-{:%Y%m%d-%H%M%S}.json", stamp);
    out.counts = *counts;
    return out;
}

}  // namespace orvel::workspace_export
