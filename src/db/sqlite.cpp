/*
 * Wraps SQLite calls so that failures become error values carrying the primary result code, which
 * is_damage reads back. A Connection owns the database handle and prepares Statements; a Statement
 * owns its compiled form and borrows the handle for error texts. Bind calls chain without
 * reporting: a failure waits in bind_error_ until step, which run and the query_int64 helpers go
 * through. Column values are meaningful only after a step that returned true.
 */
#include "db/sqlite.hpp"

#include <climits>

namespace orvel::db {
namespace {

// The low byte of a SQLite code is its primary result. An extended code such as 267 becomes 267 &
// 0xff = 11, SQLITE_CORRUPT, so is_damage can compare primary codes alone.
std::unexpected<Error> sqlite_failure(std::string message, int rc) {
    return std::unexpected(Error::with_cause(std::move(message), SqliteCode{rc & 0xff}));
}

}  // namespace

bool is_damage(const Error& error) {
    const auto* c = error.cause_as<SqliteCode>();
    return c && (c->code == SQLITE_NOTADB || c->code == SQLITE_CORRUPT);
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection conn;
    // SQLite usually hands back a handle even when opening fails, and it must be closed, so conn
    // takes it before rc is checked.
    conn.db_.reset(raw);
    conn.path_ = path;
    if (rc != SQLITE_OK) {
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return sqlite_failure(std::move(msg), rc);
    }
    sqlite3_extended_result_codes(raw, 0);
    return conn;
}

Result<void> Connection::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &err);
    // When sql holds several statements, those before the failing one have already taken effect
    // unless a transaction encloses them.
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_.get());
        sqlite3_free(err);
        return sqlite_failure(std::move(msg), rc);
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The C call takes the length as an int, so a larger size would be cut by the cast below.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail("statement too long");
    int rc =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return sqlite_failure(last_error(), rc);
    }
    return Statement(db_.get(), stmt);
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_.get());
}

std::string Connection::last_error() const {
    const char* m = sqlite3_errmsg(db_.get());
    return m ? m : "unknown database error";
}

// Copies the message at once, because a later SQLite call on the connection may replace it, and
// keeps the first failure until reset.
void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = Error(sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::nullptr_t) {
    note_bind(sqlite3_bind_null(stmt_.get(), index));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_.get(), index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_.get(), index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // away before step.
    note_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
    note_bind(
        sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_) return fail(*bind_error_);
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_failure(sqlite3_errmsg(db_), rc);
}

Result<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
    // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter that is
    // not bound again then reads as NULL.
    sqlite3_clear_bindings(stmt_.get());
    bind_error_.reset();
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_.get());
}

ColumnType Statement::type(int col) const {
    switch (sqlite3_column_type(stmt_.get(), col)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Float;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

std::int64_t Statement::int64(int col) const {
    return sqlite3_column_int64(stmt_.get(), col);
}

double Statement::real(int col) const {
    return sqlite3_column_double(stmt_.get(), col);
}

std::string Statement::text(int col) const {
    // The text call comes first because it may convert the value, and the byte count must describe
    // the converted form. Using the count keeps embedded zero bytes.
    const auto* p = sqlite3_column_text(stmt_.get(), col);
    int n = sqlite3_column_bytes(stmt_.get(), col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::vector<std::uint8_t> Statement::blob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), col));
    int n = sqlite3_column_bytes(stmt_.get(), col);
    // SQLite returns a null pointer for a zero-length blob too, so NULL and an empty blob both
    // give an empty vector; type() tells them apart.
    if (!p || n <= 0) return {};
    return std::vector<std::uint8_t>(p, p + n);
}

// Immediate takes the write lock at BEGIN, so a competing writer shows up here. The result points
// to conn, which must outlive it and not move.
Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
    auto r = conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!r) return fail(r.error());
    return Transaction(&conn);
}

Transaction::~Transaction() {
    // Skips a moved-from or finished transaction. The autocommit check covers errors after which
    // SQLite has already rolled back by itself, when another ROLLBACK would fail.
    if (conn_ && !sqlite3_get_autocommit(conn_->raw())) {
        sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Result<void> Transaction::commit() {
    if (!conn_) return fail("transaction already finished");
    auto r = conn_->exec("COMMIT");
    if (!r) {
        // A failed COMMIT (e.g. busy) leaves the transaction open; end it so the
        // connection is usable and nothing half-written is kept.
        sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
        conn_ = nullptr;
        return r;
    }
    conn_ = nullptr;
    return {};
}

std::string sql_text(std::initializer_list<std::string_view> pieces) {
    std::size_t n = 0;
    for (auto p : pieces) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : pieces) out.append(p.data(), p.size());
    return out;
}

namespace {
// No row gives 0, and so does a NULL in the first column, as from MAX over an empty table.
Result<std::int64_t> first_int(Statement& st) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return std::int64_t{0};
    return st.int64(0);
}
}  // namespace

Result<std::int64_t> query_int64(Connection& conn, std::string_view sql) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    return first_int(*st);
}

Result<std::int64_t> query_int64(Connection& conn, std::string_view sql, std::string_view param) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, param);
    return first_int(*st);
}

}  // namespace orvel::db
