#pragma once
// One-off moves of workspace data: settings snippets into entries, and task
// entries into notes (also applied to tasks pulled by cloud sync).
#include <vector>

#include "common/error.hpp"
#include "config/sections.hpp"
#include "models/entry.hpp"

namespace orvel::db {

// Moves the settings' snippets into data.db when it holds no snippet yet, all
// in one transaction. True when moved; false when there was nothing to do.
Result<bool> migrate_snippets_from_config(const std::vector<config::Snippet>& snippets);

// Turns a task into a note in place: priority tag, "[completed] " title,
// subtasks as a Markdown checklist, status "pending". Other types untouched.
void normalize_task_entry_to_note(models::Entry& entry);

}  // namespace orvel::db
