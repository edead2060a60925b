#pragma once
// Read-side queries of the workspace: entries by type and scope, counts per
// scope, reminders, note search and labels; and emptying the trash.
// Scopes of notes and tasks: "active", "archived", "trash".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"
#include "models/entry.hpp"

namespace orvel::db {

using models::Entry;

Result<std::vector<Entry>> get_entries_by_type(Connection& conn, const std::string& entry_type,
                                               const std::optional<std::string>& scope,
                                               std::int64_t limit, std::int64_t offset);

struct ScopeCounts {
    std::int64_t active = 0;
    std::int64_t archived = 0;
    std::int64_t trash = 0;
};
Result<ScopeCounts> count_notes_by_scope(Connection& conn);

Result<std::vector<Entry>> get_entries_with_reminder(Connection& conn, std::int64_t limit,
                                                     std::int64_t offset);

// Notes whose reminder falls in [day_start, day_end); the bounds are RFC 3339
// instants in any offset form and are compared as instants.
Result<std::vector<Entry>> get_reminders_due_on(Connection& conn, const std::string& day_start,
                                                const std::string& day_end, std::int64_t limit);

// Notes of the scope whose title or content contains the query literally
// (ASCII case ignored), optionally carrying the exact label.
Result<std::vector<Entry>> search_notes(Connection& conn, const std::optional<std::string>& query,
                                        const std::optional<std::string>& label,
                                        const std::string& scope, std::int64_t limit,
                                        std::int64_t offset);

Result<std::vector<std::string>> get_note_labels(Connection& conn,
                                                 const std::optional<std::string>& scope);

// Deletes every trashed note (recording each deletion for sync) in one
// transaction; the number of trashed notes found.
Result<std::int64_t> empty_trash(Connection& conn);

}  // namespace orvel::db
