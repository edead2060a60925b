// Browser sign-in: the proof-key pair and the service's page, then the
// code (from a callback URL or pasted) exchanged for the device token, and
// the first sign-in's sync decision.
#include <mutex>
#include <set>

#include "app_state/app_state.hpp"
#include "commands/account.hpp"
#include "commands/settings_updated.hpp"
#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "runtime/process.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"
#include "sync/enable.hpp"
#include "sync/track_event.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

namespace account {
namespace {

constexpr auto kTokenTimeout = std::chrono::seconds(30);
constexpr auto kProbeTimeout = std::chrono::seconds(30);

struct TokenResponse {
    std::string token;
    std::string email;
    // The sync data endpoints' own credential, when the service hands one out.
    std::optional<std::string> account_token;
};

// Codes from callback URLs that an exchange has taken up in this run: a
// desktop that hands the same URL over twice starts one exchange.
std::mutex g_codes_mutex;
std::set<std::string, std::less<>> g_deep_link_codes;

bool claim_deep_link_code(const std::string& code) {
    std::lock_guard lock(g_codes_mutex);
    return g_deep_link_codes.insert(code).second;
}

void release_deep_link_code(const std::string& code) {
    std::lock_guard lock(g_codes_mutex);
    g_deep_link_codes.erase(code);
}

sync::account_secret::Announce announcer(ipc::AppHandle& app) {
    return [&app](const config::AppConfig& saved) { commands::emit_settings_updated(app, saved); };
}

runtime::Task<void> reap(std::shared_ptr<runtime::ChildProcess> child) {
    (void)co_await child->async_wait();
}

// The desktop's default handler opens the page (the browser).
Result<void> open_in_browser(const std::string& url) {
    runtime::ProcessSpec spec;
    spec.argv = {"xdg-open", url};
    spec.env = runtime::without_own_allocator_settings();
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    auto child = runtime::ChildProcess::spawn(spec);
    if (!child) return fail(child.error().message());
    runtime::spawn(reap(std::make_shared<runtime::ChildProcess>(std::move(*child))), "xdg-open");
    return {};
}

// The first sign-in of an installation switches sync on, unless the account
// already holds synced data: then the window asks how sync should start.
// The probe runs without the configuration lock (it may take 30 s); the
// choice is checked again under the lock before sync is switched on.
runtime::Task<void> maybe_auto_enable_sync_after_sign_in(ipc::AppHandle& app,
                                                         app_state::AppState& state) {
    config::AppConfig copy = co_await config::current_config(*state.config);
    if (copy.sync_preference_set || copy.sync_enabled) co_return;

    std::optional<std::string> probe_error;
    bool has_data = false;
    auto base = config::account_service_base(copy.recipe_library_url);
    auto client = sync::http_client(kProbeTimeout);
    if (!base) {
        probe_error = "insecure_account_service_url";
    } else if (!client) {
        probe_error = client.error().message();
    } else {
        auto probing = sync::client::fetch_sync_summary(*client, sync::client::api_base_url(*base),
                                                        copy.device_token.value_or(""));
        auto summary = co_await std::move(probing);
        if (summary)
            has_data = summary->has_data;
        else
            probe_error = summary.error();
    }
    if (probe_error) {
        log::warn("orvel_voice::sync", "sync: summary probe failed ({}); defaulting to enable",
                  *probe_error);
    } else if (has_data) {
        app.emit("sync-restore-needed", json::object());
        co_return;
    }

    auto guard = co_await state.config->lock();
    config::ConfigManager* manager = &guard.get();
    const config::AppConfig& now = manager->config();
    // The user chose while the probe was under way.
    if (now.sync_preference_set || now.sync_enabled) co_return;
    auto work = [manager] {
        return sync::enable_sync_with_action(*manager, sync::SyncEnableAction::none, {});
    };
    auto enabled = co_await runtime::blocking(std::move(work));
    if (enabled)
        log::info(kLog, "Sync auto-enabled after first eligible sign-in");
    else
        log::warn(kLog, "Sync auto-enable after sign-in failed: {}", enabled.error().message());
}

std::expected<TokenResponse, std::string> read_token_response(std::string_view body) {
    auto parsed = json_read::decode(body, [](const nlohmann::json& j) {
        if (!j.is_object()) json_read::invalid_type(j, "struct TokenResponse");
        TokenResponse r;
        r.token = json_read::req_string(j, "token");
        const nlohmann::json* user = json_read::member(j, "user");
        if (!user) throw json_read::ShapeError("missing field `user`");
        if (!user->is_object()) json_read::invalid_type(*user, "struct TokenUser");
        r.email = json_read::req_string(*user, "email");
        r.account_token = json_read::opt_string(j, "account_token");
        return r;
    });
    if (!parsed) return std::unexpected("parse_failed: " + parsed.error().message());
    return *parsed;
}

}  // namespace

runtime::Task<std::expected<void, std::string>> run_sign_in_exchange(ipc::AppHandle& app,
                                                                     std::string code) {
    using Failure = std::unexpected<std::string>;
    if (code.empty()) co_return Failure("empty_code");
    auto verifier = pending_verifier();
    if (!verifier) co_return Failure("no_pending_sign_in");
    auto state = app.state();
    if (!state) co_return Failure("no_pending_sign_in");

    std::string base_url;
    std::string fingerprint;
    {
        auto guard = co_await state->config->lock();
        base_url = guard->config().recipe_library_url;
        fingerprint = guard->config().sync_device_id.value_or("");
    }
    // The reply carries the credential: only over https or to this host.
    auto base = config::account_service_base(base_url);
    if (!base) co_return Failure("insecure_account_service_url");

    net::ClientOptions options;
    options.timeout = kTokenTimeout;
    options.connect_timeout = std::chrono::seconds(15);
    auto client = net::HttpClient::create(options);
    if (!client) co_return Failure("network_error: " + client.error().message());
    nlohmann::ordered_json body;
    body["code"] = code;
    body["device_fingerprint"] = fingerprint;
    body["verifier"] = *verifier;
    net::Request request = net::Request::post(*base + "/api/device/token");
    request.set_ordered_json(body);
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply) co_return Failure("network_error: " + reply.error().to_string());
    if (!reply->ok()) co_return Failure(account_server_error(reply->status, reply->body));
    auto token = read_token_response(reply->body);
    if (!token) co_return Failure(token.error());

