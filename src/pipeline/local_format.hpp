#pragma once
// The last change to a dictation's text before it goes in: snippets, the
// custom rules and a spoken quick edit. A quick edit acts only on the
// previous insertion, only when this dictation is for the same window, and
// only for a short while after it went in; otherwise it is dropped.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.hpp"
#include "config/app_config.hpp"
#include "focus/linux_origin.hpp"
#include "injection/edit_action.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {

// How long after an insertion "scratch that" may still take it back: by then
// the user has likely typed or moved on, and the keys would hit their text.
inline constexpr std::chrono::seconds kQuickEditWindow{120};

// The same window for a quick edit's purpose: the X11 window id, or on
// Wayland the desktop, the application id and (when both know it) the
// process; titles are not compared, they change as the user types.
bool same_quick_edit_window(const focus::LinuxFocusTarget& a, const focus::LinuxFocusTarget& b);

// Whether a quick edit spoken for `target` at `now` may act on `previous`.
bool quick_edit_reaches(const std::optional<app_state::InsertionPlace>& previous,
                        const std::optional<focus::LinuxFocusTarget>& target,
                        app_state::TimePoint now);

struct LocalFormatResult {
    std::string text;
    std::vector<injection::EditAction> edit_actions;
};

// Local formatting of the plain road's text with the previous insertion as
// the state keeps it. `insert_result` false (a re-transcription that is only
// copied) never yields a quick edit.
runtime::Task<LocalFormatResult> format_for_insertion(app_state::AppState& state, std::string text,
                                                      const config::AppConfig& config,
                                                      std::optional<focus::LinuxFocusTarget> target,
                                                      bool insert_result, bool polished);

}  // namespace orvel::pipeline
