#include "db/database.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/private_files.hpp"
#include "common/rfc3339.hpp"
#include "config/paths.hpp"
#include "db/entries.hpp"
#include "db/entry_row.hpp"
#include "db/vec_extension.hpp"
#include "db/workspace_migrations.hpp"
#include "log/log.hpp"

namespace orvel::db {
namespace {

constexpr int kBusyTimeoutMs = 2500;

// The file a path names: a kept connection is only lent while the path
// still names the file it opened.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

struct Keeper {
    std::optional<Connection> conn;  // empty while lent
    std::optional<FileId> file;      // none: not sure which file, never lent
    // A lent connection comes back only to the keeper that lent it; one
    // replaced or dropped since (a new file, a reset) closes it instead.
    std::uint64_t generation = 0;
};

struct MigrationBook {
    std::mutex mutex;
    std::set<std::string> migrated;  // MIGRATED_DB_PATHS
    std::map<std::string, std::shared_ptr<std::mutex>> path_guards;
    // One idle connection per file for the life of the process. While any
    // connection is open the WAL index stays in shared memory; without it
    // every open_db (one per operation) rebuilt the index by reading the
    // whole WAL, about ten times the cost of the operation itself.
    std::map<std::string, Keeper> keepers;
    std::uint64_t next_generation = 1;
    std::vector<DamagedDatabase> damaged;
};

MigrationBook& book() {
    static auto* b = new MigrationBook;  // lives for the whole process
    return *b;
}

bool is_migrated(const std::string& key) {
    std::lock_guard lock(book().mutex);
    return book().migrated.contains(key);
}

std::shared_ptr<std::mutex> guard_for(const std::string& key) {
    std::lock_guard lock(book().mutex);
    auto& g = book().path_guards[key];
    if (!g) g = std::make_shared<std::mutex>();
    return g;
}

// Opens the keeper of `file` (replacing one left on a file that was removed
// since). It reads once so that it maps the WAL index, then stays idle.
void keep_open(const std::string& key, const std::filesystem::path& file) {
    const auto before = file_id(file);
    auto conn =
        Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return;
    sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);
    sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Lent for reads only. The history search reads up to a thousand rows:
    // a few dozen pages of the listing index for short texts, but a page or
    // more each for long ones; the default cache (about 500 pages) let each
    // search push out the pages the next one needs.
    if (!conn->exec("PRAGMA query_only=1; PRAGMA cache_size=-8192")) return;
    if (!query_int64(*conn, "SELECT COUNT(*) FROM sqlite_master")) return;
    const auto after = file_id(file);
    Keeper keeper;
    keeper.conn.emplace(std::move(*conn));
    if (before && before == after) keeper.file = before;
    std::optional<Keeper> replaced;
    std::lock_guard lock(book().mutex);
    keeper.generation = book().next_generation++;
    auto [it, fresh] = book().keepers.try_emplace(key);
    if (!fresh) replaced.emplace(std::move(it->second));
    it->second = std::move(keeper);
}

}  // namespace

void close_kept_connections() {
    std::map<std::string, Keeper> closing;
    {
        std::lock_guard lock(book().mutex);
        closing.swap(book().keepers);
    }
}

namespace {

bool has_daily_stats(Connection& conn) {
    auto n =
        query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                    "daily_stats");
    return n && *n > 0;
}

// SQLite creates new files with 0644; data.db holds the user's dictations.
void create_private_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

bool exists_no_follow(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A file an older version or another program left readable to others
// (SQLite gives its -wal and -shm the database's own mode).
void keep_database_private(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path p = file.string() + suffix;
        if (!exists_no_follow(p)) continue;
        if (auto r = restrict_to_owner(p); !r)
            log::warn(DB_LOG_TARGET, "Could not make {} private: {}", p.string(),
                      r.error().to_string());
    }
}

Result<bool> has_column(Connection& conn, const char* table, const char* column) {
    auto st = conn.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
    if (!st) return fail(st.error());
    st->bind(1, table).bind(2, column);
    auto row = st->step();
    if (!row) return fail(row.error());
    return *row && st->int64(0) > 0;
}

Result<bool> table_exists(Connection& conn, const char* name) {
    auto n = query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", name);
    if (!n) return fail(n.error());
    return *n > 0;
}

