#include "shell/opener.hpp"

#include <glib.h>

#include <string>

#include "log/log.hpp"
#include "shell/ui_thread.hpp"

namespace orvel::shell {

Result<void> launch_uri(std::string_view uri) {
    std::string u(uri);
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), u.data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDIN_FROM_DEV_NULL),
                       nullptr, nullptr, &pid, &error)) {
        std::string text = error ? error->message : "cannot start xdg-open";
        g_clear_error(&error);
        return fail(text);
    }
    // The child watch reaps it on the GTK loop.
    post_to_ui([pid] {
        g_child_watch_add(
            pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    });
    return {};
}

}  // namespace orvel::shell
