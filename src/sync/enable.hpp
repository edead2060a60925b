#pragma once
// Switching sync on for the account, as the first sign-in and the settings
// window's sync switch do.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/config_manager.hpp"

namespace orvel::sync {

enum class RestoreAction { start_fresh, restore };

// With the caller holding the configuration lock: sync on and chosen, a
// device fingerprint when there is none, the restore choice when given; saved
// (blocking) but not announced. The error is the save error's text.
Result<void> enable_sync_with_action(config::ConfigManager& manager,
                                     std::optional<RestoreAction> action,
                                     std::vector<std::string> buckets);

}  // namespace orvel::sync
