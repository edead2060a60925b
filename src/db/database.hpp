#pragma once
// data.db: opening a connection and bringing the file to the current schema.
//
// There is no pool: every operation opens its own connection and drops it,
// except the reads of the history page and the overlay's look-ups of the
// newest entry, which borrow the one idle connection kept per file
// (open_read_db). The upgrade runs inside open_db once per
// database path per process (a per-path guard makes concurrent first opens
// wait for one upgrade).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
// files happens with no connection open. One lent out at the time is closed
// when given back.
void close_kept_connections();

// A connection for reads only. Usually the idle connection kept for data.db,
// lent to one caller at a time: its page cache survives between calls (SQLite
// drops it by itself when another connection has written since). Given back
// when dropped; one with a transaction or statement still open is closed.
class ReadConnection {
public:
    ReadConnection(ReadConnection&& other) noexcept
        : conn_(std::exchange(other.conn_, std::nullopt)),
          key_(std::move(other.key_)),
          generation_(std::exchange(other.generation_, 0)) {}
    ReadConnection& operator=(ReadConnection&&) = delete;
    ~ReadConnection();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return &*conn_; }
    // Whether this is the kept connection (not a fresh one).
    bool lent() const { return generation_ != 0; }
    // Closes it instead of giving it back.
    void discard();

private:
    void forget();

    friend Result<ReadConnection> open_read_db();
    ReadConnection(Connection conn, std::string key, std::uint64_t generation)
        : conn_(std::move(conn)), key_(std::move(key)), generation_(generation) {}

    std::optional<Connection> conn_;
    std::string key_;
    std::uint64_t generation_ = 0;
};

// The kept connection to data.db when it is idle, still on the file at that
// path and upgraded by this process; otherwise a new one from open_db.
Result<ReadConnection> open_read_db();

// Runs `read` (a function of Connection& giving a Result) on open_read_db's
// connection. A damage error met on the kept connection is tried once more
// on a new one from open_db, whose own checks deal with a damaged file as
// they would for any caller.
template <class Read>
auto with_read_connection(Read&& read) -> decltype(read(std::declval<Connection&>())) {
    auto conn = open_read_db();
    if (!conn) return fail(conn.error());
    auto result = read(**conn);
    if (result || !conn->lent() || !is_damage(result.error())) return result;
    conn->discard();
    auto fresh = open_db();
    if (!fresh) return fail(fresh.error());
    return read(*fresh);
}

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

// Whether the data directory holds a database moved aside as damaged
// ("data.db.damaged-…"), whose rows the new data.db does not have.
bool set_aside_database_exists();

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
