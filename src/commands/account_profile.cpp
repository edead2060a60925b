// The signed-in account's profile and picture, sign-out, and leaving the
// onboarding with the settings as they are.
#include "app_state/app_state.hpp"
#include "commands/account.hpp"
#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "net/http.hpp"
#include "net/status.hpp"
#include "overlay/core.hpp"
#include "sync/account_secret.hpp"
#include "sync/track_event.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

namespace {

using account::kAvatarLimit;
using account::kLog;
constexpr auto kAccountTimeout = std::chrono::seconds(30);
// `sign_out` waits for the revoke before it clears anything locally, so this timeout is what a
// user may sit through when the service does not answer.
constexpr auto kRevokeTimeout = std::chrono::seconds(15);
// A failure reply's body is read only for its error code.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The error is the text handed to the window, so its wording is part of the interface.
template <class T>
using Outcome = std::expected<T, std::string>;

// Own copies, so a request can run without holding the configuration lock.
struct Credentials {
    std::string base;   // checked: https or loopback, no trailing '/'
    std::string token;  // as stored
};

// Copied under the lock, released before any request.
runtime::Task<Outcome<Credentials>> account_credentials(app_state::AppState& state) {
    std::string url;
    std::optional<std::string> token;
    {
        auto guard = co_await state.config->lock();
        url = guard->config().recipe_library_url;
        token = guard->config().device_token;
    }
    // The token is tested before the address, so a signed-out user gets "not_signed_in" even when
    // the address is unusable. `get_account` depends on that order to answer null.
    if (!token || text::is_blank(*token)) co_return std::unexpected(std::string("not_signed_in"));
    // The credential crosses the network only encrypted, or stays on this host.
    auto base = config::account_service_base(url);
    if (!base) co_return std::unexpected(std::string("insecure_account_service_url"));
    co_return Credentials{std::move(*base), std::move(*token)};
}

// The connect timeout stays at 15 seconds whatever the overall timeout is.
Result<net::HttpClient> account_client(std::chrono::seconds timeout) {
    net::ClientOptions options;
    options.timeout = timeout;
    options.connect_timeout = std::chrono::seconds(15);
    return net::HttpClient::create(options);
}

// `path` must begin with '/', since `base` has none at its end. Pass only credentials from
// `account_credentials`, which has checked the address the token goes to.
net::Request account_request(net::Method method, const Credentials& c, std::string_view path) {
    net::Request request;
    request.method = method;
    request.url = c.base + std::string(path);
    request.add_header("Authorization", "Bearer " + c.token);
    return request;
}

// Fails only when no client could be made or no reply came. A reply with an error status is a
// normal result here, so the caller has to check the status.
runtime::Task<Outcome<net::Response>> send(net::Request request) {
    auto client = account_client(kAccountTimeout);
    if (!client) co_return std::unexpected("network_error: " + client.error().message());
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply) co_return std::unexpected("network_error: " + reply.error().to_string());
    co_return std::move(*reply);
}

// The closure keeps a reference to `app`, which must outlive every call of it.
sync::account_secret::Announce announcer(ipc::AppHandle& app) {
    return [&app](const config::AppConfig& saved) { commands::emit_settings_updated(app, saved); };
}

// A rejected credential forgets the account; the error is the clearing's.
runtime::Task<Outcome<bool>> clear_if_rejected(ipc::AppHandle& app, app_state::AppState& state,
                                               int status, std::string_view body) {
    // Three outcomes: false when the credential was not rejected and nothing changed, true when
    // the account was cleared, and an error when clearing failed. `body` is only a view, so the
    // reply must stay alive until this task has finished.
    if (!sync::account_secret::rejects_credential(status, body)) co_return false;
    auto pending = sync::account_secret::clear_account_state(*state.config, announcer(app));
    auto cleared = co_await std::move(pending);
    if (!cleared) co_return std::unexpected(cleared.error().message());
    co_return true;
}

