#pragma once
// The account as sync keeps it: fetching the account's sync encryption
// secret after sign-in, and forgetting the account locally when the service
// rejects its credential or the user signs out.
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "config/shared_config.hpp"
#include "runtime/runtime.hpp"

namespace orvel::sync::account_secret {

// Tells the windows about a saved record (emit_settings_updated).
using Announce = std::function<void(const config::AppConfig& saved)>;

// Whether a reply says the stored credential is no longer good: 401, or 403
// whose JSON body carries the code "unauthorized". Any other 403 (a banned
// account, a refused action) leaves the account signed in.
bool rejects_credential(int status, std::string_view body);

// Under the configuration lock: when any of the device token, the account
// e-mail, the sync secret and the sync credential is stored, clears all
// four, undoes what sync filled in during an unfinished onboarding, saves and
// announces; otherwise does nothing. The error text begins "save_failed: ".
runtime::Task<Result<void>> clear_account_state(config::SharedConfigManager& shared,
                                                Announce announce);

// With a device token stored and no non-blank secret, fetches
// <base>/api/me/sync-secret (15 s), stores the secret, saves and announces.
// A rejected credential clears the account as above. Error texts begin
// "network_error: ", "http_", "parse_failed: ", "save_failed: ",
// "insecure_account_service_url" or are "empty_sync_secret".
runtime::Task<Result<void>> ensure_sync_encryption_secret(config::SharedConfigManager& shared,
                                                          Announce announce);

}  // namespace orvel::sync::account_secret