// Adds the columns in order when `probe` is missing.
Result<void> add_columns_if_missing(Connection& conn, const char* table, const char* probe,
                                    std::initializer_list<const char*> ddl) {
    auto present = has_column(conn, table, probe);
    if (!present) return fail(present.error());
    if (*present) return {};
    for (const char* stmt : ddl) {
        if (auto r = conn.exec(stmt); !r) return r;
    }
    return {};
}

Result<void> in_transaction(Connection& conn, const std::function<Result<void>()>& step) {
    auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
    if (!tx) return fail(tx.error());
    if (auto r = step(); !r) return r;
    return tx->commit();
}

constexpr const char* kCreateEntries =
    "CREATE TABLE IF NOT EXISTS entries ("
    "id TEXT PRIMARY KEY, entry_type TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, sync_status TEXT DEFAULT 'pending', title TEXT, "
    "content TEXT NOT NULL, attachments TEXT, tags TEXT, color TEXT, "
    "is_pinned INTEGER DEFAULT 0, priority INTEGER, due_date TEXT, subtasks TEXT, "
    "is_completed INTEGER DEFAULT 0, reminder_at TEXT, rrule TEXT)";
// Small chunks: a connection reaches a vector by walking its chunk's blob
// pages, and every operation uses a fresh connection, so the default chunk of
// 1024 vectors (1.5 MiB) made each stub insert cost tens of milliseconds.
constexpr const char* kCreateVec =
    "CREATE VIRTUAL TABLE IF NOT EXISTS vec_entries USING vec0("
    "entry_id TEXT PRIMARY KEY, embedding float[384], chunk_size=64)";
constexpr const char* kCreateLogs =
    "CREATE TABLE IF NOT EXISTS logs (id TEXT PRIMARY KEY, level TEXT NOT NULL, "
    "message TEXT NOT NULL, module TEXT NOT NULL, timestamp TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON logs(timestamp)";

// Its columns are those the history listing selects (history.cpp); a
// listing column missing here sends every listing back to the table. The
// entry type leads although the index holds one type only: the planner
// prefers an index whose first column the query's equality names.
constexpr const char* kCreateHistoryListing =
    "CREATE INDEX IF NOT EXISTS idx_history_listing ON entries(entry_type, created_at, id, "
    "content, target_app, duration_ms, word_count, stt_latency_ms, stt_mode, dictation_language, "
    "session_mode, stt_provider, active_mode_id, active_mode_name, improve_active, "
    "context_sources, auto_activated, fidelity_flag, pipeline_timing) "
    "WHERE entry_type = 'history'";

Result<void> step_base_tables(Connection& conn) {
    if (auto r = conn.exec(kCreateEntries); !r) return r;
    if (vec_extension_available()) {
        auto existed = table_exists(conn, "vec_entries");
        if (!existed) return fail(existed.error());
        if (auto r = conn.exec(kCreateVec); !r) return r;
        if (!*existed) {
            // A file used while the extension was missing has entries without
            // vector rows; give them the same zero stub new entries get.
            auto st = conn.prepare("SELECT id FROM entries");
            if (!st) return fail(st.error());
            while (true) {
                auto row = st->step();
                if (!row) return fail(row.error());
                if (!*row) break;
                if (auto r = insert_embedding_stub(conn, st->text(0)); !r) return r;
            }
        }
    }
    return conn.exec(kCreateLogs);
}

Result<void> step_applications_backfill(Connection& conn) {
    if (auto r = conn.exec(
            "INSERT OR IGNORE INTO applications (process_name, display_name, icon_png, "
            "last_resolved_at) SELECT DISTINCT LOWER(TRIM(target_app)), TRIM(target_app), NULL, "
            "datetime('now') FROM entries WHERE target_app IS NOT NULL AND TRIM(target_app) != ''");
        !r)
        return r;
    auto st = conn.prepare("INSERT OR IGNORE INTO _orvel_migrations (name) VALUES (?1)");
    if (!st) return fail(st.error());
    st->bind(1, "applications_backfill_v1");
    return st->run();
}

