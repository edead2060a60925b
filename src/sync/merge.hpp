#pragma once
// Applying what a pull brought: each family by its own newer-wins rule.
// Entries and terms are written to data.db as "synced"; modes, commands, the
// settings blob and the provider keys are merged into the caller's record,
// which the caller saves and announces.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/sqlite.hpp"
#include "sync/client.hpp"

namespace orvel::sync {

// 0 modes, 1 commands, 2 settings, 3 provider_keys, 4 entries, 5 dictionary,
// 6 anything else (skipped).
int rank_bucket(std::string_view bucket);

std::vector<config::AutoActivateRule> merge_auto_activate_rules(
    const std::vector<config::AutoActivateRule>& winner,
    const std::vector<config::AutoActivateRule>& other, config::AutoActivateOs running);

Result<void> apply_mode_pull(config::AppConfig& settings, const PullItem& item);
// The commands' sealed header values open with `secret`, else with
// `second_secret` (see open_command_headers).
Result<void> apply_command_pull(config::AppConfig& settings, const PullItem& item,
                                std::string_view secret = {}, std::string_view second_secret = {});
Result<void> apply_settings_pull(config::AppConfig& settings, const PullItem& item,
                                 std::string_view secret = {}, std::string_view second_secret = {});
// `credential` is a second secret for envelopes sealed before the account
// had a sync encryption secret.
Result<void> apply_provider_keys_pull(config::AppConfig& settings, const PullItem& item,
                                      const std::string& secret, const std::string& credential);

// All items of one pull, in any order. The first error ends the batch;
// database writes before it stay.
Result<void> apply_pull_batch(db::Connection& conn, config::AppConfig& settings,
                              const std::vector<PullItem>& items, const std::string& secret,
                              const std::string& credential);

}  // namespace orvel::sync
