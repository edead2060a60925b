/*
 * Switches sync on or off in the saved settings, restores chosen buckets and builds the status
 * text for the settings window. Enabling first secures the account secret, then saves the switch
 * under the configuration lock, and goes on to the restore only for that action. The restore
 * downloads without the lock, merges and saves under it, and ends with an ordinary cycle once the
 * lock is free. The status text joins the stored settings with the in-memory state kept by the
 * cycle.
 */
#include "sync/enable.hpp"

#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"
#include "sync/cycle.hpp"
#include "sync/merge.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {

Result<void> enable_sync_with_action(config::ConfigManager& manager, SyncEnableAction action,
                                     std::vector<std::string> buckets) {
    config::AppConfig record = manager.snapshot();
    record.sync_enabled = true;
    record.sync_preference_set = true;
    // An existing id is kept, so switching sync off and on again does not turn this device into a
    // new one.
    if (!record.sync_device_id) record.sync_device_id = new_uuid_v4();
    if (action == SyncEnableAction::fresh) {
        record.sync_restore_decision = "fresh";
        record.sync_restore_buckets.clear();
        // With the cursor at the present, the next pull asks only for what changes from now on.
        // The changed mark makes the next collection send this device's modes, commands and
        // settings.
        record.sync_last_at = format_rfc3339(now_utc());
        record.sync_config_dirty = true;
    } else if (action == SyncEnableAction::restored) {
        // The stored cursor is left alone here, because the restore pulls from the epoch without
        // using it.
        record.sync_restore_decision = "restored";
        record.sync_restore_buckets = std::move(buckets);
    }
    auto saved = manager.save(std::move(record));
    if (!saved) return fail(saved.error().message());
    return {};
}

Result<void> disable_sync(config::ConfigManager& manager) {
    config::AppConfig record = manager.snapshot();
    record.sync_enabled = false;
    record.sync_preference_set = true;
    auto saved = manager.save(std::move(record));
    if (!saved) return fail(saved.error().message());
    return {};
}

runtime::Task<Result<void>> restore_sync_buckets(SyncHost host, std::vector<std::string> buckets) {
    // The ordinary cycle passes an empty list to pull without naming buckets, so an empty choice
    // must not reach the same call here.
    if (buckets.empty()) co_return fail("no_buckets");
    auto client = http_client(std::chrono::seconds(120));
    if (!client) co_return fail(client.error().message());
    config::AppConfig settings = co_await config::current_config(*host.config);
    auto credential = sync_credential(settings);
    if (!credential) co_return fail("missing_account_token: no account service credential is set");
    auto checked_base = config::account_service_base(settings.recipe_library_url);
    if (!checked_base) co_return fail("insecure_account_service_url");
    const std::string base = client::api_base_url(*checked_base);
    const std::string secret = sync_secret_text(settings);

    // Starting from the epoch brings in items older than the stored cursor, which an ordinary
    // cycle would not ask for.
    auto fetching =
        client::pull_all_pages(*client, base, *credential, kEpochCursor, std::move(buckets));
    auto pages = co_await std::move(fetching);
    if (!pages) co_return fail(pages.error());
    std::vector<PullItem> pulled = std::move(pages->items);
    auto conn = host.database();
    if (!conn) co_return fail(conn.error().message());
    {
        // The lock is taken only after the download, and the snapshot inside it picks up settings
        // saved meanwhile. The cursor is not set from this pull, so the cycle below still starts
        // from the stored one.
        auto guard = co_await host.config->lock();
        config::ConfigManager* manager = &guard.get();
        config::AppConfig record = manager->snapshot();
        if (!pulled.empty()) {
            auto merged = apply_pull_batch(*conn, record, pulled, secret, *credential);
            if (!merged) co_return merged;
        }
        auto work = [manager, record = std::move(record)]() mutable {
            return manager->save(std::move(record));
        };
        auto saved = co_await runtime::blocking(std::move(work));
        if (!saved) co_return fail(saved.error().message());
        host.announce_saved(*saved);
    }
    // The guard's block has to be closed by now, since the cycle takes the same lock itself. As an
    // automatic cycle it is skipped with success while sync is paused.
    auto cycling = run_sync_cycle_with_options(host, false);
    auto cycled = co_await std::move(cycling);
    co_return cycled;
}

runtime::Task<Result<void>> enable_sync(SyncHost host, SyncEnableAction action,
                                        std::vector<std::string> buckets) {
    auto securing = account_secret::ensure_sync_encryption_secret(*host.config, host.announce);
    (void)co_await std::move(securing);
    {
        auto guard = co_await host.config->lock();
        config::ConfigManager* manager = &guard.get();
        // The closure gets its own copy of the buckets because the restore below still needs the
        // original list.
        auto work = [manager, action, buckets]() mutable {
            return enable_sync_with_action(*manager, action, std::move(buckets));
        };
        auto enabled = co_await runtime::blocking(std::move(work));
        if (!enabled) co_return enabled;
    }
    // For the other two actions the work ends with the saved switch; no cycle is started from
    // here.
    if (action != SyncEnableAction::restored) co_return Result<void>{};
    auto restoring = restore_sync_buckets(host, std::move(buckets));
    auto restored = co_await std::move(restoring);
    co_return restored;
}

std::string get_sync_status_dto(const config::AppConfig& settings) {
    const SyncUiState ui = sync_ui_snapshot();
    // An unset value becomes null instead of being left out, so the keys are always present.
    // Before the first sync the text holds "lastSyncAt":null.
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["enabled"] = settings.sync_enabled;
    out["lastSyncAt"] = opt(settings.sync_last_at);
    out["syncing"] = ui.running;
    out["error"] = opt(ui.last_error);
    out["deviceId"] = opt(settings.sync_device_id);
    out["paused"] = settings.sync_paused;
    return out.dump();
}

}  // namespace orvel::sync