Result<void> step_tasks_to_notes(Connection& conn, std::int64_t& converted) {
    auto done = query_int64(conn, "SELECT COUNT(*) FROM _orvel_migrations WHERE name = ?1",
                            "workspace_tasks_to_notes_v1");
    if (!done) return fail(done.error());
    if (*done > 0) return {};
    auto now = now_utc();
    std::vector<models::Entry> tasks;
    {
        auto st =
            conn.prepare(sql_text({ENTRY_SELECT_LIST, " FROM entries WHERE entry_type = 'task'"}));
        if (!st) return fail(st.error());
        while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto e = row_to_entry(*st);
            if (!e) return fail(e.error());
            tasks.push_back(std::move(*e));
        }
    }
    for (auto& e : tasks) {
        normalize_task_entry_to_note(e);
        e.updated_at = now;
        auto r = update_entry_with_sync_flag(conn, e, true);
        if (!r) return fail(r.error());
    }
    converted = static_cast<std::int64_t>(tasks.size());
    auto st = conn.prepare("INSERT OR IGNORE INTO _orvel_migrations (name) VALUES (?1)");
    if (!st) return fail(st.error());
    st->bind(1, "workspace_tasks_to_notes_v1");
    return st->run();
}

}  // namespace

Result<void> run_migrations(Connection& conn) {
    std::int64_t backfill_done = 0;
    std::int64_t converted = 0;
    using Step = std::function<Result<void>()>;
    const std::vector<Step> steps = {
        [&] { return step_base_tables(conn); },
        [&]() -> Result<void> {
            auto archived = has_column(conn, "entries", "archived_at");
            if (!archived) return fail(archived.error());
            if (!*archived) {
                if (auto r = conn.exec("ALTER TABLE entries ADD COLUMN archived_at TEXT"); !r)
                    return r;
                return conn.exec("ALTER TABLE entries ADD COLUMN deleted_at TEXT");
            }
            return add_columns_if_missing(conn, "entries", "deleted_at",
                                          {"ALTER TABLE entries ADD COLUMN deleted_at TEXT"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "target_app",
                                          {"ALTER TABLE entries ADD COLUMN target_app TEXT",
                                           "ALTER TABLE entries ADD COLUMN duration_ms INTEGER"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "word_count",
                                          {"ALTER TABLE entries ADD COLUMN word_count INTEGER",
                                           "ALTER TABLE entries ADD COLUMN stt_latency_ms INTEGER",
                                           "ALTER TABLE entries ADD COLUMN stt_mode TEXT",
                                           "ALTER TABLE entries ADD COLUMN dictation_language TEXT",
                                           "ALTER TABLE entries ADD COLUMN session_mode TEXT"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "stt_provider",
                                          {"ALTER TABLE entries ADD COLUMN stt_provider TEXT"});
        },
        [&] {
            return conn.exec(
                "CREATE TABLE IF NOT EXISTS _orvel_migrations (name TEXT PRIMARY KEY)");
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "target_app_name",
                                          {"ALTER TABLE entries ADD COLUMN target_app_name TEXT"});
        },
        [&] {
            return conn.exec(
                "CREATE TABLE IF NOT EXISTS applications (process_name TEXT PRIMARY KEY, "
                "display_name TEXT NOT NULL, icon_png BLOB, last_resolved_at TEXT NOT NULL)");
        },
        [&]() -> Result<void> {
            auto n = query_int64(conn, "SELECT COUNT(*) FROM _orvel_migrations WHERE name = ?1",
                                 "applications_backfill_v1");
            if (!n) return fail(n.error());
            backfill_done = *n;
            return {};
        },
        [&] {
            return add_columns_if_missing(
                conn, "entries", "note_order",
                {"ALTER TABLE entries ADD COLUMN note_order INTEGER DEFAULT 0"});
        },
        [&] {
            return add_columns_if_missing(
                conn, "entries", "active_mode_id",
                {"ALTER TABLE entries ADD COLUMN active_mode_id TEXT",
                 "ALTER TABLE entries ADD COLUMN active_mode_name TEXT",
                 "ALTER TABLE entries ADD COLUMN improve_active INTEGER",
                 "ALTER TABLE entries ADD COLUMN context_sources TEXT",
                 "ALTER TABLE entries ADD COLUMN auto_activated INTEGER"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "pipeline_timing",
                                          {"ALTER TABLE entries ADD COLUMN pipeline_timing TEXT"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "raw_stt",
                                          {"ALTER TABLE entries ADD COLUMN raw_stt TEXT"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "fidelity_flag",
                                          {"ALTER TABLE entries ADD COLUMN fidelity_flag INTEGER"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "stt_replies",
                                          {"ALTER TABLE entries ADD COLUMN stt_replies TEXT"});
        },
        [&] {
            return add_columns_if_missing(conn, "entries", "stt_words",
                                          {"ALTER TABLE entries ADD COLUMN stt_words TEXT"});
        },
        [&]() -> Result<void> {
            if (backfill_done > 0) return {};
            return step_applications_backfill(conn);
        },
        [&] {
            return conn.exec(
                "CREATE TABLE IF NOT EXISTS dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, "
                "created_at TEXT NOT NULL)");
        },
        [&]() -> Result<void> {
            auto present = has_column(conn, "dictionary", "updated_at");
            if (!present) return fail(present.error());
            if (*present) return {};
            for (const char* stmt :
                 {"ALTER TABLE dictionary ADD COLUMN updated_at TEXT",
                  "ALTER TABLE dictionary ADD COLUMN sync_status TEXT DEFAULT 'pending'",
                  "ALTER TABLE dictionary ADD COLUMN deleted_at TEXT",
                  // Terms from before sync existed are not new to the account.
                  "UPDATE dictionary SET updated_at = created_at, sync_status = 'synced' "
                  "WHERE updated_at IS NULL"}) {
                if (auto r = conn.exec(stmt); !r) return r;
            }
            return {};
        },
        [&] {
            return conn.exec(
                "CREATE TABLE IF NOT EXISTS sync_pending_deletes (id TEXT PRIMARY KEY, "
                "updated_at TEXT NOT NULL)");
        },
        [&] {
            return conn.exec(
                "CREATE TABLE IF NOT EXISTS daily_stats (date TEXT PRIMARY KEY, "
                "transcriptions_count INTEGER NOT NULL DEFAULT 0, "
                "words_count INTEGER NOT NULL DEFAULT 0, "
                "latency_sum_ms INTEGER NOT NULL DEFAULT 0, "
                "latency_count INTEGER NOT NULL DEFAULT 0, latency_last_ms INTEGER, "
                "updated_at TEXT NOT NULL)");
        },
        [&] {
            return conn.exec(
                "UPDATE entries SET entry_type = 'note' WHERE entry_type = 'reminder'");
        },
        [&] { return step_tasks_to_notes(conn, converted); },
        // The history page, its search and the count and age limits all read
        // one type's rows newest (or oldest) first: without this index each
        // of them sorted the whole table.
        [&] {
            return conn.exec(
                "CREATE INDEX IF NOT EXISTS idx_entries_type_created "
                "ON entries(entry_type, created_at)");
        },
        // The history page and its search read the newest history rows with
        // every column of the listing. Through the index above each row cost
        // a table page of its own (rows are large and scattered by date), and
        // another connection's write drops the reader's whole page cache: a
        // thousand page reads per search. This index holds those columns, so
        // the same rows sit on a few dozen pages. The large columns of a
        // dictation (raw transcript, engine replies, word timings) stay out.
        [&] { return conn.exec(kCreateHistoryListing); },
    };
    for (const auto& step : steps) {
        if (auto r = in_transaction(conn, step); !r) return r;
    }
    if (converted > 0) {
        log::info(DB_LOG_TARGET, "Migrated {} task row(s) to notes (workspace_tasks_to_notes_v1)",
                  converted);
    }
    return {};
}

namespace {

// Reads that show a damaged file before anything writes to it: switching
// the journal mode rewrites the header of a file in the other mode. The
// scan of `entries` is the one the upgrade makes anyway.
Result<void> probe_readable(Connection& conn) {
    auto tables = query_int64(
        conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'entries'");
    if (!tables) return fail(tables.error());
    if (*tables == 0) return {};
    // Through the table itself: the index on the entry type would answer
    // without reading a page of the table, damaged or not.
    auto rows =
        query_int64(conn, "SELECT COUNT(*) FROM entries NOT INDEXED WHERE entry_type = 'reminder'");
    if (!rows) return fail(rows.error());
    return {};
}

// A connection to `file` with the settings every connection has. A file
// that is not a database fails here, at its first statement; with `probe`
// (a file this process has not opened yet) a damaged one fails before it
// is changed.
Result<Connection> open_configured(const std::filesystem::path& file, bool probe) {
    create_private_file(file);
    if (probe) keep_database_private(file);
    auto conn = Connection::open(
        file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail(conn.error());
    sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);
    // Every operation opens and drops its own connection: a checkpoint (with
    // its fsync) at each close would cost more than the work itself. The WAL
    // is still checkpointed automatically as it grows.
    sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (probe) {
        if (auto r = probe_readable(*conn); !r) return fail(r.error());
    }
    // WAL lets readers (exports, the windows) run while the history or the log
    // writer writes.
    {
        auto st = conn->prepare("PRAGMA journal_mode=WAL");
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row && row.error().message() != "database is locked") return fail(row.error());
    }
    if (auto r = conn->exec(
            "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=100");
        !r)
        return fail(r.error());
    return conn;
}

// Opens and, unless this process already did, upgrades. Called under the
// path's guard.
Result<Connection> open_upgraded(const std::string& key, const std::filesystem::path& file) {
    const bool migrated = is_migrated(key);
    auto conn = open_configured(file, !migrated);
    if (!conn) return conn;
    // Another thread may have finished the upgrade while this one waited.
    if (migrated && has_daily_stats(*conn)) return conn;
    if (auto r = run_migrations(*conn); !r) return fail(r.error());
    {
        std::lock_guard book_lock(book().mutex);
        book().migrated.insert(key);
    }
    // After an upgrade (a first open, or a file made anew) the keeper follows
    // the file now at this path.
    keep_open(key, file);
    return conn;
}

// SQLite's own check, on a connection of its own: whether the file really is
// damaged. Only a verdict of damage counts; a busy file or any other failure
// of the check leaves the file alone.
bool confirmed_damaged(const std::filesystem::path& file) {
    auto conn =
        Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return is_damage(conn.error());
    sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);
    auto st = conn->prepare("PRAGMA quick_check(1)");
    if (!st) return is_damage(st.error());
    auto row = st->step();
    if (!row) return is_damage(row.error());
    return !*row || st->text(0) != "ok";
}

// "20250102T030405Z"
std::string damaged_stamp() {
    const auto t = std::chrono::time_point_cast<std::chrono::seconds>(now_utc());
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Moves a confirmed damaged file aside with its companions, so that nothing
// of it is lost and a new file can take its place. Called under the path's
// guard. The companions go first: a -wal left under the old name would be
// replayed into the new database.
Result<bool> set_aside_locked(const std::string& key, const std::filesystem::path& file,
                              const Error& seen) {
    if (!confirmed_damaged(file)) {
        log::warn(DB_LOG_TARGET, "{} reported damage ({}), but its check passed; it stays",
                  file.string(), seen.message());
        return false;
    }
    // The idle keeper would go on using the old file.
    // One lent out at this moment is closed when given back.
    std::optional<Keeper> keeper;
    {
        std::lock_guard lock(book().mutex);
        if (auto it = book().keepers.find(key); it != book().keepers.end()) {
            keeper.emplace(std::move(it->second));
            book().keepers.erase(it);
        }
    }
    keeper.reset();

    const std::string base = file.filename().string() + ".damaged-" + damaged_stamp();
    std::filesystem::path kept = file.parent_path() / base;
    for (int n = 2; exists_no_follow(kept) || exists_no_follow(kept.string() + "-wal"); ++n)
        kept = file.parent_path() / fmt::format("{}-{}", base, n);

    std::vector<std::pair<std::string, std::string>> moved;
    auto undo = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            (void)::rename(it->second.c_str(), it->first.c_str());
    };
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
        const std::string from = file.string() + suffix;
        const std::string to = kept.string() + suffix;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            if (errno == ENOENT && *suffix != '\0') continue;
            const int err = errno;
            undo();
            return fail(fmt::format("Failed to move the damaged {} aside: {}", file.string(),
                                    std::error_code(err, std::generic_category()).message()));
        }
        moved.emplace_back(from, to);
    }
    {
        std::lock_guard lock(book().mutex);
        book().migrated.erase(key);
        book().damaged.push_back(DamagedDatabase{file, kept, seen.message()});
    }
    log::warn(DB_LOG_TARGET, "{} is damaged ({}); it was kept as {} and a new database started",
              file.string(), seen.message(), kept.string());
    return true;
}

std::string key_of(const std::filesystem::path& file, std::filesystem::path& abs) {
    std::error_code ec;
    abs = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) abs = file;
    return abs.string();
}

}  // namespace

Result<Connection> open_db_at(const std::filesystem::path& file) {
    if (auto r = ensure_vec_extension_registered(); !r) return fail(r.error());
    std::filesystem::path abs;
    const std::string key = key_of(file, abs);

    if (is_migrated(key)) {
        auto conn = open_configured(abs, false);
        if (conn && has_daily_stats(*conn)) return conn;
        // Not damaged: the caller hears SQLite's error as it is.
        if (!conn && !is_damage(conn.error())) return conn;
    }

    auto guard = guard_for(key);
    std::lock_guard lock(*guard);
    auto conn = open_upgraded(key, abs);
    if (conn || !is_damage(conn.error())) return conn;
    auto moved = set_aside_locked(key, abs, conn.error());
    if (!moved) {
        log::warn(DB_LOG_TARGET, "{}", moved.error().message());
        return conn;
    }
    if (!*moved) return conn;
    return open_upgraded(key, abs);
}

bool set_aside_database_exists() {
    auto dir = config::get_orvel_dir();
    if (!dir) return false;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir->empty() ? std::filesystem::path(".") : *dir, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("data.db.damaged-")) return true;
    }
    return false;
}

