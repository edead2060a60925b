#pragma once
// Helpers for tests of data.db users: a private data directory (set as
// ORVEL_CONFIG_DIR for the test's lifetime), raw SQL on the file, sample
// entries, and a logger that records the lines the code logs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "log/log.hpp"
#include "models/entry.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {

class DataDirEnv {
public:
    DataDirEnv();
    ~DataDirEnv();
    DataDirEnv(const DataDirEnv&) = delete;
    DataDirEnv& operator=(const DataDirEnv&) = delete;

    const std::filesystem::path& dir() const { return tmp_.path(); }
    std::filesystem::path data_db() const { return tmp_.path() / "data.db"; }

private:
    TempDir tmp_;
    std::optional<std::string> previous_;
};

// A plain connection that runs no upgrade (to build fixtures and inspect).
db::Connection raw_connection(const std::filesystem::path& file);
void exec_sql(db::Connection& conn, const std::string& sql);
std::int64_t count_sql(db::Connection& conn, const std::string& sql);
std::optional<std::string> text_sql(db::Connection& conn, const std::string& sql);
std::vector<std::string> column_names(db::Connection& conn, const std::string& table);
// Overwrites the root page of the entries table with junk (after moving the
// WAL into the file), so that reading entries fails as a damaged file does.
void corrupt_entries_root(const std::filesystem::path& file);
// The same for the root page of the table or index of that name.
void corrupt_root_page(const std::filesystem::path& file, const std::string& name);

// A note (or other type) with fixed times and "pending" status.
models::Entry sample_entry(const std::string& id, const std::string& type = "note");

struct LoggedLine {
    log::Level level;
    std::string target;
    std::string message;
};

// Registered once per process as the facade's logger; clear() between uses.
class CapturingLogger : public log::Logger {
public:
    static CapturingLogger& install();
    bool wants(log::Level) const override { return true; }
    void log(log::Level level, std::string_view target, std::string message) override;
    void flush() override {}
    std::vector<LoggedLine> lines() const;
    std::vector<LoggedLine> matching(const std::string& needle) const;
    void clear();
};

}  // namespace orvel::test
