#pragma once
// One sync cycle: secure the account secret, pull every page since the
// stored cursor, merge, push the local changes in batches of 500, settle
// them, then upload the usage statistics. The in-memory status shown in the
// settings window lives here too.
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "runtime/runtime.hpp"
#include "sync/host.hpp"

namespace orvel::sync {

inline constexpr std::size_t kPushBatchSize = 500;
inline constexpr const char* kEpochCursor = "1970-01-01T00:00:00.000Z";

struct SyncUiState {
    bool running = false;
    std::optional<std::string> last_error;
};

// A copy of the process's sync status.
SyncUiState sync_ui_snapshot();
void set_sync_ui(bool running, std::optional<std::string> last_error);

// Success at once while sync is off; records the outcome in the status and
// sends "sync_failed" on an error. `manual` lets a paused sync run.
runtime::Task<Result<void>> run_sync_cycle_with_options(SyncHost host, bool manual);
runtime::Task<Result<void>> run_sync_cycle_inner(SyncHost host, bool manual);

// The account service credential of the data endpoints (`account_token`),
// trimmed; none when unset or blank.
std::optional<std::string> sync_credential(const config::AppConfig& settings);
// The secret that seals the provider keys: the account's sync secret when
// one is kept, else the credential as stored.
std::string sync_secret_text(const config::AppConfig& settings);

}  // namespace orvel::sync
