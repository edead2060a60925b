/*
 * Supplies the default behaviour of a session's hook points and keeps the one hooks object the
 * process shares. By default routing yields an empty outcome, polishing hands the transcript back
 * unchanged and presenting an answer does nothing, while delivery really inserts the text. A mutex
 * guards the shared pointer, and the slot behind it is never null.
 */
#include "session/session_hooks.hpp"

#include <mutex>

#include "hotkey/registry.hpp"
#include "injection/text_injector.hpp"
#include "log/log.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/speech_gate.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::session {

// The hotkey:: qualifier matters: without it the name would find this member and recurse.
void SessionHooks::reset_dictation_registrations() {
    hotkey::reset_dictation_registrations();
}

runtime::Task<RoutedOutcome> SessionHooks::route_transcript(RouteRequest) {
    co_return RoutedOutcome{};
}

runtime::Task<PolishedText> SessionHooks::polish(PolishRequest request) {
    co_return PolishedText{std::move(request.transcript), std::nullopt};
}

runtime::Task<void> SessionHooks::present_answer(AnswerForReview, std::optional<std::string>) {
    co_return;
}

runtime::Task<DeliveryEnd> SessionHooks::deliver(DeliveryRequest request) {
    const auto formatting = request.config.formatting.with_applied_app_rules(
        request.capture.target_app_name
            ? std::optional<std::string_view>(*request.capture.target_app_name)
            : std::nullopt);
    injection::InjectionSettings settings;
    settings.injection_method =
        static_cast<injection::InjectionMethod>(formatting.injection_method);
    settings.keystroke_delay_ms = formatting.keystroke_delay_ms;
    settings.retry_attempts = formatting.retry_attempts;
    settings.retry_delay_ms = formatting.retry_delay_ms;
    // Kept as a copy because request.text is moved into the injector, while the inserted text is
    // still needed after a successful insertion.
    const std::string text = request.text;
    injection::InjectResult done;
    if (request.insert_result) {
        done =
            co_await injection::TextInjector::inject_with_config(std::move(request.text), settings);
    } else {
        // This path takes no settings, so the app rules, delay and retries worked out above affect
        // only the other branch.
        done = co_await injection::TextInjector::inject_via_clipboard(std::move(request.text));
    }
    if (!done) {
        log::error(pipeline::PIPELINE_LOG_TARGET, "Failed to insert text: {}",
                   done.error().message);
        emit_overlay_event(overlay::ev::Error{done.error().message, false});
        co_return DeliveryEnd::NotDelivered;
    }
    // Reached only after a successful insertion, so failed text is never remembered; a request
    // without a state still counts as delivered.
    if (request.state) co_await pipeline::remember_inserted_text(*request.state, text);
    co_return DeliveryEnd::Delivered;
}

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SessionHooks>& hooks_slot() {
    static std::shared_ptr<SessionHooks> hooks = std::make_shared<SessionHooks>();
    return hooks;
}

}  // namespace

// Returns a copy of the pointer, so a caller keeps its hooks alive even if they are replaced
// meanwhile.
std::shared_ptr<SessionHooks> session_hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_slot();
}

void set_session_hooks(std::shared_ptr<SessionHooks> hooks) {
    std::lock_guard lock(hooks_mutex());
    // Null restores the defaults.
    hooks_slot() = hooks ? std::move(hooks) : std::make_shared<SessionHooks>();
}

}  // namespace orvel::session
