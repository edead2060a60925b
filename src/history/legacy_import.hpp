#pragma once
// Start-up import of the history kept by earlier versions: `history.json`
// into the encrypted `history.db`, then `history.db` into data.db. Sources
// are removed only once every row they hold is in its target; every other
// failure leaves them in place and is retried at the next start.
#include <cstddef>
#include <string>
#include <vector>

namespace orvel::history {

inline constexpr const char* HISTORY_LOG_TARGET = "orvel_voice::history";

// Far above the history any earlier version kept; a larger history.json, or
// one that is not a regular file or nests deeper than config.json may, is
// set aside once as "history.json.corrupt-<UTC time>" instead of being read.
inline constexpr std::size_t kMaxLegacyHistoryBytes = 64 * 1024 * 1024;

struct LegacyImportReport {
    bool json_found = false;
    bool json_imported = false;  // history.json moved into history.db and removed
    std::size_t json_rows = 0;
    bool legacy_db_found = false;
    bool legacy_db_imported = false;  // history.db and .key removed
    std::size_t legacy_rows_imported = 0;
    std::size_t legacy_rows_undecryptable = 0;
    std::vector<std::string> problems;  // what kept a source in place (also logged)
};

// Runs both steps on the data directory. Never fails: problems are logged at
// warn and reported, and start-up goes on.
LegacyImportReport migrate_legacy_history();

}  // namespace orvel::history
