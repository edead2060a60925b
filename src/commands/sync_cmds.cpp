#include "commands/sync_cmds.hpp"

#include "app_state/app_state.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "common/text.hpp"
#include "ipc/settings_filter.hpp"
#include "sync/enable.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {
namespace {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

runtime::Task<Answer> switch_on(Invocation call, sync::SyncEnableAction action,
                                std::vector<std::string> buckets) {
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    auto host = sync_host(*call.app, **state);
    auto enabling = sync::enable_sync(std::move(host), action, std::move(buckets));
    auto enabled = co_await std::move(enabling);
    if (!enabled) co_return std::unexpected(enabled.error().message());
    co_return Reply::null();
}

}  // namespace

sync::SyncHost sync_host(ipc::AppHandle& app, app_state::AppState& state) {
    sync::SyncHost host;
    host.config = &*state.config;
    ipc::AppHandle* handle = &app;
    host.announce = [handle](const config::AppConfig& saved) {
        commands::emit_settings_updated(*handle, saved);
    };
    return host;
}

runtime::Task<Answer> enable_sync(Invocation call) {
    auto running = switch_on(std::move(call), sync::SyncEnableAction::none, {});
    auto answer = co_await std::move(running);
    co_return answer;
}

runtime::Task<Answer> enable_sync_start_fresh(Invocation call) {
    auto running = switch_on(std::move(call), sync::SyncEnableAction::fresh, {});
    auto answer = co_await std::move(running);
    co_return answer;
}

runtime::Task<Answer> enable_sync_restore(Invocation call) {
    auto buckets = call.args().required<std::vector<std::string>>("buckets");
    if (!buckets) co_return std::unexpected(buckets.error());
    auto running =
        switch_on(std::move(call), sync::SyncEnableAction::restored, std::move(*buckets));
    auto answer = co_await std::move(running);
    co_return answer;
}

runtime::Task<Answer> set_account_token(Invocation call) {
    auto typed = call.args().required<std::string>("token");
    if (!typed) co_return std::unexpected(typed.error());
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    // The empty text forgets the credential; one of white space only is no
    // credential, and one longer than any service takes in a header would
    // fail every request after it (431).
    constexpr std::size_t kMaxAccountTokenBytes = 4096;
    if (!typed->empty() && text::is_blank(*typed))
        co_return std::unexpected(std::string("empty_account_token"));
    if (typed->size() > kMaxAccountTokenBytes)
        co_return std::unexpected(std::string("account_token_too_long"));
    const std::string sent(text::trim(*typed));
    // It travels in a request header, where a line break would end the header.
    for (unsigned char c : sent)
        if (c < 0x20 || c == 0x7f) co_return std::unexpected(std::string("invalid_account_token"));
    config::AppConfig saved;
    {
        auto guard = co_await (*state)->config->lock();
        config::AppConfig record = guard->snapshot();
        const std::string token =
            ipc::resolve_window_secret(sent, record.account_token.value_or(""));
        if (token.empty())
            record.account_token.reset();
        else
            record.account_token = token;
        auto written = co_await save_locked(guard.get(), std::move(record));
        if (!written) co_return std::unexpected(written.error().message());
        saved = std::move(*written);
    }
    if (call.app) commands::emit_settings_updated(*call.app, saved);
    co_return Reply::value(commands::settings_window_form(saved));
}

}  // namespace orvel::commands
