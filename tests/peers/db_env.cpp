/*
 * Sets up and inspects the SQLite files that database tests work on, and records log lines.
 * DataDirEnv points ORVEL_CONFIG_DIR at a temporary directory and puts the old value back. The SQL
 * helpers turn error results into std::runtime_error, so a broken fixture stops the test where it
 * happens. CapturingLogger writes to one list shared by the process, so lines from an earlier test
 * stay until clear().
 */
#include "peers/db_env.hpp"

#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace orvel::test {

DataDirEnv::DataDirEnv() : tmp_("orvel-db") {
    if (const char* p = std::getenv("ORVEL_CONFIG_DIR")) previous_ = p;
    ::setenv("ORVEL_CONFIG_DIR", tmp_.path().c_str(), 1);
}

DataDirEnv::~DataDirEnv() {
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // "".
    if (previous_) {
        ::setenv("ORVEL_CONFIG_DIR", previous_->c_str(), 1);
    } else {
        ::unsetenv("ORVEL_CONFIG_DIR");
    }
}

db::Connection raw_connection(const std::filesystem::path& file) {
    auto c = db::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!c) throw std::runtime_error("open " + file.string() + ": " + c.error().message());
    // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(c->raw(), 5000);
    return std::move(*c);
}

void exec_sql(db::Connection& conn, const std::string& sql) {
    auto r = conn.exec(sql.c_str());
    if (!r) throw std::runtime_error(sql + ": " + r.error().message());
}

std::int64_t count_sql(db::Connection& conn, const std::string& sql) {
    auto r = db::query_int64(conn, sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().message());
    return *r;
}

void corrupt_entries_root(const std::filesystem::path& file) {
    corrupt_root_page(file, "entries");
}

void corrupt_root_page(const std::filesystem::path& file, const std::string& name) {
    std::int64_t page = 0, size = 0;
    {
        auto conn = raw_connection(file);
        // A page still in the WAL would be read in place of the one in the file and hide the junk,
        // so the WAL is emptied first.
        exec_sql(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
        auto st = conn.prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1");
        if (!st) throw std::runtime_error(st.error().message());
        st->bind(1, name);
        auto row = st->step();
        // Covers both a failed query and a name that is not in the schema.
        if (!row || !*row) throw std::runtime_error("no b-tree named " + name);
        page = st->int64(0);
        size = count_sql(conn, "PRAGMA page_size");
    }
    // Statement and connection are closed by now. Opening with in and out together keeps the
    // content; out alone would truncate the file.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + file.string());
    // SQLite numbers pages from 1: page 5 with 4096-byte pages starts at byte 16384.
    f.seekp((page - 1) * size);
    const std::string junk(static_cast<std::size_t>(size), '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::optional<std::string> text_sql(db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(sql + ": " + st.error().message());
    auto row = st->step();
    if (!row) throw std::runtime_error(sql + ": " + row.error().message());
    // No row and a NULL value both give nullopt; only an SQL error throws.
    if (!*row || st->is_null(0)) return std::nullopt;
    return st->text(0);
}

std::vector<std::string> column_names(db::Connection& conn, const std::string& table) {
    auto st = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!st) throw std::runtime_error(st.error().message());
    st->bind(1, table);
    std::vector<std::string> out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        out.push_back(st->text(0));
    }
    return out;
}

models::Entry sample_entry(const std::string& id, const std::string& type) {
    models::Entry e;
    e.id = id;
    e.entry_type = type;
    e.created_at = *parse_rfc3339("2024-05-01T10:00:00Z");
    e.updated_at = *parse_rfc3339("2024-05-01T11:00:00Z");
    e.sync_status = "pending";
    e.content = "content of " + id;
    return e;
}

namespace {
std::mutex g_lines_mutex;
std::vector<LoggedLine> g_lines;
}  // namespace

CapturingLogger& CapturingLogger::install() {
    static CapturingLogger instance;
    // The static initializer runs once even when several threads call install() together.
    static bool registered = [] {
        log::set_logger(&instance);
        log::set_max_level(log::Level::Debug);
        return true;
    }();
    (void)registered;
    return instance;
}

void CapturingLogger::log(log::Level level, std::string_view target, std::string message) {
    std::lock_guard lock(g_lines_mutex);
    g_lines.push_back({level, std::string(target), std::move(message)});
}

std::vector<LoggedLine> CapturingLogger::lines() const {
    std::lock_guard lock(g_lines_mutex);
    return g_lines;
}

// Finds the needle anywhere in the message, with case respected; target and level are not
// searched.
std::vector<LoggedLine> CapturingLogger::matching(const std::string& needle) const {
    std::lock_guard lock(g_lines_mutex);
    std::vector<LoggedLine> out;
    for (const auto& l : g_lines) {
        if (l.message.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
}

void CapturingLogger::clear() {
    std::lock_guard lock(g_lines_mutex);
    g_lines.clear();
}

}  // namespace orvel::test
