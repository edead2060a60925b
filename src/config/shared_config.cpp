#include "config/shared_config.hpp"

#include "runtime/runtime.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::config {

runtime::Task<AppConfig> current_config(SharedConfigManager& shared) {
    auto guard = co_await shared.lock();
    co_return guard->snapshot();
}

runtime::Task<Result<AppConfig>> save_config(SharedConfigManager& shared, AppConfig config) {
    auto guard = co_await shared.lock();
    ConfigManager* manager = &guard.get();
    auto work = [manager, record = std::move(config)]() mutable {
        return manager->save(std::move(record));
    };
    auto saved = co_await runtime::blocking(std::move(work));
    co_return saved;
}

runtime::Task<Result<AppConfig>> save_held(ConfigManager& manager, AppConfig record,
                                           SaveCause cause) {
    ConfigManager* target = &manager;
    auto work = [target, record = std::move(record), cause]() mutable {
        return target->save(std::move(record), cause);
    };
    auto saved = co_await runtime::blocking(std::move(work));
    co_return saved;
}

runtime::Task<Result<AppConfig>> update_config(SharedConfigManager& shared,
                                               std::function<void(AppConfig&)> edit,
                                               SaveCause cause) {
    auto guard = co_await shared.lock();
    ConfigManager* manager = &guard.get();
    AppConfig record = manager->snapshot();
    if (edit) edit(record);
    auto work = [manager, record = std::move(record), cause]() mutable {
        return manager->save(std::move(record), cause);
    };
    auto saved = co_await runtime::blocking(std::move(work));
    co_return saved;
}

}  // namespace orvel::config