Answer json_reply(const net::Response& reply) {
    // The status is tested before parsing, so a failure whose body is not JSON is reported by its
    // status and not as a parse error.
    if (!reply.ok())
        return std::unexpected(account::account_server_error(reply.status, reply.body));
    // An empty body is not valid JSON either, so a successful reply without content ends as
    // "parse_failed".
    try {
        return Reply::value(nlohmann::json::parse(reply.body));
    } catch (const nlohmann::json::exception& e) {
        // The reader's own description of what is wrong.
        return std::unexpected(std::string("parse_failed: ") + e.what());
    }
}

// The account request sequence: credentials, request, clearing of a
// rejected credential, the JSON reply.
runtime::Task<Answer> account_json_request(Invocation& call, net::Method method,
                                           std::string_view path,
                                           std::optional<net::RawBody> body) {
    // `call` and `path` are borrowed across several suspension points. The callers await this task
    // while they own `call`, and they pass string literals as the path.
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("not_signed_in"));
    auto creds = co_await account_credentials(*state);
    if (!creds) co_return std::unexpected(creds.error());
    net::Request request = account_request(method, *creds, path);
    if (body) request.body = std::move(*body);
    auto reply = co_await send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    // Runs before the reply is converted, so a rejected credential is already forgotten when the
    // window sees the error. The true result needs no branch of its own, because `json_reply`
    // turns the failed status into its error text.
    auto cleared = co_await clear_if_rejected(*call.app, *state, reply->status, reply->body);
    if (!cleared) co_return std::unexpected(cleared.error());
    co_return json_reply(*reply);
}

// The picture, read with its size bounded from the declared length and the
// running total.
struct AvatarReply {
    int status = 0;
    std::optional<std::string> content_type;
    std::string body;
    // Set only for a success status, so it cannot hide a rejected credential.
    bool too_large = false;
};

bool visible_ascii(std::string_view text) {
    // Unsigned, so bytes from 0x80 up fail the upper bound instead of turning negative. A tab is
    // allowed.
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// Blocks until the transfer ends, so it has to run on a worker thread. The handlers refer to the
// local `out`, which outlives the call that uses them.
net::HttpResult<AvatarReply> read_avatar(const net::HttpClient& client,
                                         const net::Request& request) {
    AvatarReply out;
    net::StreamHandlers handlers;
    handlers.on_head = [&out](const net::ResponseHead& head) {
        // `on_data` picks its limit by this status, so it has to be stored before any of the body
        // arrives.
        out.status = head.status;
        // A header with other characters is treated as missing, and `account_avatar_data_url` then
        // refuses the picture.
        if (auto type = head.header("Content-Type"); type && visible_ascii(*type))
            out.content_type = *type;
        // Refuses an oversized picture before any of it is read. The declared length may be absent
        // or wrong, so `on_data` counts as well.
        if (head.ok() && head.content_length && *head.content_length > kAvatarLimit) {
            out.too_large = true;
            return false;
        }
        return true;
    };
    handlers.on_data = [&out](std::string_view piece) {
        const std::size_t limit = net::is_success(out.status) ? kAvatarLimit : kErrorBodyLimit;
        // Tested before appending, so the body never grows past the limit. With 524288 bytes held,
        // one more byte sets `too_large`. An error body over its limit only stops the reading, and
        // what was read so far is still searched for an error code.
        if (out.body.size() + piece.size() > limit) {
            if (net::is_success(out.status)) out.too_large = true;
            return false;
        }
        out.body.append(piece);
        return true;
    };
    auto head = client.send_streaming(request, handlers);
    if (!head) return std::unexpected(head.error());
    return out;
}

}  // namespace

