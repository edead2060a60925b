/*
 * Merges requests into one waiting batch and hands it to a single drain, with one mutex over both
 * the batch and the draining flag. The caller that gets start_drain has to call take until it
 * returns none. Requests added meanwhile join the next batch.
 */
#include "app_state/settings_edits.hpp"

#include <algorithm>
#include <utility>

namespace orvel::app_state {

SettingsEditQueue::Added SettingsEditQueue::add(SettingsEditRequest request) {
    std::lock_guard lock(mutex_);
    if (auto* d = std::get_if<DictationSwitchRequest>(&request)) {
        waiting_.dictation = true;
        waiting_.dictation_from = d->from;
        waiting_.dictation_toggle = !d->enabled;
        if (d->enabled) {
            waiting_.dictation_value = d->enabled;
            waiting_.dictation_flip = false;
        } else {
            // Toggles cancel in pairs: a request for on and then two toggles leave the value true
            // and the flip false, so on is stored.
            waiting_.dictation_flip = !waiting_.dictation_flip;
        }
    } else if (auto* o = std::get_if<OptionRequest>(&request)) {
        auto& options = waiting_.options;
        auto same = std::find_if(options.begin(), options.end(),
                                 [&](const OptionRequest& w) { return w.id == o->id; });
        if (same != options.end()) {
            options.erase(same);
        } else if (options.size() >= kMaxOptions) {
            return Added::refused;
        }
        options.push_back(std::move(*o));
    } else {
        waiting_.mode_id = std::move(std::get<ModeRequest>(request).mode_id);
    }
    return std::exchange(draining_, true) ? Added::waiting : Added::start_drain;
}

std::optional<WaitingSettingsEdits> SettingsEditQueue::take() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        // Cleared under the same lock that found nothing waiting, so no add can slip in between
        // and be left without a drain.
        draining_ = false;
        return std::nullopt;
    }
    return std::exchange(waiting_, WaitingSettingsEdits{});
}

}  // namespace orvel::app_state
