#include "shell/ui_thread.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

#include "log/log.hpp"

namespace orvel::shell {
namespace {

std::atomic<std::thread::id> g_ui_thread{};

void run_guarded(std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error("orvel_voice::shell", "work on the GTK thread failed: {}", e.what());
    } catch (...) {
        log::error("orvel_voice::shell", "work on the GTK thread failed");
    }
}

}  // namespace

void mark_ui_thread() {
    g_ui_thread = std::this_thread::get_id();
}

bool on_ui_thread() {
    return g_ui_thread.load() == std::this_thread::get_id();
}

void post_to_ui(std::function<void()> fn) {
    if (on_ui_thread()) {
        run_guarded(fn);
        return;
    }
    // An idle source on the default context: unlike g_main_context_invoke it
    // never runs the work on the posting thread when the loop is not running yet.
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            run_guarded(*static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace orvel::shell
