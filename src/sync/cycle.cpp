/*
 * Runs one sync pass as a coroutine: remote pages are pulled and merged, local changes are
 * collected and pushed in batches, and usage statistics go last. The outer function keeps the
 * status and reports failures, while the inner one does the work and stops at the first error that
 * matters to the data. The configuration lock is taken separately for the merge, the collection
 * and the settling of each batch, and is not held while a pull or push request is under way. Each
 * locked block starts from its own snapshot, so it builds on the settings as they are then. The
 * status is shared by the whole process and has its own mutex.
 */
#include "sync/cycle.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "db/database.hpp"
#include "log/log.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"
#include "sync/diff.hpp"
#include "sync/merge.hpp"
#include "sync/stats_push.hpp"
#include "sync/track_event.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {
namespace {

constexpr std::string_view kCycleLog = "orvel_voice::sync";
constexpr auto kCycleTimeout = std::chrono::seconds(120);

struct UiSlot {
    std::mutex m;
    SyncUiState state;
};

// The function-local static is built on first use, which C++ makes thread-safe, and every caller
// gets the same slot.
UiSlot& ui_slot() {
    static UiSlot slot;
    return slot;
}

// The manager is passed as a plain pointer, so the caller must keep its configuration guard alive
// until this task has finished. The closure is mutable because the record is moved out of it into
// save.
runtime::Task<Result<config::AppConfig>> save_record(config::ConfigManager* manager,
                                                     config::AppConfig record) {
    auto work = [manager, record = std::move(record)]() mutable {
        return manager->save(std::move(record));
    };
    auto saved = co_await runtime::blocking(std::move(work));
    co_return saved;
}

}  // namespace

Result<db::Connection> SyncHost::database() const {
    if (open_db) return open_db();
    return db::open_db();
}

SyncUiState sync_ui_snapshot() {
    std::lock_guard lock(ui_slot().m);
    return ui_slot().state;
}

// Both fields change under one lock, so a reader cannot see a new running flag beside an old
// error. Passing nullopt clears the error.
void set_sync_ui(bool running, std::optional<std::string> last_error) {
    std::lock_guard lock(ui_slot().m);
    ui_slot().state.running = running;
    ui_slot().state.last_error = std::move(last_error);
}

std::optional<std::string> sync_credential(const config::AppConfig& settings) {
    if (!settings.account_token || text::is_blank(*settings.account_token)) return std::nullopt;
    return std::string(text::trim(*settings.account_token));
}

// A kept secret " k1 " gives "k1". With a blank secret and the token " t ", the result is " t "
// with its spaces, and with neither it is an empty string.
std::string sync_secret_text(const config::AppConfig& settings) {
    if (settings.sync_encryption_secret && !text::is_blank(*settings.sync_encryption_secret))
        return std::string(text::trim(*settings.sync_encryption_secret));
    return settings.account_token.value_or("");
}

namespace {

// Being signed in depends on the device token alone; the account token is a separate credential
// that the inner cycle checks later.
bool cycle_signed_in(const config::AppConfig& settings) {
    return settings.device_token && !text::is_blank(*settings.device_token);
}

}  // namespace

runtime::Task<Result<void>> run_sync_cycle_with_options(SyncHost host, bool manual) {
    config::AppConfig copy = co_await config::current_config(*host.config);
    if (!copy.sync_enabled) co_return Result<void>{};
    // Signed out, nothing is the device's to pull or push: a cycle the user
    // asked for says so, the automatic ones wait for a sign-in.
    if (!cycle_signed_in(copy)) co_return manual ? fail("not_signed_in") : Result<void>{};
    // Set only after the early returns, so a call that never starts a cycle leaves the last
    // recorded error in place.
    set_sync_ui(true, std::nullopt);
    auto running = run_sync_cycle_inner(host, manual);
    auto result = co_await std::move(running);
    if (result) {
        set_sync_ui(false, std::nullopt);
        co_return result;
    }
    const std::string error = result.error().message();
    set_sync_ui(false, error);
    // Read again because the inner cycle may have saved a changed record before it failed.
    config::AppConfig now = co_await config::current_config(*host.config);
    spawn_track_event(now, "sync_failed", nlohmann::json{{"error", error}});
    co_return result;
}

