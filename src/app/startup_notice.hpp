#pragma once
// Once per process, shortly after start: brings the tray up to date with the
// permission state and, when dictation cannot work (no microphone), shows the
// start-up notice as a desktop notification. Skipped entirely when the
// program runs on its own data directory (ORVEL_CONFIG_DIR present).
namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

// Starts the "startup-perm-notice" thread and returns at once.
void warn_startup_permissions(ipc::AppHandle& app);

// The thread's body without its initial wait.
void run_startup_permission_notice(ipc::AppHandle& app);

}  // namespace orvel::app
