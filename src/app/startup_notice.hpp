#pragma once
// Once per process, shortly after start: brings the tray up to date with the
// permission state and, when dictation cannot work (no microphone), shows the
// start-up notice as a desktop notification. Skipped entirely when the
// program runs on its own data directory (ORVEL_CONFIG_DIR present).
// Also the one place that makes a new microphone fact known to the tray and
// the idle overlay.
namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

// Starts the "startup-perm-notice" thread and returns at once.
void warn_startup_permissions(ipc::AppHandle& app);

// The thread's body without its initial wait.
void run_startup_permission_notice(ipc::AppHandle& app);

// Keeps what a look at the microphones found (the watcher's, the notice's).
// When that changes the kept fact, the tray follows at once, and so does the
// idle overlay between takes: they read only the kept fact, never the sound
// server, so nothing else would tell them.
void keep_input_devices_fact(ipc::AppHandle& app, bool any_present);

}  // namespace orvel::app
