#include "app/environment.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace orvel::app {
namespace {

// The trimmed value of a variable; a value that is not UTF-8 counts as unset.
std::optional<std::string> trimmed_var(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string_view value(raw);
    if (!text::is_valid_utf8(value)) return std::nullopt;
    return std::string(text::trim(value));
}

bool present(const char* name) {
    return std::getenv(name) != nullptr;
}

bool one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> set) {
    if (!value) return false;
    for (auto s : set)
        if (*value == s) return true;
    return false;
}

void switch_on_when(const char* source, std::initializer_list<std::string_view> accepted,
                    const char* target) {
    if (one_of(trimmed_var(source), accepted) && !present(target)) ::setenv(target, "1", 1);
}

void shorten_webkit_scavenger_wakefulness() {
    // This process's WebKit allocator read "Malloc" before main ran, so it
    // stays WebKit's own. Its scavenger keeps its 100 ms timer for ten
    // seconds after the last memory it returned, and the pages' messages
    // free some every few seconds: it never slept while idle. After one
    // second without work it now sleeps until memory is freed again.
    auto* timeout = static_cast<double*>(
        ::dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
    if (!timeout) return;
    std::atomic_ref<double> value(*timeout);
    if (value.load(std::memory_order_relaxed) > 1000.0)
        value.store(1000.0, std::memory_order_relaxed);
}

}  // namespace

void apply_linux_gdk_backend() {
    const bool wayland = one_of(trimmed_var("ORVEL_GDK_BACKEND"), {"wayland"});
    ::setenv("GDK_BACKEND", wayland ? "wayland" : "x11", 1);
    switch_on_when("ORVEL_WEBKIT_DMABUF", {"0", "false", "FALSE"},
                   "WEBKIT_DISABLE_DMABUF_RENDERER");
    switch_on_when("ORVEL_WEBKIT_COMPOSITING", {"0", "false", "FALSE"},
                   "WEBKIT_DISABLE_COMPOSITING_MODE");
    switch_on_when("ORVEL_WEBKIT_SKIA_CPU", {"1", "true", "TRUE"},
                   "WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

void apply_linux_allocators() {
    shorten_webkit_scavenger_wakefulness();
    if (!present("Malloc")) ::setenv("Malloc", "1", 1);
    if (present("MALLOC_ARENA_MAX")) return;
    ::setenv("MALLOC_ARENA_MAX", "2", 1);
    ::mallopt(M_ARENA_MAX, 2);
}

void apply_linux_jack_no_start_server() {
    auto value = trimmed_var("JACK_NO_START_SERVER");
    if (value && !value->empty()) return;
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace orvel::app