    // The service took the code: its token is good even when a newer sign-in
    // replaced the verifier meanwhile ("Open sign-in again"); that newer one
    // stays pending.
    (void)consume_pending_verifier(*verifier);

    {
        auto guard = co_await state->config->lock();
        config::ConfigManager* manager = &guard.get();
        config::AppConfig record = manager->snapshot();
        // A credential typed in for the account signed in until now is that
        // account's: it stays only when the same account signs in again.
        const bool same_account = record.account_email == token->email;
        record.device_token = token->token;
        record.account_email = token->email;
        if (token->account_token && !text::is_blank(*token->account_token))
            record.account_token = std::string(text::trim(*token->account_token));
        else if (!same_account)
            record.account_token.reset();
        auto work = [manager, record = std::move(record)]() mutable {
            return manager->save(std::move(record));
        };
        auto saved = co_await runtime::blocking(std::move(work));
        if (!saved) co_return Failure("save_failed: " + saved.error().message());
        commands::emit_settings_updated(app, *saved);
    }

    auto secret =
        sync::account_secret::ensure_sync_encryption_secret(*state->config, announcer(app));
    (void)co_await std::move(secret);
    auto deciding = maybe_auto_enable_sync_after_sign_in(app, *state);
    co_await std::move(deciding);

    config::AppConfig settings = co_await config::current_config(*state->config);
    app.emit("account-signed-in", json{{"email", token->email}});
    sync::spawn_track_event(settings, "account_signed_in", nlohmann::json::object());
    log::info("orvel_voice::app_log", "Account sign-in complete");
    co_return std::expected<void, std::string>{};
}

namespace {

runtime::Task<void> deep_link_sign_in(ipc::AppHandle* app, std::string code) {
    auto exchange = run_sign_in_exchange(*app, code);
    auto done = co_await std::move(exchange);
    if (done) co_return;
    // A later hand-over of the same code may try again.
    release_deep_link_code(code);
    log::warn(kLog, "Deep-link sign-in failed: {}", done.error());
    app->emit("account-sign-in-failed", json{{"error", done.error()}});
}

}  // namespace

void spawn_account_sign_in_from_deep_link(ipc::AppHandle& app, const std::string& url) {
    auto code = auth_code_from_deep_link(url);
    if (!code) return;
    // Only this program's own sign-in, waiting now, takes a code.
    if (!pending_verifier()) {
        log::warn(kLog, "Deep-link sign-in failed: no_pending_sign_in");
        app.emit("account-sign-in-failed", json{{"error", "no_pending_sign_in"}});
        return;
    }
    if (!claim_deep_link_code(*code)) {
        log::info(kLog, "Deep-link sign-in: the same code arrived again; ignored");
        return;
    }
    runtime::spawn(deep_link_sign_in(&app, std::move(*code)), "deep-link-sign-in");
}

void handle_opened_urls(ipc::AppHandle& app, const std::vector<std::string>& urls) {
    for (const auto& url : urls)
        if (auth_code_from_deep_link(url)) spawn_account_sign_in_from_deep_link(app, url);
}

}  // namespace account

runtime::Task<Answer> begin_sign_in(Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("the application state is not registered"));
    std::string base_url;
    std::string fingerprint;
    {
        auto guard = co_await state->config->lock();
        config::ConfigManager* manager = &guard.get();
        if (!manager->config().sync_device_id) {
            config::AppConfig record = manager->snapshot();
            record.sync_device_id = new_uuid_v4();
            auto work = [manager, record = std::move(record)]() mutable {
                return manager->save(std::move(record));
            };
            auto saved = co_await runtime::blocking(std::move(work));
            if (!saved) co_return std::unexpected(saved.error().message());
        }
        base_url = manager->config().recipe_library_url;
        fingerprint = manager->config().sync_device_id.value_or("");
    }
    std::string verifier = account::random_base64url_32();
    const std::string challenge = account::pkce_challenge(verifier);
    account::put_pending_verifier(std::move(verifier));

    auto page =
        account::sign_in_page_url(base_url, challenge, fingerprint, account::device_display_name());
    if (!page) co_return std::unexpected(page.error());
    if (auto opened = account::open_in_browser(*page); !opened)
        co_return std::unexpected("open_browser_failed: " + opened.error().message());
    co_return Reply::null();
}

runtime::Task<Answer> complete_sign_in(Invocation call) {
    ORVEL_CO_ARG(code, call.args().required<std::string>("code"));
    std::string trimmed(text::trim(code));
    auto exchange = account::run_sign_in_exchange(*call.app, std::move(trimmed));
    auto done = co_await std::move(exchange);
    if (done) co_return Reply::null();
    call.app->emit("account-sign-in-failed", json{{"error", done.error()}});
    co_return std::unexpected(done.error());
}

}  // namespace orvel::commands
