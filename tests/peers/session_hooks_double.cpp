/*
 * Gives the hooks double its out-of-line defaults: cues and coroutines finish at once with neutral
 * results, while the needs-fix notice and the hotkey reset still go through to overlay hooks and
 * registry.
 */
#include "peers/session_hooks_double.hpp"

#include "hotkey/registry.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::test {

void SessionHooksDouble::emit_needs_fix(const voice::NeedsFixInfo& info) {
    // Both calls are virtual, so a double overriding either one sees it, the resize before the
    // event.
    resize_overlay(1);
    emit_overlay_event(overlay::ev::NeedsFix{info.code, info.label, info.mode_id});
}

Result<void> SessionHooksDouble::play_cue(std::string_view, std::function<void()> done) {
    // Calling an empty std::function would throw.
    if (done) done();
    return {};
}

void SessionHooksDouble::reset_dictation_registrations() {
    // The qualified name picks the registry's free function; unqualified, this method would call
    // itself without end.
    hotkey::reset_dictation_registrations();
}

runtime::Task<pipeline::RoutedOutcome> SessionHooksDouble::route_transcript(
    pipeline::RouteRequest) {
    co_return pipeline::RoutedOutcome{};
}

runtime::Task<pipeline::PolishedText> SessionHooksDouble::polish(pipeline::PolishRequest request) {
    co_return pipeline::PolishedText{std::move(request.transcript), std::nullopt};
}

runtime::Task<void> SessionHooksDouble::present_answer(pipeline::AnswerForReview,
                                                       std::optional<std::string>) {
    co_return;
}

runtime::Task<pipeline::DeliveryEnd> SessionHooksDouble::deliver(pipeline::DeliveryRequest) {
    co_return pipeline::DeliveryEnd::NotDelivered;
}

}  // namespace orvel::test
