#pragma once
// Hand-off from the logger to the `logs` table writer thread. The logger only
// sends; the writer owns every database access.
#include <cstdint>
#include <string>

namespace orvel::app_log {

struct DbLogRow {
    std::string id;         // v4 UUID
    std::string level;      // "ERROR", "WARN", "INFO", "DEBUG"
    std::string message;    // redacted message alone
    std::string module;     // the record's target
    std::string timestamp;  // RFC 3339 UTC with +00:00
    std::uint32_t max_records = 0;
};

// Never blocks; a failed send is ignored.
void send_db_log_row(DbLogRow row);
// Waits until everything sent before the call is written, at most 2 s.
void flush_db_logs();

}  // namespace orvel::app_log
