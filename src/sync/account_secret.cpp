/*
 * Keeps the stored account in step with the service through two coroutines that share one save
 * pattern: take the configuration lock, edit a snapshot, save it on a blocking worker, then
 * announce the saved record. ensure_sync_encryption_secret runs its request before it takes that
 * lock, so it compares the device token again afterwards. When the reply rejects the credential,
 * it hands over to clear_account_state, which takes the lock itself.
 */
#include "sync/account_secret.hpp"

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "sync/client.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync::account_secret {
namespace {

constexpr std::string_view kLog = "orvel_voice::sync";
constexpr auto kSecretTimeout = std::chrono::seconds(15);

}  // namespace

bool rejects_credential(int status, std::string_view body) {
    if (status == 401) return true;
    if (status != 403) return false;
    // With exceptions turned off, a body that is empty or not JSON parses to a discarded value,
    // which is not an object, so such a 403 keeps the account. {"error":"unauthorized"} gives
    // true, {"error":"banned"} gives false. The is_string() test must come before get(), which
    // throws on another type.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return false;
    auto it = parsed.find("error");
    return it != parsed.end() && it->is_string() && it->get<std::string>() == "unauthorized";
}

runtime::Task<Result<void>> clear_account_state(config::SharedConfigManager& shared,
                                                Announce announce) {
    auto guard = co_await shared.lock();
    // The guard lives in the coroutine frame until the function returns, so the pointer stays
    // usable and the lock stays held across the save below. Edits go to a copy of the record and
    // reach the manager through save().
    config::ConfigManager* manager = &guard.get();
    config::AppConfig record = manager->snapshot();
    if (!record.device_token && !record.account_email && !record.sync_encryption_secret &&
        !record.account_token)
        co_return Result<void>{};
    record.device_token.reset();
    record.account_email.reset();
    record.sync_encryption_secret.reset();
    // The sync data endpoints' credential is the account's too: kept, it
    // would go on syncing with the account the user left.
    record.account_token.reset();
    config::unwind_onboarding_sync_on_sign_out(record);
    auto work = [manager, record = std::move(record)]() mutable {
        return manager->save(std::move(record));
    };
    auto saved = co_await runtime::blocking(std::move(work));
    if (!saved) co_return fail("save_failed: " + saved.error().message());
    // Runs with the lock still held, so the callback must not wait for that lock. An empty
    // callback is allowed.
    if (announce) announce(*saved);
    co_return Result<void>{};
}

runtime::Task<Result<void>> ensure_sync_encryption_secret(config::SharedConfigManager& shared,
                                                          Announce announce) {
    config::AppConfig copy = co_await config::current_config(shared);
    if (!copy.device_token || text::is_blank(*copy.device_token)) co_return Result<void>{};
    // A blank stored secret counts as missing and is fetched again.
    if (copy.sync_encryption_secret && !text::is_blank(*copy.sync_encryption_secret))
        co_return Result<void>{};
    // Settled before the request is built, because the request carries the device token in its
    // header.
    auto base = config::account_service_base(copy.recipe_library_url);
    if (!base) co_return fail("insecure_account_service_url");
    auto client = http_client(kSecretTimeout);
    if (!client) co_return fail("network_error: " + client.error().message());

    net::Request request = net::Request::get(*base + "/api/me/sync-secret");
    request.add_header("Authorization", "Bearer " + *copy.device_token);
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply) co_return fail("network_error: " + reply.error().to_string());
    // This has to happen before the lock is taken below, since clear_account_state waits for the
    // same lock. Even when clearing succeeds the caller gets a failure, such as "http_401"; if
    // clearing fails, its "save_failed: " error is returned instead.
    if (rejects_credential(reply->status, reply->body)) {
        auto clearing = clear_account_state(shared, announce);
        auto cleared = co_await std::move(clearing);
        if (!cleared) co_return cleared;
        co_return fail("http_" + std::to_string(reply->status));
    }
    if (!reply->ok()) co_return fail("http_" + std::to_string(reply->status));
    auto secret = json_read::decode(reply->body, [](const nlohmann::json& j) {
        json_read::expect_object(j);
        return json_read::req_string(j, "secret");
    });
    if (!secret) co_return fail("parse_failed: " + secret.error().message());
    // Storing a blank secret would achieve nothing: the check at the top would treat it as missing
    // on the next call.
    if (text::is_blank(*secret)) co_return fail("empty_sync_secret");

    auto guard = co_await shared.lock();
    config::ConfigManager* manager = &guard.get();
    config::AppConfig record = manager->snapshot();
    // Signed out or signed in anew while the request was under way.
    if (record.device_token != copy.device_token) co_return Result<void>{};
    record.sync_encryption_secret = std::string(text::trim(*secret));
    // The next push seals the provider keys with the new secret.
    record.sync_config_dirty = true;
    auto work = [manager, record = std::move(record)]() mutable {
        return manager->save(std::move(record));
    };
    auto saved = co_await runtime::blocking(std::move(work));
    if (!saved) co_return fail("save_failed: " + saved.error().message());
    if (announce) announce(*saved);
    log::debug(kLog, "sync: encryption secret stored");
    co_return Result<void>{};
}

}  // namespace orvel::sync::account_secret
