/*
 * Makes sure the intended X11 window is in front before text is injected, optionally bringing it
 * there first. The async form runs the same check on the blocking pool, because it sleeps and
 * waits for the X server.
 */
#include "focus/injection_focus.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "focus/focus_linux.hpp"
#include "focus/linux_origin.hpp"
#include "log/log.hpp"

namespace orvel::focus {

constexpr const char* kInjectionFocusLog = "orvel_voice::focus";

std::expected<void, std::string> prepare_foreground_for_injection(
    std::optional<std::uint64_t> target, bool reactivate) {
    // No target means there is nothing to check, which counts as success.
    if (!target || *target == 0) return {};
    if (reactivate) {
        // A refusal is only logged; the reading below decides, so a window that came forward late
        // still passes.
        if (!restore_x11_ewmh(*target)) {
            log::warn(kInjectionFocusLog,
                      "[injection-focus] restore_foreground returned false (target_id={})",
                      *target);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    const auto active = query_active_window();
    const auto id = active ? parse_active_win_window_id(active->window_id) : std::nullopt;
    if (!id) return std::unexpected(std::string(kForegroundUnreadableError));
    if (*id == *target) return {};
    return std::unexpected(std::string(kOriginRestoreError));
}

runtime::Task<std::expected<void, std::string>> prepare_focus_for_injection_async(
    std::optional<std::uint64_t> target, bool reactivate) {
    try {
        auto work = [target, reactivate] {
            return prepare_foreground_for_injection(target, reactivate);
        };
        co_return co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        // Turns an exception into an error value, so the awaiting caller has one kind of failure
        // to handle.
        co_return std::unexpected("Focus preparation task failed: " + std::string(e.what()));
    }
}

}  // namespace orvel::focus
