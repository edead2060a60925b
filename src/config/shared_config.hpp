#pragma once
// The configuration manager as the application state shares it: behind one
// asynchronous mutex. Readers take a copy; writers change a copy of the live
// record and save it while still holding the lock, so writes never
// interleave. Announcing the change ("settings_updated") is the caller's,
// after the lock is released.
#include <functional>

#include "config/config_manager.hpp"
#include "runtime/async_lock.hpp"

namespace orvel::config {

using SharedConfigManager = runtime::Mutex<ConfigManager>;

// A copy of the live record.
runtime::Task<AppConfig> current_config(SharedConfigManager& shared);

// Applies `edit` to a copy of the live record and saves it (the file work
// runs on the blocking pool); gives the record as saved, or the save's error
// (the live record then as ConfigManager::save left it). `cause` as for
// ConfigManager::save.
runtime::Task<Result<AppConfig>> update_config(SharedConfigManager& shared,
                                               std::function<void(AppConfig&)> edit,
                                               SaveCause cause = SaveCause::user_change);

// Saves a complete new record the same way.
runtime::Task<Result<AppConfig>> save_config(SharedConfigManager& shared, AppConfig config);

// Saves `record` through a manager whose lock the caller holds, with the file
// work on the blocking pool.
runtime::Task<Result<AppConfig>> save_held(ConfigManager& manager, AppConfig record,
                                           SaveCause cause = SaveCause::user_change);

}  // namespace orvel::config
