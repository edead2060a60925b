#include "commands/settings_write.hpp"

#include "common/rfc3339.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

runtime::Task<Result<config::AppConfig>> save_locked(config::ConfigManager& manager,
                                                     config::AppConfig record) {
    config::ConfigManager* target = &manager;
    auto work = [target, r = std::move(record)]() mutable { return target->save(std::move(r)); };
    auto saved = co_await runtime::blocking(std::move(work));
    co_return saved;
}

runtime::Task<WriteResult> write_settings(config::SharedConfigManager& shared, SettingsEdit edit) {
    auto guard = co_await shared.lock();
    config::AppConfig record = guard->snapshot();
    EditResult verdict = edit(record);
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    if (!*verdict) co_return std::optional<config::AppConfig>{};
    record.sync_config_dirty = true;
    record.sync_settings_rev = format_rfc3339(now_utc());
    auto saved = co_await save_locked(guard.get(), std::move(record));
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::optional<config::AppConfig>(std::move(*saved));
}

std::expected<std::shared_ptr<app_state::AppState>, std::string> state_of(
    const ipc::Invocation& call) {
    auto state = call.state();
    if (!state) return std::unexpected(std::string("Application state is not ready"));
    return state;
}

}  // namespace orvel::commands
