#include "media_control/pause_control.hpp"

namespace orvel::media_control {

MediaDuckGuard& MediaDuckGuard::operator=(MediaDuckGuard&& other) noexcept {
    if (this != &other) {
        release();
        control_ = std::move(other.control_);
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

MediaDuckGuard::~MediaDuckGuard() {
    release();
}

void MediaDuckGuard::release() {
    if (armed_ && control_) control_->try_resume_after_dictation();
    armed_ = false;
}

void begin_media_pause_for_dictation(MediaDuckSlot& slot,
                                     const std::shared_ptr<MediaPauseControl>& control,
                                     bool pause_players, bool duck_others) {
    if (!pause_players && !duck_others) return;
    if (!control) return;
    // An unbalanced pause of an earlier dictation is resumed first: the worker
    // runs its queue in order, and a resume queued after the new pause would
    // let the media play on during this dictation.
    std::optional<MediaDuckGuard> old;
    {
        std::lock_guard lock(slot.mutex);
        old = std::move(slot.guard);
        slot.guard.reset();
    }
    old.reset();
    if (!control->try_pause_for_dictation(pause_players, duck_others)) return;
    std::optional<MediaDuckGuard> raced;
    {
        std::lock_guard lock(slot.mutex);
        raced = std::move(slot.guard);
        slot.guard.emplace(control, true);
    }
    // Another start armed a guard meanwhile: its resume goes out now.
    raced.reset();
}

void disarm_media_duck_guard(MediaDuckSlot& slot) {
    std::optional<MediaDuckGuard> taken;
    {
        std::lock_guard lock(slot.mutex);
        taken = std::move(slot.guard);
        slot.guard.reset();
    }
    if (taken) taken->disarm();
}

}  // namespace orvel::media_control
