#include "config/device_id.hpp"

#include "common/uuid.hpp"
#include "config/app_config.hpp"

namespace orvel::config {

std::string ensure_device_fingerprint(AppConfig& config) {
    if (!config.sync_device_id) config.sync_device_id = new_uuid_v4();
    return *config.sync_device_id;
}

}  // namespace orvel::config
