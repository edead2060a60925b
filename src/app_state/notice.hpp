#pragma once
// A notice handed to the notification service off the caller's road.
#include <memory>
#include <string>

#include "app_state/app_state.hpp"

namespace orvel::app_state {

// Shows `body` on the blocking pool and does not wait for it: a notification
// service that is activated and never comes holds the call for the bus's
// whole time-out, which no take, voice command or watchdog should wait out.
// One at a time: while one is on its way, a later one is left out (and
// logged) rather than holding another of the pool's threads.
void post_notice(std::shared_ptr<NotificationSink> sink, std::string body);

}  // namespace orvel::app_state
