#pragma once
// The login autostart entry that follows `auto_start`.

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

void sync_autostart(ipc::AppHandle& app, bool enabled);

}  // namespace orvel::app
