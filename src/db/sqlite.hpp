#pragma once
// A thin RAII layer over the SQLite C API: connections, prepared statements
// with bound parameters, and transactions. Errors come back as values whose
// text is SQLite's own message; nothing here throws.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::db {

class Statement;

// The primary SQLite result code of a failure, kept as the error's cause
// (Error::cause_as<SqliteCode>()).
struct SqliteCode {
    int code = SQLITE_ERROR;
};

// Whether the error is SQLite's verdict that the file is damaged: not a
// database, or a corrupt one. A locked or busy file is not damaged.
bool is_damage(const Error& error);

class Connection {
public:
    // Opens (creating when missing) with the given sqlite3_open_v2 flags.
    static Result<Connection> open(const std::filesystem::path& path, int flags);

    sqlite3* raw() const { return db_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Runs one or more statements without parameters (schema text only).
    Result<void> exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changes() const;
    std::string last_error() const;

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
    std::filesystem::path path_;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
public:
    // Bind methods keep the first failure; step() and run() report it.
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, std::uint32_t value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind_blob(int index, std::span<const std::uint8_t> value);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }

    // Advances one row: true when a row is available, false when done.
    Result<bool> step();
    // Steps until the statement is done (for writes).
    Result<void> run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    int column_count() const;
    ColumnType type(int col) const;
    bool is_null(int col) const { return type(col) == ColumnType::Null; }
    std::int64_t int64(int col) const;
    double real(int col) const;
    // The column as text (SQLite converts non-text values); empty for NULL.
    std::string text(int col) const;
    std::vector<std::uint8_t> blob(int col) const;

private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void note_bind(int rc);

    sqlite3* db_ = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    std::optional<Error> bind_error_;
};

// One transaction; rolled back on destruction unless committed.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    static Result<Transaction> begin(Connection& conn, Mode mode = Mode::Immediate);
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Joins fixed SQL pieces (never outside text: values are bound).
std::string sql_text(std::initializer_list<std::string_view> pieces);

// Convenience for single-value queries: the first column of the first row.
Result<std::int64_t> query_int64(Connection& conn, std::string_view sql);
Result<std::int64_t> query_int64(Connection& conn, std::string_view sql, std::string_view param);

}  // namespace orvel::db
