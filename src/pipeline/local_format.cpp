/*
 * Applies local formatting to a transcript and decides whether a spoken quick edit may act on the
 * previous insertion. format_for_insertion copies the last text, its length and its place out of
 * the shared state, and quick_edit_reaches then compares that place with the new target and the
 * time. Only when this passes does the formatter see the previous text; otherwise its quick edits
 * are cleared before the result is returned.
 */
#include "pipeline/local_format.hpp"

#include "common/text.hpp"
#include "config/settings_json.hpp"
#include "llm/formatting.hpp"
#include "log/log.hpp"
#include "take/speech_gate.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {

// The two sides must be of the same kind: an X11 target does not match a Wayland one. An X11 id of
// 0 names no window, so two zeros do not match either.
bool same_quick_edit_window(const focus::LinuxFocusTarget& a, const focus::LinuxFocusTarget& b) {
    if (const auto* x = std::get_if<focus::X11Target>(&a)) {
        const auto* y = std::get_if<focus::X11Target>(&b);
        return y && x->window != 0 && x->window == y->window;
    }
    const auto& x = std::get<focus::WaylandTarget>(a);
    const auto* y = std::get_if<focus::WaylandTarget>(&b);
    if (!y || x.desktop != y->desktop) return false;
    // The cookie's application id takes precedence over the target's own. A blank id fails the
    // test below, so two unidentified windows do not count as the same.
    const std::string_view app = x.cookie ? std::string_view(x.cookie->app_id) : x.app_id;
    const std::string_view other = y->cookie ? std::string_view(y->cookie->app_id) : y->app_id;
    if (text::is_blank(app) || app != other) return false;
    // A pid of 0 means unknown and matches whatever the other side has: 0 and 4312 match, 4312 and
    // 977 do not.
    return x.pid == 0 || y->pid == 0 || x.pid == y->pid;
}

bool quick_edit_reaches(const std::optional<app_state::InsertionPlace>& previous,
                        const std::optional<focus::LinuxFocusTarget>& target,
                        app_state::TimePoint now) {
    if (!previous || !previous->target || !target) return false;
    // The limit is inclusive: exactly 120 s after the insertion still passes, 121 s does not. A
    // `now` earlier than the insertion is refused.
    if (now < previous->at || now - previous->at > kQuickEditWindow) return false;
    return same_quick_edit_window(*previous->target, *target);
}

runtime::Task<LocalFormatResult> format_for_insertion(app_state::AppState& state, std::string text,
                                                      const config::AppConfig& config,
                                                      std::optional<focus::LinuxFocusTarget> target,
                                                      bool insert_result, bool polished) {
    std::optional<std::string> previous;
    {
        // The inner block releases this lock before the place is locked further down, so the two
        // are not held together.
        auto last = co_await state.last_text->lock();
        previous = *last;
    }
    std::uint64_t fallback = state.last_text_chars->load();
    std::optional<app_state::InsertionPlace> place;
    // Without a place slot `place` stays empty, and quick_edit_reaches then refuses the edit.
    if (state.last_text_place) {
        auto slot = co_await state.last_text_place->lock();
        place = *slot;
    }
    const bool reachable = insert_result &&
                           quick_edit_reaches(place, target, app_state::Clock::now()) &&
                           (fallback > 0 || !previous->empty());
    const bool quick_edits = llm::formatting::inline_command_flags(config);
    // Takes `text` by reference and leaves it intact, because an unreachable edit can cause a
    // second run.
    auto format = [&](std::uint64_t chars, const std::optional<std::string>& before) {
        return llm::formatting::format_text_granular(
            text, config.formatting, config.snippets, chars,
            before ? std::optional<std::string_view>(*before) : std::nullopt, polished,
            quick_edits);
    };
    auto formatted = format(reachable ? fallback : 0, reachable ? previous : std::nullopt);
    if (!reachable) {
        // Formatted without the previous text, a quick edit finds nothing to
        // act on; asked with it, the formatter shows whether one was said.
        // An undo or BackSpace would act on whatever the user did since.
        const bool had_previous = fallback > 0 || (previous && !previous->empty());
        // This second run serves the log line alone; its text is thrown away.
        if (quick_edits && had_previous && !format(fallback, previous).quick_edits.empty())
            log::info(
                PIPELINE_LOG_TARGET,
                "Quick edit dropped: the previous dictation is not in this window or is too old");
        formatted.quick_edits.clear();
    }
    log::info(PIPELINE_LOG_TARGET,
              "Transcription completed: raw_len={} formatted_len={} actions={} injection={}",
              text.size(), formatted.text.size(), formatted.quick_edits.size(),
              config::to_text(config.formatting.injection_method));
    co_return LocalFormatResult{std::move(formatted.text), std::move(formatted.quick_edits)};
}

}  // namespace orvel::pipeline
