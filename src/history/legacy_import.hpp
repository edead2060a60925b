#pragma once
// Start-up import of the history kept by earlier versions: `history.json`
// into the encrypted `history.db`, then `history.db` into data.db. Each step
// runs only while its target holds no history yet (data.db: when this start's
// migration began), and each takes all of its rows or none. Sources are
// removed once every row they hold is in its target; a failure leaves them in
// place for the next start, and a failed first step stops the second. Rows
// that do not decrypt come over with empty text (their date is the user's),
// and the old store and its key are then kept aside under new names.
#include <cstddef>
#include <filesystem>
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
    bool legacy_db_imported = false;  // every row of history.db is in data.db
    std::size_t legacy_rows_imported = 0;
    std::size_t legacy_rows_undecryptable = 0;  // imported without their text
    // Where history.db and .key were kept when some rows did not decrypt.
    std::filesystem::path legacy_db_kept_as;
    std::filesystem::path legacy_key_kept_as;
    std::vector<std::string> problems;  // what kept a source in place (also logged)
};

// Runs both steps on the data directory. Never fails: problems are logged at
// warn and reported, and start-up goes on.
LegacyImportReport migrate_legacy_history();

}  // namespace orvel::history
