#pragma once
// data.db: opening a connection and bringing the file to the current schema.
//
// There is no pool: every operation opens its own connection and drops it.
// The upgrade runs inside open_db once per database path per process (a
// per-path guard makes concurrent first opens wait for one upgrade).
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace orvel::db {

inline constexpr const char* DB_LOG_TARGET = "orvel_voice::db";

// A new connection to data.db in the data directory (config::get_orvel_dir),
// created (0600) when missing and upgraded. Connections use WAL, synchronous
// NORMAL, foreign keys and a 2.5 s busy time-out.
Result<Connection> open_db();
// The same for an explicit database file (tests, tools).
Result<Connection> open_db_at(const std::filesystem::path& file);

// Closes the idle connections open_db keeps, so that deleting the database
// files happens with no connection open.
void close_kept_connections();

// A database file found damaged and moved aside, with its -wal, -shm and
// -journal files beside it under the same new name.
struct DamagedDatabase {
    std::filesystem::path file;     // the path a new, empty database now has
    std::filesystem::path kept_as;  // "data.db.damaged-<UTC time>"
    std::string reason;             // SQLite's message
};

// When opening or upgrading a file fails with SQLite's verdict that it is
// not a database or is corrupt (never for a locked or busy one), open_db
// checks the file once more (quick_check); when that confirms the damage it
// moves the file aside, starts a new one and reports it here. The reports
// wait until taken; each is given once.
std::vector<DamagedDatabase> take_damaged_database_reports();

// For a failure met after open_db succeeded (a write that found a corrupt
// page): when `seen` is damage and the check confirms it, data.db is moved
// aside as above and the next open_db starts a new file. Gives whether the
// file was moved.
Result<bool> set_aside_if_damaged(const Error& seen);

// Applies every upgrade step to the connection, each in its own transaction.
// Called by open_db; exposed for tests.
Result<void> run_migrations(Connection& conn);

// Whether `vec_entries` can be used on this connection (the vec0 module is
// loaded and the table exists).
bool vec_table_usable(Connection& conn);

}  // namespace orvel::db
