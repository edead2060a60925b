#pragma once
// The background work of pre-release telemetry: alert uploads at most every
// 30 s, a debug bundle at start and every 30 min, and the usage events
// about them. Nothing runs in a release build, nor while ORVEL_CONFIG_DIR
// names a private data directory.
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app::beta_telemetry {

void start(ipc::AppHandle& app);

// One pass of the alert task.
void flush_alerts_if_ready(ipc::AppHandle& app);
// The ring's last 400 lines as a "debug_bundle" upload.
void upload_debug_bundle(ipc::AppHandle& app);
// One upload as its own task; an empty list or a release build sends nothing.
void spawn_upload(ipc::AppHandle& app, std::string kind, std::vector<std::string> lines);
// The upload itself (awaitable for tests).
runtime::Task<void> upload(ipc::AppHandle& app, std::string kind, std::vector<std::string> lines);

}  // namespace orvel::app::beta_telemetry
