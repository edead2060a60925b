#include "diagnostics/device_fingerprint.hpp"

#include "common/uuid.hpp"
#include "config/app_config.hpp"

namespace orvel::diagnostics {

std::string ensure_device_fingerprint(config::AppConfig& config) {
    if (!config.sync_device_id) config.sync_device_id = new_uuid_v4();
    return *config.sync_device_id;
}

}  // namespace orvel::diagnostics
