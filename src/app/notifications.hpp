#pragma once
// The program's one way to show a desktop notification: title "Orvel", the
// caller's body, the service's defaults for everything else. Usable from any
// thread; the call to the notification service never runs on an io thread
// of the run time (the runtime guard moves it off them).
#include <string>

#include "app_state/app_state.hpp"

namespace orvel::app {

class NotificationManager final : public app_state::NotificationSink {
public:
    explicit NotificationManager(ipc::AppHandle* app) : app_(app) {}
    Result<void> show(const std::string& body) override;

private:
    ipc::AppHandle* app_;
};

}  // namespace orvel::app
