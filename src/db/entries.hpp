#pragma once
// Storage of single entries in data.db: insert, read, update, delete with
// the pending-delete record for sync, the zero embedding rows, and the lists
// a sync push sends. Each function works on the caller's connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"
#include "models/entry.hpp"

namespace orvel::db {

using models::Entry;

inline constexpr int EMBEDDING_DIMENSIONS = 384;

// Plain INSERT of all 39 columns; an existing id is a constraint error.
Result<void> insert_entry(Connection& conn, const Entry& entry);
// INSERT OR REPLACE of a zero vector for the id. Without the vector
// extension there is no vector table and this does nothing.
Result<void> insert_embedding_stub(Connection& conn, const std::string& entry_id);
// Creates the entry and its embedding in one transaction (BEGIN IMMEDIATE).
Result<void> create_entry(Connection& conn, const Entry& entry);

Result<std::optional<Entry>> get_entry(Connection& conn, const std::string& id);

// Rewrites every column but raw_stt, fidelity_flag, stt_replies and
// stt_words. With set_pending, notes, tasks and snippets are stored
// "pending"; otherwise the entry's own status. True when a row changed.
// A stored value that the row mapping could not read (it showed a stand-in)
// is kept when the entry still carries that stand-in.
Result<bool> update_entry_with_sync_flag(Connection& conn, const Entry& entry, bool set_pending);

Result<void> update_entry_pipeline_timing(Connection& conn, const std::string& id,
                                          const std::string& timing_json);

// Deletes the entry and its vector row; for a note, task or snippet with
// record_pending_delete, records the deletion for sync in the same
// transaction. True when an entries row was deleted.
Result<bool> delete_entry_with_options(Connection& conn, const std::string& id,
                                       bool record_pending_delete);

// Entry ids nearest to the query vector (unranked first ids when empty).
Result<std::vector<std::string>> search_similar(Connection& conn, const std::vector<float>& query,
                                                std::int64_t limit);

Result<std::vector<Entry>> list_entries_pending_sync(Connection& conn);
// (id, deletion time), oldest first.
Result<std::vector<std::pair<std::string, std::string>>> list_sync_pending_deletes(
    Connection& conn);

// Runs fn inside BEGIN IMMEDIATE ... COMMIT, or inside the caller's
// transaction when one is already open on the connection.
Result<void> with_write_transaction(Connection& conn, const std::function<Result<void>()>& fn);

}  // namespace orvel::db
