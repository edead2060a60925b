/*
 * Starts the desktop's URL opener as a child process with a cleaned environment, then leaves its
 * reaping to the UI loop. Success means that the child was started, not that the URL was opened.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <string>

#include "log/log.hpp"
#include "runtime/process.hpp"
#include "shell/ui_thread.hpp"

namespace orvel::shell {

Result<void> launch_uri(std::string_view uri) {
    std::string u(uri);
    // No shell parses the URL, so characters such as '&' or ';' in it need no quoting.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), u.data(), nullptr};
    // The program's own allocator settings stay with the program.
    gchar** envp = g_get_environ();
    // Each call consumes the list and returns its replacement, so envp must be reassigned.
    for (auto name : runtime::kOwnAllocatorVariables)
        envp = g_environ_unsetenv(envp, std::string(name).c_str());
    GPid pid = 0;
    GError* error = nullptr;
    const bool spawned =
        g_spawn_async(nullptr, argv, envp,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDIN_FROM_DEV_NULL),
                      nullptr, nullptr, &pid, &error);
    g_strfreev(envp);
    if (!spawned) {
        // The message is copied first because clearing the error frees it.
        std::string text = error ? error->message : "cannot start xdg-open";
        g_clear_error(&error);
        return fail(text);
    }
    // The child watch reaps it on the GTK loop.
    post_to_ui([pid] {
        // Works only because the spawn asked for G_SPAWN_DO_NOT_REAP_CHILD; otherwise GLib would
        // reap the child itself.
        g_child_watch_add(
            pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    });
    return {};
}

}  // namespace orvel::shell
