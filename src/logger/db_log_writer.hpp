#pragma once
// The `logs` table writer: one background thread, "orvel-db-logger", writes
// the rows that send_db_log_row (db_log.hpp) hands over, a batch per
// transaction, and trims the table to the record limit.
#include <cstdint>

#include "db/sqlite.hpp"
#include "logger/db_log.hpp"

namespace orvel::app_log {

// Deletes the oldest rows beyond `limit`; errors end it silently.
void prune_logs_table(db::Connection& conn, std::uint32_t limit);

// Counters of the writer since the process started (diagnostics, tests).
struct DbLogWriterStats {
    std::uint64_t passes = 0;        // commands taken from the queue in one go
    std::uint64_t batches = 0;       // passes that had rows
    std::uint64_t rows_written = 0;  // rows committed
    std::uint64_t rows_dropped = 0;  // rows lost (unopenable db, failed commit)
    std::uint64_t connections_opened = 0;
};
DbLogWriterStats db_log_writer_stats();

}  // namespace orvel::app_log
