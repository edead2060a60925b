#pragma once
// Pausing other media around a dictation, as the session asks for it: a pause is
// asked for at the start, and a guard remembers it so that every queued pause
// is balanced by at most one resume, sent by whoever ends the dictation or by
// the guard itself when it is dropped while still armed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvel::media_control {

// What the session needs of the media-control worker. Neither call waits:
// requests are queued or dropped (the worker logs which).
class MediaPauseControl {
public:
    virtual ~MediaPauseControl() = default;
    // Advances the pause epoch and queues a pause; false when both flags are
    // off or the request could not be queued.
    virtual bool try_pause_for_dictation(bool pause_players, bool duck_others) = 0;
    // Queues a resume of what the dictation paused or lowered.
    virtual void try_resume_after_dictation() = 0;
    // The counter of pause requests, read before the end cue starts.
    virtual std::uint64_t pause_epoch() const { return 0; }
    // Queues the repair of what an earlier run left paused or lowered.
    virtual void request_startup_restore() {}
    // A resume that is skipped when a newer dictation has paused since;
    // true when it was not skipped.
    virtual bool try_resume_for_epoch(std::uint64_t epoch) {
        if (epoch != pause_epoch()) return false;
        try_resume_after_dictation();
        return true;
    }
};

class MediaDuckGuard {
public:
    explicit MediaDuckGuard(std::shared_ptr<MediaPauseControl> control, bool armed = true)
        : control_(std::move(control)), armed_(armed) {}
    MediaDuckGuard(MediaDuckGuard&& other) noexcept
        : control_(std::move(other.control_)), armed_(std::exchange(other.armed_, false)) {}
    MediaDuckGuard& operator=(MediaDuckGuard&& other) noexcept;
    MediaDuckGuard(const MediaDuckGuard&) = delete;
    MediaDuckGuard& operator=(const MediaDuckGuard&) = delete;
    // An armed guard sends its one resume request.
    ~MediaDuckGuard();

    bool armed() const { return armed_; }
    void disarm() { armed_ = false; }

private:
    void release();
    std::shared_ptr<MediaPauseControl> control_;
    bool armed_ = false;
};

// The application state's slot: empty, or an armed guard between a queued
// pause and the end of that dictation. The mutex is held only for a take or a
// store, so tasks and plain threads may both use it.
struct MediaDuckSlot {
    std::mutex mutex;
    std::optional<MediaDuckGuard> guard;
};

// Asks for a pause and arms a guard; nothing when both flags are off or the
// pause was not queued. An armed guard still in the slot from an earlier
// dictation sends its resume first, before the new pause is queued.
void begin_media_pause_for_dictation(MediaDuckSlot& slot,
                                     const std::shared_ptr<MediaPauseControl>& control,
                                     bool pause_players, bool duck_others);

// Empties the slot without sending a resume: the caller sends its own (or
// decides none is needed).
void disarm_media_duck_guard(MediaDuckSlot& slot);

}  // namespace orvel::media_control
