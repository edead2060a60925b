/*
 * Rewrites tasks as notes in memory and copies snippets from the settings into the database. The
 * two paths are independent: the first changes only the entry it is given and leaves saving to the
 * caller, while the second opens its own connection and writes.
 */
#include "db/workspace_migrations.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "log/log.hpp"

namespace orvel::db {

// Folds the task-only fields into tags, title and content before clearing them. A second call does
// nothing, because the type is then "note". updated_at is left as it was.
void normalize_task_entry_to_note(models::Entry& e) {
    if (e.entry_type != "task") return;
    auto tags = e.tags;
    // Priority 2 becomes the tag "priority-2"; an unset or zero priority adds none.
    if (e.priority && *e.priority != 0) {
        std::string tag = "priority-" + std::to_string(static_cast<unsigned>(*e.priority));
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    static constexpr std::string_view kDone = "[completed] ";
    if (e.is_completed.value_or(false) && e.title && !e.title->starts_with(kDone)) {
        e.title = std::string(kDone) + *e.title;
    }
    // A finished subtask "milk" adds the line "- [x] milk" under the heading, an open one "- [ ]
    // milk".
    if (e.subtasks && !e.subtasks->empty()) {
        e.content += "\n\n## Subtasks\n";
        for (const auto& s : *e.subtasks) {
            e.content += "- [";
            e.content += s.is_completed ? "x" : " ";
            e.content += "] ";
            e.content += s.title;
            e.content += "\n";
        }
    }
    e.entry_type = "note";
    e.priority.reset();
    e.subtasks.reset();
    e.is_completed.reset();
    e.tags = std::move(tags);
    e.sync_status = "pending";
}

Result<bool> migrate_snippets_from_config(const std::vector<config::Snippet>& snippets) {
    if (snippets.empty()) return false;
    auto conn = open_db();
    if (!conn) return fail(conn.error());
    bool moved = false;
    // One transaction: a failure part-way stores nothing, so the next start
    // (which finds no snippet) tries again and the settings keep the list.
    auto r = with_write_transaction(*conn, [&]() -> Result<void> {
        auto n = query_int64(*conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'");
        if (!n) return fail(n.error());
        // A single existing snippet row stops the whole move, and `moved` stays false. The
        // settings list is not changed here, so these rows are what keeps a later call from
        // inserting it again.
        if (*n > 0) return {};
        auto now = now_utc();
        for (const auto& s : snippets) {
            models::Entry e;
            e.id = new_uuid_v4();
            e.entry_type = "snippet";
            e.created_at = now;
            e.updated_at = now;
            e.sync_status = "pending";
            e.title = s.trigger;
            e.content = s.expansion;
            if (auto w = insert_entry(*conn, e); !w) return w;
            if (auto w = insert_embedding_stub(*conn, e.id); !w) return w;
        }
        moved = true;
        return {};
    });
    if (!r) return fail(r.error());
    if (moved) log::info(DB_LOG_TARGET, "Migrated {} snippets from config to DB", snippets.size());
    return moved;
}

}  // namespace orvel::db