// Null means that nobody is signed in: no application state, no stored token, or a token the
// service has just rejected. Everything else that goes wrong is an error, so the window can tell
// being signed out from being offline.
runtime::Task<Answer> get_account(Invocation call) {
    auto state = call.state();
    if (!state) co_return Reply::null();
    auto creds = co_await account_credentials(*state);
    if (!creds) {
        // An insecure service address is not the same as being signed out and stays an error.
        if (creds.error() == "not_signed_in") co_return Reply::null();
        co_return std::unexpected(creds.error());
    }
    net::Request request = account_request(net::Method::Get, *creds, "/api/me");
    auto reply = co_await send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    auto cleared = co_await clear_if_rejected(*call.app, *state, reply->status, reply->body);
    if (!cleared) co_return std::unexpected(cleared.error());
    if (*cleared) co_return Reply::null();
    // Reports the status alone, without the error code that `json_reply` would take from the body.
    if (!reply->ok()) co_return std::unexpected("http_" + std::to_string(reply->status));
    co_return json_reply(*reply);
}

runtime::Task<Answer> update_account_profile(Invocation call) {
    ORVEL_CO_ARG(name, call.args().optional<std::string>("name"));
    // A missing name is sent as an explicit null, {"name":null}, so the key is present in every
    // request.
    json body = {{"name", name ? json(*name) : json(nullptr)}};
    std::optional<net::RawBody> raw = net::RawBody{body.dump(), "application/json"};
    auto pending = account_json_request(call, net::Method::Patch, "/api/me", std::move(raw));
    auto answer = co_await std::move(pending);
    co_return answer;
}

runtime::Task<Answer> get_account_avatar(Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("not_signed_in"));
    auto creds = co_await account_credentials(*state);
    if (!creds) co_return std::unexpected(creds.error());
    auto client = account_client(kAccountTimeout);
    if (!client) co_return std::unexpected("network_error: " + client.error().message());
    net::Request request = account_request(net::Method::Get, *creds, "/api/me/avatar");
    // The closure owns copies of the client and the request, so the worker uses nothing from this
    // coroutine's frame.
    auto work = [c = *client, r = std::move(request)] { return read_avatar(c, r); };
    auto reply = co_await runtime::blocking(std::move(work));
    if (!reply) co_return std::unexpected("network_error: " + reply.error().to_string());
    if (reply->too_large) co_return std::unexpected(std::string("avatar_too_large"));
    auto cleared = co_await clear_if_rejected(*call.app, *state, reply->status, reply->body);
    if (!cleared) co_return std::unexpected(cleared.error());
    // Status 404 means the account has no picture, which is an answer and not a failure. A
    // credential cleared just above gives the same null.
    if (*cleared || reply->status == 404) co_return Reply::null();
    if (!net::is_success(reply->status))
        co_return std::unexpected(account::account_server_error(reply->status, reply->body));
    auto url = account::account_avatar_data_url(reply->content_type, reply->body);
    if (!url) co_return std::unexpected(url.error());
    co_return Reply::value(json(*url));
}

runtime::Task<Answer> upload_account_avatar(Invocation call) {
    ORVEL_CO_ARG(bytes, call.args().required<std::vector<std::uint8_t>>("bytes"));
    // Both size checks come before the credentials are read, so an unusable picture costs no
    // request. The limit matches the one for downloads, so a picture that can be sent can also be
    // shown.
    if (bytes.empty()) co_return std::unexpected(std::string("avatar_empty"));
    if (bytes.size() > kAvatarLimit) co_return std::unexpected(std::string("avatar_too_large"));
    std::optional<net::RawBody> body =
        net::RawBody{std::string(bytes.begin(), bytes.end()), "image/webp"};
    auto pending = account_json_request(call, net::Method::Put, "/api/me/avatar", std::move(body));
    auto answer = co_await std::move(pending);
    co_return answer;
}

runtime::Task<Answer> remove_account_avatar(Invocation call) {
    auto pending = account_json_request(call, net::Method::Delete, "/api/me/avatar", std::nullopt);
    auto answer = co_await std::move(pending);
    co_return answer;
}

