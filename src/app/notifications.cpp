#include "app/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "runtime/runtime_guard.hpp"

namespace orvel::app {
namespace {

// libnotify keeps one process-wide connection; calls are serialised.
std::mutex g_notify_mutex;

Result<void> show_now(const std::string& title, const std::string& body) {
    std::lock_guard lock(g_notify_mutex);
    if (!notify_is_initted() && !notify_init(title.c_str()))
        return fail("the notification service could not be reached");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool ok = notify_notification_show(n, &error);
    std::string text = error && error->message ? error->message : "";
    g_clear_error(&error);
    g_object_unref(n);
    if (!ok) return fail(text.empty() ? std::string("the notification was not shown") : text);
    return {};
}

}  // namespace

Result<void> NotificationManager::show(const std::string& body) {
    std::string title = "Orvel";
    std::string text = body;
    return runtime_guard::outside_runtime([title, text] { return show_now(title, text); });
}

}  // namespace orvel::app