std::vector<DamagedDatabase> take_damaged_database_reports() {
    std::lock_guard lock(book().mutex);
    return std::exchange(book().damaged, {});
}

Result<bool> set_aside_if_damaged(const Error& seen) {
    if (!is_damage(seen)) return false;
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    std::filesystem::path abs;
    const std::string key = key_of(*dir / "data.db", abs);
    auto guard = guard_for(key);
    std::lock_guard lock(*guard);
    return set_aside_locked(key, abs, seen);
}

Result<Connection> open_db() {
    if (auto r = ensure_vec_extension_registered(); !r) return fail(r.error());
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    return open_db_at(*dir / "data.db");
}

Result<ReadConnection> open_read_db() {
    if (auto r = ensure_vec_extension_registered(); !r) return fail(r.error());
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    std::filesystem::path abs;
    const std::string key = key_of(*dir / "data.db", abs);
    // A file not upgraded yet (or gone) takes open_db's road, which upgrades
    // it and keeps a connection for the next call.
    for (int attempt = 0; attempt < 2 && is_migrated(key); ++attempt) {
        const auto now = file_id(abs);
        if (!now) break;
        {
            std::optional<Keeper> stale;
            std::lock_guard lock(book().mutex);
            auto it = book().keepers.find(key);
            if (it != book().keepers.end()) {
                Keeper& k = it->second;
                if (!k.conn) break;  // lent out: this caller gets one of its own
                if (k.file == now) {
                    ReadConnection lent(std::move(*k.conn), key, k.generation);
                    k.conn.reset();
                    return lent;
                }
                // The path names another file now (replaced or removed): this
                // connection would go on reading the old one.
                stale.emplace(std::move(k));
                book().keepers.erase(it);
            }
        }
        auto guard = guard_for(key);
        std::lock_guard lock(*guard);
        if (is_migrated(key)) keep_open(key, abs);
    }
    auto conn = open_db_at(abs);
    if (!conn) return fail(conn.error());
    return ReadConnection(std::move(*conn), key, 0);
}

