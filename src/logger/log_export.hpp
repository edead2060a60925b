#pragma once
// The `logs` table as CSV text, for the settings window's log download and
// the entries command that hands the text to the web interface.
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::app_log {

struct LogCsvExport {
    std::string csv;
    std::string file_name;  // "orvel-logs-YYYYmmdd-HHMMSS.csv" (UTC)
};

// Flushes the log writer, then reads every row of `logs`, oldest first.
// Header "id,level,message,module,timestamp"; the id bare, the other four
// quoted. Fails with the database's (or the data directory's) error.
Result<LogCsvExport> export_logs_csv();

// "orvel-logs-" + UTC "%Y%m%d-%H%M%S" + ".csv".
std::string log_csv_file_name(std::chrono::system_clock::time_point now);

// One quoted cell: quotes doubled, and a leading '=', '+', '-', '@', tab or
// carriage return defused with an apostrophe, so a spreadsheet opening the
// file shows the text instead of evaluating it.
std::string csv_quoted_cell(std::string_view value);

}  // namespace orvel::app_log