// Revokes the token at the service as far as possible, then clears the account locally and tells
// the windows. The revoke comes first because it needs the token that the clearing removes.
runtime::Task<Answer> sign_out(Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("the application state is not registered"));
    std::string url;
    std::optional<std::string> token;
    {
        auto guard = co_await state->config->lock();
        url = guard->config().recipe_library_url;
        token = guard->config().device_token;
    }
    // Without a token there is nothing to revoke, but the clearing and the announcements below
    // still run.
    if (token && !text::is_blank(*token)) {
        std::optional<std::string> failure;
        auto base = config::account_service_base(url);
        auto client = account_client(kRevokeTimeout);
        // The token is not sent to an address that failed the check; the sign-out goes on without
        // a revoke.
        if (!base) {
            failure = "the account service address is neither https nor loopback";
        } else if (!client) {
            failure = client.error().message();
        } else {
            net::Request request = net::Request::post(*base + "/api/device/logout");
            request.add_header("Authorization", "Bearer " + *token);
            auto reply = co_await net::send_async(*client, std::move(request));
            // Any reply ends the revoke; only a missing one is worth a line.
            if (!reply) failure = reply.error().to_string();
        }
        if (failure)
            log::warn(kLog, "sign_out: token revoke failed (clearing locally anyway): {}",
                      *failure);
    }
    // Runs whatever became of the revoke, so a user can sign out while offline. If this step
    // fails, the sign-out fails and no event is emitted.
    auto clearing = sync::account_secret::clear_account_state(*state->config, announcer(*call.app));
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return std::unexpected(cleared.error().message());
    call.app->emit("account-signed-out", json::object());

    config::AppConfig copy;
    {
        // The lock was free during the network call and is taken again here. The snapshot comes
        // after the clearing, so the form returned below shows the signed-out state.
        auto guard = co_await state->config->lock();
        copy = guard->snapshot();
        sync::spawn_track_event(copy, "account_signed_out", nlohmann::json::object());
    }
    // The window form: this build's flags set and every secret masked.
    co_return Reply::value(commands::settings_window_form(copy));
}

// Marks the onboarding as complete and keeps all other settings. Saving is the only step whose
// failure is returned; logging, autostart and overlay follow once the record is written.
runtime::Task<Answer> skip_onboarding_with_defaults(Invocation call) {
    auto state = call.state();
    if (!state) co_return std::unexpected(std::string("the application state is not registered"));
    config::AppConfig saved;
    {
        auto guard = co_await state->config->lock();
        // The pointer is valid only while `guard` lives. The guard stays in this frame across the
        // await, so the worker has the manager to itself and no other holder of the lock can
        // change the settings between snapshot and save.
        config::ConfigManager* manager = &guard.get();
        config::AppConfig record = manager->snapshot();
        record.onboarding_complete = true;
        // `mutable` lets the captured record be moved into `save`; otherwise it would be const and
        // get copied.
        auto work = [manager, record = std::move(record)]() mutable {
            return manager->save(std::move(record));
        };
        auto written = co_await runtime::blocking(std::move(work));
        // Returns before any window or service hears of the change, so they do not get ahead of
        // the stored settings.
        if (!written) {
            log::error(kLog, "skip_onboarding_with_defaults failed: {}", written.error().message());
            co_return std::unexpected(written.error().message());
        }
        // From here on the record that `save` returned is used, not the one that was passed in.
        saved = std::move(*written);
        // Still under the lock, because it reads the manager's live configuration.
        app_log::reconfigure(manager->config().logging);
    }
    commands::emit_settings_updated(*call.app, saved);
    // Setup is over: the login autostart follows the setting from now on.
    if (state->settings_services && state->settings_services->sync_autostart)
        state->settings_services->sync_autostart(call.app, config::autostart_wanted(saved));
    (void)overlay::update_overlay_position_inner(*state, false);
    // A failure is only logged: the onboarding is already saved as complete, so an error answer
    // would misreport it.
    if (auto shown = overlay::show_overlay_inner(*state, false); !shown)
        log::warn(kLog, "Failed to show overlay after skipping onboarding: {}",
                  shown.error().message());
    // The page knew only the onboarding's hidden state; without this it shows
    // its own ready dot while the program's idle state may ask for a fix.
    overlay::reset_overlay_state(*state);
    co_return Reply::null();
}

}  // namespace orvel::commands
