#pragma once
// Switching sync on and off, the restore of chosen buckets onto this device
// and the status the settings window shows.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/config_manager.hpp"
#include "runtime/runtime.hpp"
#include "sync/host.hpp"

namespace orvel::sync {

enum class SyncEnableAction { none, fresh, restored };

// With the caller holding the configuration lock: sync on and chosen, a
// device fingerprint when there is none, and the choice: "fresh" empties
// the buckets, moves the cursor to now and marks the settings changed;
// "restored" keeps the buckets. Saved (blocking), not announced.
Result<void> enable_sync_with_action(config::ConfigManager& manager, SyncEnableAction action,
                                     std::vector<std::string> buckets);

// Sync off and chosen; nothing else changes.
Result<void> disable_sync(config::ConfigManager& manager);

// Pulls the chosen buckets from the epoch, merges, saves, announces and
// runs one automatic cycle, whose result is the restore's.
runtime::Task<Result<void>> restore_sync_buckets(SyncHost host, std::vector<std::string> buckets);

// The settings window's commands: secret first (its failure ignored), then
// the switch; the restore after it.
runtime::Task<Result<void>> enable_sync(SyncHost host, SyncEnableAction action,
                                        std::vector<std::string> buckets);

// {"enabled","lastSyncAt","syncing","error","deviceId","paused"}, compact.
std::string get_sync_status_dto(const config::AppConfig& settings);

}  // namespace orvel::sync