void ReadConnection::discard() {
    conn_.reset();
    forget();
}

// The kept connection is closed rather than given back: its keeper goes, so
// that the next reader keeps a new one.
void ReadConnection::forget() {
    if (generation_ == 0) return;
    std::optional<Keeper> gone;
    std::lock_guard lock(book().mutex);
    auto it = book().keepers.find(key_);
    if (it != book().keepers.end() && it->second.generation == generation_ && !it->second.conn) {
        gone.emplace(std::move(it->second));
        book().keepers.erase(it);
    }
    generation_ = 0;
}

ReadConnection::~ReadConnection() {
    if (generation_ == 0) return;
    if (!conn_) {
        forget();
        return;
    }
    sqlite3* raw = conn_->raw();
    if (!sqlite3_get_autocommit(raw) || sqlite3_next_stmt(raw, nullptr) != nullptr) {
        conn_.reset();
        forget();
        return;
    }
    std::optional<Connection> closing;
    std::lock_guard lock(book().mutex);
    auto it = book().keepers.find(key_);
    if (it != book().keepers.end() && it->second.generation == generation_ && !it->second.conn)
        it->second.conn.emplace(std::move(*conn_));
    else
        closing.emplace(std::move(*conn_));
}

bool vec_table_usable(Connection& conn) {
    if (!vec_extension_available()) return false;
    auto t = table_exists(conn, "vec_entries");
    return t && *t;
}

}  // namespace orvel::db
