#include "sync/enable.hpp"

#include "common/uuid.hpp"

namespace orvel::sync {

Result<void> enable_sync_with_action(config::ConfigManager& manager,
                                     std::optional<RestoreAction> action,
                                     std::vector<std::string> buckets) {
    config::AppConfig record = manager.snapshot();
    record.sync_enabled = true;
    record.sync_preference_set = true;
    if (!record.sync_device_id) record.sync_device_id = new_uuid_v4();
    if (action) {
        record.sync_restore_decision =
            *action == RestoreAction::restore ? "restore" : "start_fresh";
        record.sync_restore_buckets = std::move(buckets);
    }
    auto saved = manager.save(std::move(record));
    if (!saved) return fail(saved.error().message());
    return {};
}

}  // namespace orvel::sync