runtime::Task<Result<void>> run_sync_cycle_inner(SyncHost host, bool manual) {
    auto client = http_client(kCycleTimeout);
    if (!client) co_return fail(client.error().message());

    config::AppConfig first = co_await config::current_config(*host.config);
    if (first.device_token && !text::is_blank(*first.device_token)) {
        auto securing = account_secret::ensure_sync_encryption_secret(*host.config, host.announce);
        auto secured = co_await std::move(securing);
        // A failure here is logged and the cycle goes on; sync_secret_text then falls back to the
        // stored credential if no secret is kept.
        if (!secured)
            log::warn(kCycleLog, "sync: account encryption secret unavailable: {}",
                      secured.error().message());
    }

    // A second read is needed because the step above suspends and the settings may have changed.
    // The credential, address and secret used for the rest of the cycle come from this copy.
    config::AppConfig settings = co_await config::current_config(*host.config);
    // Switched off or signed out (a rejected device token too) meanwhile.
    if (!settings.sync_enabled || !cycle_signed_in(settings)) co_return Result<void>{};
    if (settings.sync_paused && !manual) {
        log::info(kCycleLog, "sync: automatic cycle skipped, sync is paused");
        co_return Result<void>{};
    }
    auto credential = sync_credential(settings);
    if (!credential) co_return fail("missing_account_token: no account service credential is set");
    // The address is checked before the pull, so a refused one ends the cycle before the
    // credential goes out with that request.
    auto checked_base = config::account_service_base(settings.recipe_library_url);
    if (!checked_base) co_return fail("insecure_account_service_url");
    const std::string base = client::api_base_url(*checked_base);
    const std::string secret = sync_secret_text(settings);

    // Pull every page.
    auto fetching = client::pull_all_pages(*client, base, *credential,
                                           settings.sync_last_at.value_or(kEpochCursor), {});
    auto pages = co_await std::move(fetching);
    if (!pages) co_return fail(pages.error());
    std::vector<PullItem> pulled = std::move(pages->items);
    const std::string server_time = std::move(pages->server_time);

    auto conn = host.database();
    if (!conn) co_return fail(conn.error().message());

    // Merge and move the cursor.
    {
        // The lock is held from the snapshot to the end of the save, so no other holder can save a
        // record in between that this one would overwrite.
        auto guard = co_await host.config->lock();
        config::ConfigManager* manager = &guard.get();
        config::AppConfig record = manager->snapshot();
        if (!pulled.empty()) {
            auto merged = apply_pull_batch(*conn, record, pulled, secret, *credential);
            // Leaving here skips the save, so the stored cursor stays where it was and the next
            // cycle asks for the same items again.
            if (!merged) co_return merged;
        }
        // The cursor is the service's time and not this device's clock. It moves even when nothing
        // was pulled, but in that case the windows are not told.
        record.sync_last_at = server_time;
        auto saving = save_record(manager, std::move(record));
        auto saved = co_await std::move(saving);
        if (!saved) co_return fail(saved.error().message());
        if (!pulled.empty()) {
            host.announce_saved(*saved);
            spawn_track_event(*saved, "sync_pulled", nlohmann::json{{"items", pulled.size()}});
        }
    }

    // Collect.
    std::vector<PushItem> items;
    {
        auto guard = co_await host.config->lock();
        config::AppConfig record = guard->snapshot();
        auto collected = collect_push_items(*conn, record, secret);
        if (!collected) co_return fail(collected.error().message());
        items = std::move(*collected);
    }

    // Push in batches; each is settled and saved before the next goes.
    if (!items.empty()) {
        // With 1200 items the batches are 0 to 500, 500 to 1000 and 1000 to 1200. If the second
        // request fails, the first batch is already settled and saved.
        for (std::size_t at = 0; at < items.size(); at += kPushBatchSize) {
            const std::size_t end = std::min(items.size(), at + kPushBatchSize);
            std::vector<PushItem> batch(items.begin() + static_cast<std::ptrdiff_t>(at),
                                        items.begin() + static_cast<std::ptrdiff_t>(end));
            auto pushing = client::push_batch(*client, base, *credential, batch);
            auto reply = co_await std::move(pushing);
            if (!reply) co_return fail(reply.error());
            // The guard belongs to one pass of the loop and is released before the next request.
            // The snapshot is taken anew because the settings may have changed during the request.
            auto guard = co_await host.config->lock();
            config::ConfigManager* manager = &guard.get();
            config::AppConfig record = manager->snapshot();
            if (auto settled = finalize_after_push(*conn, record, batch); !settled)
                co_return settled;
            record.sync_last_at = reply->server_time;
            auto saving = save_record(manager, std::move(record));
            auto saved = co_await std::move(saving);
            if (!saved) co_return fail(saved.error().message());
            host.announce_saved(*saved);
        }
        config::AppConfig now = co_await config::current_config(*host.config);
        spawn_track_event(now, "sync_pushed", nlohmann::json{{"items", items.size()}});
    }

    // What the upload returns is not looked at, so the cycle counts as a success once the data
    // itself has been exchanged.
    auto uploading = maybe_push_stats_with_client(host, *client);
    co_await std::move(uploading);
    co_return Result<void>{};
}

}  // namespace orvel::sync
